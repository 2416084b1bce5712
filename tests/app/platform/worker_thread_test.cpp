#include "platform/worker_thread.hpp"

#include "support/run_async.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace inkwarden {
namespace {

using namespace std::chrono_literals;

/// Declared after a test's context, so gone before it: as the application does, waits for the
/// work (which may still be posting its result into the context) to end first.
struct WorkEnded {
    ~WorkEnded() { EXPECT_TRUE(waitForWorkToEnd(30s)); }
};

TEST(WorkerThreadTest, TheCallersThreadServesOthersWhileTheWorkRuns) {
    boost::asio::io_context context;
    WorkEnded workEnded;
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    std::optional<bool> waited;
    std::thread::id worker;
    // The work waits for a task on the caller's own thread: it can end only if that thread is free.
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            auto work = offThread([released, &worker] {
                worker = std::this_thread::get_id();
                return released.wait_for(30s) == std::future_status::ready;
            });
            waited = co_await std::move(work);
        },
        boost::asio::detached);
    boost::asio::co_spawn(
        context,
        [release]() -> boost::asio::awaitable<void> {
            release->set_value();
            co_return;
        },
        boost::asio::detached);
    context.run();
    EXPECT_EQ(waited, true);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(WorkerThreadTest, ErrorsReachTheCallerAndALimitEndsTheWait) {
    boost::asio::io_context context;
    WorkEnded workEnded;
    EXPECT_THROW(testing_support::runAsync(context, []() -> boost::asio::awaitable<int> {
                     auto work = offThread([]() -> int { throw std::invalid_argument("bad"); });
                     co_return co_await std::move(work);
                 }),
                 std::invalid_argument);

    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    EXPECT_THROW(testing_support::runAsync(context, [released]() -> boost::asio::awaitable<void> {
                     auto work = offThread([released] { released.wait_for(30s); }, 10ms);
                     co_await std::move(work);
                 }),
                 WorkTimedOut);
    release->set_value();

    // A quick result wins over the limit.
    EXPECT_EQ(testing_support::runAsync(context, []() -> boost::asio::awaitable<int> {
                  auto work = offThread([] { return 7; }, 30s);
                  co_return co_await std::move(work);
              }),
              7);
}

TEST(WorkerThreadTest, WorkGivenUpAtItsLimitStops) {
    boost::asio::io_context context;
    WorkEnded workEnded;
    // Work that would run for ever unless told to stop, as a hostile document could.
    auto ended = std::make_shared<std::promise<bool>>();
    auto stopped = ended->get_future();
    EXPECT_THROW(testing_support::runAsync(context, [ended]() -> boost::asio::awaitable<void> {
                     auto work = offThread(
                         [ended] {
                             try {
                                 for (;;) {
                                     stopIfGivenUp();
                                     std::this_thread::yield();
                                 }
                             } catch (const WorkStopped&) {
                                 ended->set_value(true);
                             }
                         },
                         10ms);
                     co_await std::move(work);
                 }),
                 WorkTimedOut);
    ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(stopped.get());
    // Outside such work there is nothing to stop.
    EXPECT_NO_THROW(stopIfGivenUp());
}

}  // namespace
}  // namespace inkwarden
