/*
 * Exercises the coroutine runtime's tasks, task-local values, one-shot resumers and async streams,
 * mostly inside runAsync, which drives a test coroutine on an io_context. Tests spawn children on
 * the current executor and use yieldTurns to let them reach their next wait. They then cancel,
 * resume or feed those children and check what value(), isFinished() or next() report. Some tests
 * build their own io_context and poll or run it by hand, to control which thread continues a
 * waiter or to destroy the context under a parked coroutine. FrameProbe reports that destruction
 * through a flag the test owns.
 */
#include "platform/async/async_stream.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/one_shot.hpp"
#include "platform/async/task.hpp"
#include "platform/async/task_local.hpp"

#include "support/run_async.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::AsyncStream;
using platform::CancellationError;
using platform::OneShot;
using platform::Task;
using testing_support::runAsync;

// Shared by every test in this file; "none" is what get() returns wherever no withValue binding is
// in effect, and several tests check for it after their bindings end.
const platform::TaskLocal<std::string> requestName{"none"};

// Lets a test body, which only has an awaitable, find the executor it runs on so it can spawn
// siblings there.
asio::awaitable<asio::any_io_executor> currentExecutor() { co_return co_await asio::this_coro::executor; }

// Lets every task that is ready run before the caller goes on.
asio::awaitable<void> yieldTurns(int turns = 5) {
    // Each post queues the caller behind whatever is already ready, so several turns let tasks
    // that are a few hops deep reach their next wait before the caller acts.
    for (int i = 0; i < turns; ++i) {
        auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
    }
}

// The vector must read caller then child: spawn only queues the child, so the caller's push runs
// first, and the child runs once the caller suspends on value().
TEST(TaskTest, SpawnNeverRunsTheChildBeforeTheCallerSuspends) {
    runAsync([]() -> asio::awaitable<void> {
        std::vector<std::string> order;
        auto executor = co_await currentExecutor();
        // The child writes through a pointer into the caller's frame, which stays alive because
        // the caller awaits the task before it returns.
        auto task = platform::spawn(executor, [](std::vector<std::string>* order) -> asio::awaitable<int> {
            order->push_back("child");
            co_return 7;
        }(&order));
        order.push_back("caller");
        int value = co_await task.value();
        EXPECT_EQ(value, 7);
        EXPECT_EQ(order, (std::vector<std::string>{"caller", "child"}));
    });
}

// A finished task hands its stored result, or rethrows its stored exception, to every waiter,
// whether that waiter started waiting before or after the task ended.
TEST(TaskTest, ValueGivesTheSameResultEveryTime) {
    runAsync([]() -> asio::awaitable<void> {
        auto executor = co_await currentExecutor();
        auto good = platform::spawn(executor, []() -> asio::awaitable<std::string> { co_return "done"; }());
        // The 1ms sleep keeps bad unfinished while otherWaiter starts waiting, which makes
        // otherWaiter a waiter from before the end.
        auto bad = platform::spawn(executor, []() -> asio::awaitable<void> {
            co_await platform::sleepFor(1ms);
            throw std::runtime_error("broken");
        }());
        // Two waiters before the end and one after.
        auto otherWaiter = platform::spawn(executor, [](Task<void> bad) -> asio::awaitable<std::string> {
            // otherWaiter holds its own Task handle to bad and must see the same "broken" error as
            // the caller's handle, turned into its message text.
            try {
                co_await bad.value();
            } catch (const std::runtime_error& e) {
                co_return e.what();
            }
            co_return "no error";
        }(bad));
        auto first = co_await good.value();
        auto second = co_await good.value();
        EXPECT_EQ(first, "done");
        EXPECT_EQ(second, "done");
        // Awaiting bad twice checks that the exception is kept and rethrown each time rather than
        // used up by the first waiter.
        for (int i = 0; i < 2; ++i) {
            try {
                co_await bad.value();
                ADD_FAILURE() << "expected an error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "broken");
            }
        }
        auto seen = co_await otherWaiter.value();
        EXPECT_EQ(seen, "broken");
    });
}

// cancel marks the task cancelled at once, before it runs again, and a task cancelled inside
// sleepFor ends with CancellationError instead of waiting out the hour.
TEST(TaskTest, CancellingASleepingTaskThrowsCancellationError) {
    runAsync([]() -> asio::awaitable<void> {
        auto executor = co_await currentExecutor();
        auto sleeper = platform::spawn(executor, []() -> asio::awaitable<void> { co_await platform::sleepFor(1h); }());
        // After these turns the sleeper is parked in its hour-long sleep, so isFinished must still
        // be false.
        co_await yieldTurns();
        EXPECT_FALSE(sleeper.isFinished());
        sleeper.cancel();
        EXPECT_TRUE(sleeper.isCancelled());
        EXPECT_THROW(co_await sleeper.value(), CancellationError);
    });
}

TEST(TaskTest, CancellationIsCooperative) {
    // A task cancelled before it starts runs until its first cancellation point, and awaiting
    // something that ignores cancellation still works after it.
    runAsync([]() -> asio::awaitable<void> {
        auto executor = co_await currentExecutor();
        OneShot<int> reply;
        // The child reads the cancel flag only after the one-shot wait returns; isCancelled is
        // true because cancel came earlier, and checkCancellation then throws, so the value 5
        // never reaches the caller.
        auto task = platform::spawn(executor, [](OneShot<int> reply) -> asio::awaitable<int> {
            int value = co_await reply.wait();
            EXPECT_TRUE(platform::isCancelled());
            platform::checkCancellation();
            co_return value;
        }(reply));
        // Cancelled before the child has run at all; the child still starts and parks in the
        // one-shot wait.
        task.cancel();
        co_await yieldTurns();
        EXPECT_FALSE(task.isFinished());  // the one-shot wait ignores cancellation
        // Only this resume lets the child go on; without it, value() below would never complete.
        reply.resume(5);
        EXPECT_THROW(co_await task.value(), CancellationError);
    });
}

// A task's executor blocks as the executor below it does, whether that is the runtime's own or
// another kind.
TEST(TaskTest, ATasksExecutorBlocksAsTheExecutorBelowIt) {
    namespace execution = asio::execution;
    // Each inner executor is wrapped in a TaskExecutor that shares one context. The expectations
    // require the wrapper to report the inner executor's blocking property: possibly for plain
    // io_context and strand executors, never wherever never was required.
    asio::io_context io;
    auto context = std::make_shared<platform::detail::TaskContext>();
    auto blocking = [&](asio::any_io_executor inner) {
        // The query goes through any_io_executor, so the answer comes from the TaskExecutor rather
        // than straight from the inner executor.
        return asio::query(asio::any_io_executor(platform::detail::TaskExecutor(std::move(inner), context)),
                           execution::blocking);
    };
    EXPECT_EQ(blocking(io.get_executor()), execution::blocking.possibly);
    EXPECT_EQ(blocking(asio::require(io.get_executor(), execution::blocking.never)), execution::blocking.never);
    // A tracked-work preference does not touch blocking, so this stays possibly.
    EXPECT_EQ(blocking(asio::prefer(io.get_executor(), execution::outstanding_work.tracked)),
              execution::blocking.possibly);
    EXPECT_EQ(blocking(asio::make_strand(io.get_executor())), execution::blocking.possibly);
    EXPECT_EQ(blocking(asio::require(asio::make_strand(io.get_executor()), execution::blocking.never)),
              execution::blocking.never);
}

// A task's executor keeps its context while any copy of it lives (held directly, inside asio's
// polymorphic executor, or made by a requirement or preference), and lets it go with the last.
TEST(TaskTest, ATasksExecutorHoldsItsContextUntilItsLastCopyGoes) {
    namespace execution = asio::execution;
    using platform::detail::TaskContext;
    using platform::detail::TaskExecutor;
    // The three inner kinds are a plain io_context executor, one with tracked work, and a strand,
    // so the ownership rules are checked against each.
    asio::io_context io;
    const auto inner = [&](int kind) -> asio::any_io_executor {
        if (kind == 0) return io.get_executor();
        if (kind == 1) return asio::prefer(io.get_executor(), execution::outstanding_work.tracked);
        return asio::make_strand(io.get_executor());
    };
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        auto context = std::make_shared<TaskContext>();
        std::weak_ptr<TaskContext> watched = context;
        auto other = std::make_shared<TaskContext>();
        // Held in an optional so it can be reset partway through while same and wrapped still hold
        // copies.
        std::optional<TaskExecutor> executor(std::in_place, inner(kind), std::move(context));
        TaskExecutor same = *executor;
        EXPECT_TRUE(same == *executor);
        // Equality also needs the same context: a TaskExecutor over an equal inner executor but
        // another context compares unequal.
        EXPECT_FALSE(TaskExecutor(inner(kind), other) == *executor);
        EXPECT_EQ(same.context(), watched.lock().get());

        // require and prefer on the polymorphic wrapper must yield a TaskExecutor that still holds
        // the context, which target<TaskExecutor>() below confirms.
        std::optional<asio::any_io_executor> wrapped(std::in_place, asio::require(
            asio::prefer(asio::any_io_executor(std::move(same)), execution::outstanding_work.tracked),
            execution::blocking.never));
        // After the original is reset, only wrapped still holds the context, so the weak pointer
        // must not have expired.
        executor.reset();
        EXPECT_FALSE(watched.expired());
        EXPECT_EQ(wrapped->target<TaskExecutor>()->context(), watched.lock().get());
        EXPECT_EQ(asio::query(*wrapped, execution::blocking), execution::blocking.never);
        EXPECT_EQ(asio::query(*wrapped, execution::outstanding_work), execution::outstanding_work.tracked);
        // Dropping the last copy must release the context, which expires watched.
        wrapped.reset();
        EXPECT_TRUE(watched.expired());
    }
    // Every tracked executor was let go: the runtime has no work left and stops.
    io.run_one_for(50ms);
    // The io_context is stopped only if run_one_for ran out of work. Any tracked executor still
    // alive would keep it waiting the full 50ms without stopping.
    EXPECT_TRUE(io.stopped());
}

// The expected "a,a,none" shows three things. The binding survives the sleep, spawn passes it on
// to its child, and a task started with spawnDetached sees the default. Tasks a and b run
// interleaved, yet each sees only its own name.
TEST(TaskLocalTest, SurvivesSuspensionsAndIsInheritedButNotSharedWithSiblings) {
    runAsync([]() -> asio::awaitable<void> {
        auto executor = co_await currentExecutor();
        EXPECT_EQ(requestName.get(), "none");
        auto body = [](asio::any_io_executor executor, std::string name) -> asio::awaitable<std::string> {
            // withValue given an awaitable keeps the binding for the whole coroutine, across its
            // suspensions, and yields the coroutine's result.
            co_return co_await requestName.withValue(name, [](asio::any_io_executor executor) -> asio::awaitable<std::string> {
                co_await platform::sleepFor(2ms);
                std::string seen = requestName.get();
                auto child = platform::spawn(executor, []() -> asio::awaitable<std::string> {
                    co_await platform::sleepFor(1ms);
                    co_return requestName.get();
                }());
                auto detached = platform::spawnDetached(executor, []() -> asio::awaitable<std::string> {
                    co_return requestName.get();
                }());
                auto fromChild = co_await child.value();
                auto fromDetached = co_await detached.value();
                co_return seen + "," + fromChild + "," + fromDetached;
            }(executor));
        };
        // Both bodies are spawned before either is awaited, so their sleeps overlap; that overlap
        // is what would expose a binding leaking between siblings.
        auto a = platform::spawn(executor, body(executor, "a"));
        auto b = platform::spawn(executor, body(executor, "b"));
        auto fromA = co_await a.value();
        auto fromB = co_await b.value();
        EXPECT_EQ(fromA, "a,a,none");
        EXPECT_EQ(fromB, "b,b,none");
        // The caller's own value is untouched by its children's bindings.
        EXPECT_EQ(requestName.get(), "none");
    });
}

// With a plain callable, withValue binds only while the callable runs. The inner call returns
// "inner", then the outer binding is back for the second get, which gives "inner/outer".
TEST(TaskLocalTest, BindingsNestAndEndWithTheirScope) {
    runAsync([]() -> asio::awaitable<void> {
        auto inner = requestName.withValue("outer", [] {
            return requestName.withValue("inner", [] { return requestName.get(); }) + "/" + requestName.get();
        });
        EXPECT_EQ(inner, "inner/outer");
        EXPECT_EQ(requestName.get(), "none");
        try {
            // A binding over an awaitable that throws must still be undone, so get() reads "none"
            // again after the catch.
            co_await requestName.withValue("failing", []() -> asio::awaitable<void> {
                co_await platform::sleepFor(1ms);
                throw std::runtime_error("x");
            }());
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(requestName.get(), "none");
        co_return;
    });
    // Outside any task the synchronous form still binds.
    EXPECT_EQ(requestName.withValue("plain", [] { return requestName.get(); }), "plain");
}

// resume succeeds only the first time, and later resume and fail calls return false. The waiter
// continues on its own executor's thread, never on the thread that resumed it.
TEST(OneShotTest, ResumesExactlyOnceThroughTheWaitersExecutor) {
    asio::io_context waiterContext;
    asio::io_context resumerContext;
    OneShot<int> shot;
    std::thread::id waiterThread;
    std::thread::id resumedOn;
    auto waiter = platform::spawn(waiterContext.get_executor(), [](OneShot<int> shot, std::thread::id* resumedOn) -> asio::awaitable<int> {
        int value = co_await shot.wait();
        *resumedOn = std::this_thread::get_id();
        co_return value;
    }(shot, &resumedOn));
    // poll runs the waiter up to shot.wait() without blocking, so it is parked before the other
    // thread resumes it.
    waiterContext.poll();  // the waiter is now suspended
    std::thread resumer([&] {
        asio::post(resumerContext, [&] {
            // The first resume returns true; after that the one-shot is spent, and both a second
            // value and a failure are refused, which leaves 1 as the result.
            EXPECT_TRUE(shot.resume(1));
            EXPECT_FALSE(shot.resume(2));
            EXPECT_FALSE(shot.fail(std::make_exception_ptr(std::runtime_error("late"))));
            // Resuming only queues the waiter on waiterContext, which nobody is running yet, so
            // the waiter cannot have finished inside resume.
            EXPECT_FALSE(waiter.isFinished());  // never resumed inline
        });
        resumerContext.run();
    });
    resumer.join();
    // Recorded on the main thread, which then runs waiterContext, so resumedOn must equal it.
    waiterThread = std::this_thread::get_id();
    waiterContext.run();
    ASSERT_TRUE(waiter.isFinished());
    EXPECT_EQ(waiter.get(), 1);
    EXPECT_EQ(resumedOn, waiterThread);
}

// Whoever resumes a waiter, and from whatever thread, the waiter goes on in its own task (its
// locals, its cancellation) on its own executor.
TEST(OneShotTest, AResumedWaiterGoesOnInItsOwnTaskOnItsOwnExecutor) {
    // Runs once on a plain io_context executor and once on a strand; the strand pass also checks
    // that the waiter resumes inside the strand.
    for (bool onStrand : {false, true}) {
        SCOPED_TRACE(onStrand ? "strand" : "io_context");
        asio::io_context io;
        auto strand = asio::make_strand(io.get_executor());
        auto executor = onStrand ? asio::any_io_executor(strand) : asio::any_io_executor(io.get_executor());
        using Strand = decltype(strand);
        OneShot<int> fromTask;
        OneShot<int> fromThread;
        // withValue binds "waiter" for the whole waiter coroutine. Each note records the value,
        // the bound name, the cancel flag and whether the strand is running, which shows in which
        // task and on which executor the waiter went on.
        auto waiter = platform::spawn(executor, requestName.withValue("waiter", [](OneShot<int> first, OneShot<int> second, Strand strand) -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> seen;
            auto note = [&](int value) {
                seen.push_back(std::to_string(value) + " " + requestName.get() + (platform::isCancelled() ? " cancelled" : "") +
                               (strand.running_in_this_thread() ? " on strand" : ""));
            };
            int value = co_await first.wait();
            note(value);
            value = co_await second.wait();
            note(value);
            co_return seen;
        }(fromTask, fromThread, strand)));
        // The resumer is a separate task bound to "resumer". A waiter that went on inside the
        // resumer's task would note that name instead of "waiter".
        platform::spawn(io.get_executor(), requestName.withValue("resumer", [](OneShot<int> shot) -> asio::awaitable<void> {
            shot.resume(1);
            co_return;
        }(fromTask)));
        io.poll();  // the waiter went on and now waits on the second one-shot
        ASSERT_FALSE(waiter.isFinished());
        // Cancelled while parked on the second one-shot, whose wait ignores cancellation: the
        // waiter still resumes, but the flag must now read as set.
        waiter.cancel();
        // Resumed from a thread that runs no executor; the io.run that follows is what continues
        // the waiter.
        std::thread resumer([&] { fromThread.resume(2); });
        resumer.join();
        io.run();
        ASSERT_TRUE(waiter.isFinished());
        const std::string where = onStrand ? " on strand" : "";
        // Only the second note carries "cancelled", and both end in " on strand" only in the
        // strand pass.
        EXPECT_EQ(waiter.get(), (std::vector<std::string>{"1 waiter" + where, "2 waiter cancelled" + where}));
    }
}

// A one-shot resumed or failed before anyone waits keeps that outcome: wait returns at once or
// rethrows the stored exception, and isResumed is true after a failure as well.
TEST(OneShotTest, CarriesAnErrorAndAResumeBeforeTheWait) {
    runAsync([]() -> asio::awaitable<void> {
        OneShot<void> early;
        early.resume();
        co_await early.wait();
        OneShot<std::string> failing;
        failing.fail(std::make_exception_ptr(std::runtime_error("no reply")));
        EXPECT_THROW(co_await failing.wait(), std::runtime_error);
        EXPECT_TRUE(failing.isResumed());
    });
}

// Buffered elements come out before the end. After a finish with an error, that error is thrown
// once before next returns nullopt. The termination callback fires once, at finish, and reports
// finished even when an error was given.
TEST(AsyncStreamTest, DeliversBufferedElementsBeforeTheEndOrTheError) {
    struct Case {
        const char* name;
        bool withError;
    };
    for (const auto& c : {Case{"End", false}, Case{"Error", true}}) {
        SCOPED_TRACE(c.name);
        runAsync([&c]() -> asio::awaitable<void> {
            AsyncStream<int> stream;
            int terminations = 0;
            stream.onTermination([&](auto how) {
                ++terminations;
                EXPECT_EQ(how, AsyncStream<int>::Termination::finished);
            });
            stream.yield(1);
            stream.yield(2);
            // finish takes an exception pointer, and nullptr means a plain end.
            stream.finish(c.withError ? std::make_exception_ptr(std::runtime_error("broken")) : nullptr);
            // Once the stream has finished, yield returns false and the element is not buffered.
            EXPECT_FALSE(stream.yield(3));
            EXPECT_EQ(terminations, 1);
            auto first = co_await stream.next();
            auto second = co_await stream.next();
            EXPECT_EQ(first, 1);
            EXPECT_EQ(second, 2);
            if (c.withError) {
                // The error is thrown only by the next call after the buffered elements, and the
                // call after that reports the end.
                EXPECT_THROW(co_await stream.next(), std::runtime_error);
            }
            auto end = co_await stream.next();
            EXPECT_EQ(end, std::nullopt);
            EXPECT_EQ(terminations, 1);
        });
    }
}

// The consumer first parks on an empty stream, so the first yield must wake it. b, c and the
// finish then arrive together, and all three elements must still come out in order before the end.
TEST(AsyncStreamTest, WakesAWaitingConsumer) {
    runAsync([]() -> asio::awaitable<void> {
        auto executor = co_await currentExecutor();
        AsyncStream<std::string> stream;
        auto consumer = platform::spawn(executor, [](AsyncStream<std::string> stream) -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> seen;
            for (;;) {
                auto element = co_await stream.next();
                if (!element) co_return seen;
                seen.push_back(*element);
            }
        }(stream));
        co_await yieldTurns();
        stream.yield("a");
        co_await yieldTurns();
        stream.yield("b");
        stream.yield("c");
        stream.finish();
        auto seen = co_await consumer.value();
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    });
}

// One pass cancels the consumer while it is parked in next; the other cancels it before it asks,
// with an element already buffered. Either way next returns nullopt instead of throwing, so count
// is 0. The stream terminates once as cancelled, and the later finish adds no second termination.
TEST(AsyncStreamTest, ACancelledConsumerSeesTheEnd) {
    for (bool waiting : {true, false}) {
        SCOPED_TRACE(waiting ? "cancelled while waiting" : "cancelled before asking");
        runAsync([waiting]() -> asio::awaitable<void> {
            auto executor = co_await currentExecutor();
            AsyncStream<int> stream;
            std::vector<AsyncStream<int>::Termination> terminations;
            stream.onTermination([&](auto how) { terminations.push_back(how); });
            if (!waiting) stream.yield(1);
            OneShot<void> go;
            auto consumer = platform::spawn(executor, [](AsyncStream<int> stream, OneShot<void> go, bool waiting) -> asio::awaitable<int> {
                // Holding the consumer on the one-shot, which ignores cancellation, makes sure
                // cancel lands before its first call to next.
                if (!waiting) co_await go.wait();
                for (int count = 0;; ++count) {
                    auto element = co_await stream.next();
                    if (!element) co_return count;
                }
            }(stream, go, waiting));
            co_await yieldTurns();
            consumer.cancel();
            // In the waiting pass nobody waits on go, so this resume is only stored.
            go.resume();
            int count = co_await consumer.value();
            EXPECT_EQ(count, 0);
            stream.finish();
            EXPECT_FALSE(stream.yield(2));
            EXPECT_EQ(terminations, (std::vector{AsyncStream<int>::Termination::cancelled}));
        });
    }
}

// cancel from the consumer's side throws away what was buffered. next therefore returns nullopt
// rather than "buffered", and a producer's later yield returns false.
TEST(AsyncStreamTest, AConsumerThatGivesUpDropsTheBufferAndRefusesMore) {
    runAsync([]() -> asio::awaitable<void> {
        auto executor = co_await currentExecutor();
        AsyncStream<std::string> stream;
        std::vector<AsyncStream<std::string>::Termination> terminations;
        stream.onTermination([&](auto how) { terminations.push_back(how); });
        stream.yield("buffered");
        // The consumer's connection went away while a producer keeps writing.
        stream.cancel();
        EXPECT_FALSE(stream.yield("later"));
        auto element = co_await stream.next();
        EXPECT_EQ(element, std::nullopt);
        EXPECT_EQ(terminations, (std::vector{AsyncStream<std::string>::Termination::cancelled}));

        // A consumer waiting at the time sees the end.
        AsyncStream<int> waited;
        auto consumer = platform::spawn(executor, [](AsyncStream<int> stream) -> asio::awaitable<bool> {
            auto element = co_await stream.next();
            co_return element.has_value();
        }(waited));
        co_await yieldTurns();
        waited.cancel();
        auto gotOne = co_await consumer.value();
        EXPECT_FALSE(gotOne);
    });
}

TEST(AsyncStreamTest, ACancellationAfterTheWaitIsNotMistakenForTheStreams) {
    // The consumer's cancellation hook belongs to one wait: a cancellation while the consumer
    // waits on something else leaves the stream alone.
    runAsync([]() -> asio::awaitable<void> {
        auto executor = co_await currentExecutor();
        AsyncStream<int> stream;
        auto consumer = platform::spawn(executor, [](AsyncStream<int> stream) -> asio::awaitable<void> {
            auto first = co_await stream.next();
            EXPECT_EQ(first, 1);
            // Parked in a sleep, not in next, when cancel comes. The task ends with
            // CancellationError, but yield must still succeed because the stream itself was not
            // cancelled.
            co_await platform::sleepFor(1h);
        }(stream));
        co_await yieldTurns();
        stream.yield(1);
        co_await yieldTurns();
        consumer.cancel();
        EXPECT_THROW(co_await consumer.value(), CancellationError);
        // true means the stream still takes elements after its consumer task was cancelled
        // elsewhere.
        EXPECT_TRUE(stream.yield(2));
    });
}

// Destroying a stream that was never finished or cancelled fires the callback once, with
// cancelled.
TEST(AsyncStreamTest, DroppingAnUnfinishedStreamTerminatesItAsCancelled) {
    std::vector<AsyncStream<int>::Termination> terminations;
    {
        AsyncStream<int> stream;
        stream.onTermination([&](auto how) { terminations.push_back(how); });
    }
    EXPECT_EQ(terminations, (std::vector{AsyncStream<int>::Termination::cancelled}));
}

// Marks when the coroutine frame that holds it is destroyed.
struct FrameProbe {
    // Points at a flag owned by the test, which must outlive the frame because the destructor
    // writes through it.
    bool* destroyed;
    ~FrameProbe() { *destroyed = true; }
};

TEST(ParkedWaitTest, AWaiterThatCanNeverResumeIsUnwoundWithItsContext) {
    // The waiter holds what would resume it, so only its context going away can end it.
    struct Case {
        const char* name;
        // Builds the waiter coroutine from the executor it runs on and the flag its FrameProbe
        // sets.
        std::function<asio::awaitable<void>(asio::any_io_executor, bool*)> waiter;
    };
    const std::vector<Case> cases{
        {"one-shot",
         [](asio::any_io_executor, bool* destroyed) -> asio::awaitable<void> {
             FrameProbe probe{destroyed};
             OneShot<int> shot;
             // Nothing else holds shot, so this wait can never be resumed.
             co_await shot.wait();
         }},
        {"stream",
         [](asio::any_io_executor, bool* destroyed) -> asio::awaitable<void> {
             FrameProbe probe{destroyed};
             AsyncStream<int> stream;
             auto element = co_await stream.next();
             // The stream is local and never fed, so if next ever returned it would have to report
             // the end.
             EXPECT_FALSE(element);
         }},
        {"task",
         [](asio::any_io_executor executor, bool* destroyed) -> asio::awaitable<void> {
             FrameProbe probe{destroyed};
             OneShot<void> never;
             // stuck waits on a one-shot that only it and the outer frame hold, while the outer
             // frame waits on stuck, so neither can go on.
             auto stuck = platform::spawn(executor, [](OneShot<void> never) -> asio::awaitable<void> {
                 co_await never.wait();
             }(never));
             co_await stuck.value();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool destroyed = false;
        {
            // The context is destroyed at the end of this block; the frame must survive poll but
            // be destroyed along with the context.
            asio::io_context io;
            platform::spawn(io.get_executor(), c.waiter(io.get_executor(), &destroyed));
            // poll runs the waiter until it parks, and destroyed staying false shows that parking
            // keeps the frame alive.
            io.poll();
            EXPECT_FALSE(destroyed);
        }
        EXPECT_TRUE(destroyed);
    }
}

TEST(ParkedWaitTest, AResumeAfterTheWaitersContextIsGoneDoesNothing) {
    OneShot<int> shot;
    bool destroyed = false;
    {
        asio::io_context io;
        platform::spawn(io.get_executor(), [](OneShot<int> shot, bool* destroyed) -> asio::awaitable<void> {
            FrameProbe probe{destroyed};
            co_await shot.wait();
            ADD_FAILURE() << "resumed after its context was destroyed";
        }(shot, &destroyed));
        io.poll();
    }
    EXPECT_TRUE(destroyed);
    // The one-shot was never resumed, so this first resume returns true. The waiter's frame is
    // already gone, though, and the ADD_FAILURE after the wait never runs.
    EXPECT_TRUE(shot.resume(1));
}

// runAsync with an io_context and a time limit throws runtime_error when the coroutine has not
// finished within 50ms.
TEST(RunAsyncTest, ReportsACoroutineThatCanNeverFinish) {
    asio::io_context io;
    OneShot<void> never;
    EXPECT_THROW(runAsync(io, [never]() -> asio::awaitable<void> { co_await never.wait(); }, 50ms), std::runtime_error);
    // Let the waiter end so that nothing is left behind.
    never.resume();
    // The waiter is still parked on io, so it is resumed first; restart is required before run can
    // process handlers after an earlier run has returned, and this run lets the coroutine end
    // before io is destroyed.
    io.restart();
    io.run();
}

}  // namespace
