#pragma once

#include <QObject>
#include <QThread>

#include <memory>

#include "platform/main_thread.hpp"
#include "platform/scheduler.hpp"

namespace inkwarden {

/// The Qt thread as the main thread: jobs are queued to a context object living on it. Make it on
/// the Qt thread, after the QApplication.
class QtMainThread final : public MainThread {
public:
    QtMainThread();

    void post(Job job) override;
    bool isCurrent() const override;

    /// Runs `job` on the main thread later, unless `context` (an object living there) has ended
    /// by then; callable from any thread. Every job handed to the Qt thread goes through `post`
    /// or here, in the order posted, never inline, and ends there, run or not.
    static void postTo(QObject& context, Job job);

private:
    /// Runs this object's jobs; what is still queued for it goes with it.
    std::unique_ptr<QObject> runner_;
};

/// Delayed jobs through single-shot QTimers (monotonic clock) on the calling thread.
class QtScheduler final : public Scheduler {
public:
    void after(std::chrono::milliseconds delay, Job job) override;

private:
    QObject context_;
};

}  // namespace inkwarden
