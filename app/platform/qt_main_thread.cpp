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
#else
    QueueingUnchecked() = default;
#endif
    QueueingUnchecked(const QueueingUnchecked&) = delete;
    QueueingUnchecked& operator=(const QueueingUnchecked&) = delete;
};

const QEvent::Type kJobEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

/// One job on its way: made by the posting thread, then Qt's alone, which runs it and ends it on
/// the main thread. (A call queued by QMetaObject::invokeMethod may instead end on the posting
/// thread, when that thread lets go of it after the main thread has run it.)
class JobEvent final : public QEvent {
public:
    JobEvent(QObject& context, MainThread::Job job) : QEvent(kJobEvent), context_(&context), job_(std::move(job)) {}
    // Every filter of the application reads Qt's part of an event (its type) before the runner can
    // mark the hand-over: that part, which Qt writes and hands over under its own lock, is not
    // marked as the posting thread's. What the job holds still is.
    static void* operator new(std::size_t size) {
        [[maybe_unused]] QueueingUnchecked unchecked;
        return ::operator new(size);
    }
    static void operator delete(void* memory) { ::operator delete(memory); }
    // Run or not: its runner or its context gone, the application ending.
    ~JobEvent() override { receivedAt(this); }

    void run() {
        if (context_) job_();
    }

private:
    QPointer<QObject> context_;
    MainThread::Job job_;
};

class JobRunner final : public QObject {
public:
    bool event(QEvent* event) override {
        receivedAt(event);  // before any read of it
        if (event->type() != kJobEvent) return QObject::event(event);
        static_cast<JobEvent*>(event)->run();
        return true;
    }
};

void postVia(QObject& runner, QObject& context, MainThread::Job job) {
    auto* event = new JobEvent(context, std::move(job));
    postedFrom(event);
    [[maybe_unused]] QueueingUnchecked unchecked;
    QCoreApplication::postEvent(&runner, event);
}

/// The runner of jobs for other contexts, on the main thread, which the first of them lives on.
/// Never ended: jobs may be posted while the process's statics end.
JobRunner& sharedRunner(QObject& context) {
    static auto* runner = [&context] {
        auto* made = new JobRunner;
        made->moveToThread(context.thread());
        return made;
    }();
    return *runner;
}

}  // namespace

QtMainThread::QtMainThread() : runner_(std::make_unique<JobRunner>()) {}

void QtMainThread::post(Job job) {
    postVia(*runner_, *runner_, std::move(job));
}

void QtMainThread::postTo(QObject& context, Job job) {
    postVia(sharedRunner(context), context, std::move(job));
}

bool QtMainThread::isCurrent() const {
    return QThread::currentThread() == runner_->thread();
}

void QtScheduler::after(std::chrono::milliseconds delay, Job job) {
    QTimer::singleShot(delay, Qt::PreciseTimer, &context_, std::move(job));
}

}  // namespace inkwarden
