/*
 * Tests the MainThread seam through a TestMainThread helper. Coroutines run on an asio io_context
 * through runAsync and hand work over in two ways: call returns the function's value or exception
 * and resumes the caller on its own thread, while async gives the function a Done callback to
 * answer later. A last test checks that ManualScheduler jobs registered with after run only once
 * advance reaches their deadline, earliest first.
 */
#include "platform/main_thread.hpp"

#include "support/run_async.hpp"
#include "support/test_main_thread.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace inkwarden {
namespace {

namespace asio = boost::asio;
using testing_support::runAsync;
using testing_support::TestMainThread;

TEST(MainThreadTest, CallRunsOnTheMainThreadAndResumesTheCallerOnItsOwn) {
    // Declared before the main thread, which is joined first: a post it is still making into the
    // context never meets the context's end.
    asio::io_context io;
    TestMainThread main;
    // The pair's first value says the function ran on the main thread; the second says the
    // coroutine came back on the thread it started on.
    auto result = runAsync(io, [&]() -> asio::awaitable<std::pair<bool, bool>> {
        const auto caller = std::this_thread::get_id();
        bool ranOnMain = co_await main.call([&] { return main.isCurrent(); });
        co_return std::pair{ranOnMain, std::this_thread::get_id() == caller};
    });
    EXPECT_TRUE(result.first);
    EXPECT_TRUE(result.second);
}

TEST(MainThreadTest, CallRethrowsWhatTheFunctionThrew) {
    asio::io_context io;
    TestMainThread main;
    EXPECT_THROW(runAsync(io, [&]() -> asio::awaitable<void> {
                     co_await main.call([]() -> int { throw std::invalid_argument("bad"); });
                 }),
                 std::invalid_argument);
    // A void function comes back too.
    int calls = 0;
    // The same io_context serves a second run after the throwing one.
    runAsync(io, [&]() -> asio::awaitable<void> { co_await main.call([&] { ++calls; }); });
    EXPECT_EQ(calls, 1);
}

TEST(MainThreadTest, AsyncResumesOnceWithTheFirstAnswerGivenLater) {
    asio::io_context io;
    TestMainThread main;
    MainThread::Done<std::string> kept;
    auto answer = runAsync(io, [&]() -> asio::awaitable<std::string> {
        co_return co_await main.async<std::string>([&](MainThread::Done<std::string> done) {
            // Done is copied out so it outlives the function; answering it in a later post shows
            // async waits past the function's return.
            kept = done;
            // Answered in a later turn of the main thread, twice; the second is ignored.
            main.post([&] {
                kept("first");
                kept("second");
            });
        });
    });
    EXPECT_EQ(answer, "first");
    // Releases the kept Done on the main thread, where it was answered.
    main.run([&] { kept = nullptr; });
}

TEST(MainThreadTest, AsyncFailsTheCallerWhenDoneIsDroppedUnanswered) {
    asio::io_context io;
    TestMainThread main;
    EXPECT_THROW(runAsync(io, [&]() -> asio::awaitable<int> {
                     // Dropping Done unanswered must surface as runtime_error, while a throw from
                     // the function itself reaches the caller unchanged.
                     co_return co_await main.async<int>([](MainThread::Done<int>) {});
                 }),
                 std::runtime_error);
    EXPECT_THROW(runAsync(io, [&]() -> asio::awaitable<int> {
                     co_return co_await main.async<int>([](MainThread::Done<int>) { throw std::logic_error("no window"); });
                 }),
                 std::logic_error);
}

TEST(ManualSchedulerTest, RunsDueJobsInDeadlineOrder) {
    testing_support::ManualScheduler scheduler;
    std::string order;
    scheduler.after(std::chrono::seconds(600), [&] { order += "b"; });
    scheduler.after(std::chrono::seconds(300), [&] { order += "a"; });
    // At 599 s only the 300 s job is due; one more second reaches 600 s and runs "b".
    scheduler.advance(std::chrono::seconds(599));
    EXPECT_EQ(order, "a");
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

}  // namespace
}  // namespace inkwarden
