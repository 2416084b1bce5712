/*
 * Checks BackgroundWork::start, which runs a callable off the main thread and hands its Outcome to
 * a callback on the Qt main thread, and the ways such work ends early. EndlessWork loops until
 * stopIfGivenUp throws WorkStopped, then fulfils a promise so a test can wait for the worker to
 * notice. Witness records the thread on which its last holder is destroyed. The fixture gets the
 * shared QApplication, and qWaitFor spins its event loop so answers sent to the main thread can
 * run while a test waits.
 */
#include "platform/background_work.hpp"

#include "support/qt_application.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace inkwarden {
namespace {

using namespace std::chrono_literals;

/// Work that runs until it is told to stop, then says so.
struct EndlessWork {
    // Shared so that every copy of the callable made on the way into start fulfils the same
    // promise.
    std::shared_ptr<std::promise<void>> stopped = std::make_shared<std::promise<void>>();
    int operator()() const {
        try {
            for (;;) {
                stopIfGivenUp();
                std::this_thread::yield();
            }
        } catch (const WorkStopped&) {
            stopped->set_value();
            // Rethrows so the stop still ends the work as an exception.
            throw;
        }
    }
};

/// Notes the thread it ends on.
struct Witness {
    // Shared between copies, so the test keeps a handle after moving the Witness into the work.
    std::shared_ptr<std::atomic<QThread*>> endedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    Witness() = default;
    Witness(const Witness&) = default;
    // The moved-from Witness is left with a null pointer and records nothing, so only the last
    // holder's destruction counts.
    Witness(Witness&& other) noexcept : endedOn(std::move(other.endedOn)) {}
    ~Witness() {
        if (endedOn) endedOn->store(QThread::currentThread());
    }
};

struct BackgroundWorkTest : ::testing::Test {
    QApplication& app = testing_support::qtApplication();
};

TEST_F(BackgroundWorkTest, TheResultOrTheErrorComesBackOnTheMainThreadWhileItKeepsServing) {
    std::thread::id worker;
    std::optional<int> value;
    QThread* answeredOn = nullptr;
    auto work = BackgroundWork::start(
        [&worker] {
            worker = std::this_thread::get_id();
            return 7;
        },
        [&](BackgroundWork::Outcome<int> outcome) {
            answeredOn = QThread::currentThread();
            // take returns the value or rethrows the work's exception, as the failing case below
            // shows.
            value = outcome.take();
        });
    // qWaitFor processes events while it waits, so the answer can run on this thread before the
    // check.
    ASSERT_TRUE(QTest::qWaitFor([&] { return value.has_value(); }, 30000));
    EXPECT_EQ(*value, 7);
    EXPECT_EQ(answeredOn, app.thread());
    EXPECT_NE(worker, std::this_thread::get_id());

    std::string error;
    auto failing = BackgroundWork::start([]() -> int { throw std::invalid_argument("bad"); },
                                         [&](BackgroundWork::Outcome<int> outcome) {
                                             try {
                                                 outcome.take();
                                             } catch (const std::invalid_argument& e) {
                                                 error = e.what();
                                             }
                                         });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error.empty(); }, 30000));
    EXPECT_EQ(error, "bad");
}

TEST_F(BackgroundWorkTest, WhatTheWorkHoldsEndsOnTheMainThread) {
    Witness witness;
    auto endedOn = witness.endedOn;
    bool done = false;
    auto work = BackgroundWork::start([witness = std::move(witness)] { return 1; },
                                      [&](BackgroundWork::Outcome<int>) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return work->finished(); }, 30000));
    EXPECT_TRUE(done);
    // The Witness lives inside the callable, so this shows the callable itself is destroyed on the
    // main thread, not on the worker.
    EXPECT_EQ(endedOn->load(), app.thread());
}

TEST_F(BackgroundWorkTest, WorkWhoseWaiterIsGoneStopsAndAnswersNoOne) {
    enum class End { stopCalled, destroyed };
    // Both stop() and dropping the handle must make stopIfGivenUp throw in the worker.
    for (auto end : {End::stopCalled, End::destroyed}) {
        SCOPED_TRACE(static_cast<int>(end));
        EndlessWork endless;
        auto stopped = endless.stopped->get_future();
        bool answered = false;
        auto work = BackgroundWork::start(endless, [&](BackgroundWork::Outcome<int>) { answered = true; });
        if (end == End::stopCalled) work->stop();
        else work.reset();
        ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready) << "the work went on";
        // The work's end reaches the main thread; nobody is answered.
        if (work) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return work->finished(); }, 30000));
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(answered);
    }
}

TEST_F(BackgroundWorkTest, ALimitAnswersThatTheWorkTookTooLongAndStopsIt) {
    EndlessWork endless;
    auto stopped = endless.stopped->get_future();
    bool timedOut = false;
    int answers = 0;
    auto work = BackgroundWork::start(
        endless,
        [&](BackgroundWork::Outcome<int> outcome) {
            ++answers;
            try {
                outcome.take();
            } catch (const WorkTimedOut&) {
                timedOut = true;
            }
        },
        10ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return work->finished(); }, 30000));
    EXPECT_EQ(stopped.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(answers, 1) << "the stopped work's own end must not answer a second time";

    // A quick result wins over the limit.
    std::optional<int> value;
    // A 30 s limit that the result beats.
    auto quick = BackgroundWork::start([] { return 3; }, [&](BackgroundWork::Outcome<int> o) { value = o.take(); }, 30s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return value.has_value(); }, 30000));
    EXPECT_EQ(*value, 3);
}

}  // namespace
}  // namespace inkwarden
