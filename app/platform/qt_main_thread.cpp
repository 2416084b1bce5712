#include "platform/qt_main_thread.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#if defined(__SANITIZE_THREAD__)
#define INKWARDEN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define INKWARDEN_TSAN 1
#endif
#endif

#ifdef INKWARDEN_TSAN
#include <sanitizer/tsan_interface.h>
// In the runtime, though not in every compiler's header.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace inkwarden {

namespace {

// Qt hands a posted event to the main thread under its own lock, which ThreadSanitizer, not
// seeing inside Qt, cannot see. These tell it what that lock orders: all the posting thread did
// before the post comes before the job and the end of its event.
void postedFrom(const void* event) {
#ifdef INKWARDEN_TSAN
    __tsan_release(const_cast<void*>(event));
#else
    (void)event;
#endif
}

void receivedAt(const void* event) {
#ifdef INKWARDEN_TSAN
    __tsan_acquire(const_cast<void*>(event));
#else
    (void)event;
#endif
}

/// Qt's own queue, grown and moved by whichever thread posts, is Qt's to keep in order: what it
/// does with it while queueing is not checked, as none of it is ours.
struct QueueingUnchecked {
#ifdef INKWARDEN_TSAN
    QueueingUnchecked() { __tsan_ignore_thread_begin(); }
    ~QueueingUnchecked() { __tsan_ignore_thread_end(); }
#endif
    QueueingUnchecked(const QueueingUnchecked&) = delete;
    QueueingUnchecked& operator=(const QueueingUnchecked&) = delete;
};

const QEvent::Type kJobEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

/// One job on its way; made by the posting thread, run and ended on the main thread.
class JobEvent final : public QEvent {
public:
    JobEvent(QObject& context, MainThread::Job job) : QEvent(kJobEvent), context_(&context), job_(std::move(job)) {}
    // Qt ends it on the main thread, run or not (its context gone, the application ending).
    ~JobEvent() override { receivedAt(this); }

    void run() {
        if (context_) job_();
    }

private:
    QPointer<QObject> context_;
    MainThread::Job job_;
};

/// Runs the jobs on the main thread.
class JobRunner final : public QObject {
public:
    bool event(QEvent* event) override {
        receivedAt(event);  // before any read of it
        if (event->type() != kJobEvent) return QObject::event(event);
        static_cast<JobEvent*>(event)->run();
        return true;
    }
};

/// On the main thread, which the first context lives on. Never ended: jobs may be posted while
/// the process's statics end.
JobRunner& jobRunner(QObject& context) {
    static auto* runner = [&context] {
        auto* made = new JobRunner;
        made->moveToThread(context.thread());
        return made;
    }();
    return *runner;
}

}  // namespace

QtMainThread::QtMainThread() = default;

void QtMainThread::post(Job job) {
    postTo(context_, std::move(job));
}

void QtMainThread::postTo(QObject& context, Job job) {
    auto& runner = jobRunner(context);
    auto* event = new JobEvent(context, std::move(job));
    postedFrom(event);
    QueueingUnchecked unchecked;
    QCoreApplication::postEvent(&runner, event);
}

bool QtMainThread::isCurrent() const {
    return QThread::currentThread() == context_.thread();
}

void QtScheduler::after(std::chrono::milliseconds delay, Job job) {
    QTimer::singleShot(delay, Qt::PreciseTimer, &context_, std::move(job));
}

}  // namespace inkwarden
