#pragma once

#include "platform/qt_main_thread.hpp"
#include "platform/worker_thread.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace inkwarden {

/// Work that a window or the panel runs off the main thread (see `startOffThread`). Its result
/// comes back on the main thread, to the `done` it was started with, unless it was stopped first:
/// by `stop()`, by the end of this object (the window that waited for it is gone), or by its time
/// limit, which hands `done` a WorkTimedOut instead. Stopped work ends at its next
/// `stopIfGivenUp`; whatever it still gives is dropped. Main thread only.
class BackgroundWork {
public:
    template <class R>
    using Outcome = platform::detail::Outcome<R>;

    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;
    ~BackgroundWork() { stop(); }

    /// `done` receives an `Outcome<R>` of `fn`'s result. Everything `fn` holds ends on the main
    /// thread, as the windows' documents must.
    template <class F, class Done, class R = std::invoke_result_t<F&>>
    static std::unique_ptr<BackgroundWork> start(F fn, Done done,
                                                 std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        std::unique_ptr<BackgroundWork> work(new BackgroundWork);
        auto state = work->state_;
        auto deliver = [state, done = std::move(done)](Outcome<R> outcome) mutable {
            if (state->answered) return;
            state->answered = true;
            done(std::move(outcome));
        };
        using Deliver = decltype(deliver);
        auto shared = std::make_shared<Deliver>(std::move(deliver));
        if (limit) {
            QTimer::singleShot(*limit, work->timers_.get(), [state, shared] {
                if (state->answered) return;
                state->stop->store(true, std::memory_order_relaxed);
                (*shared)(Outcome<R>::failure(std::make_exception_ptr(WorkTimedOut())));
            });
        }
        startOffThread(std::move(fn), state->stop, [state, shared](Outcome<R> outcome, F&& held) mutable {
            auto* application = QCoreApplication::instance();
            if (!application) return;
            // This thread keeps nothing: the last hold on all of it ends on the main thread.
            QtMainThread::postTo(
                *application,
                [state = std::move(state), shared = std::move(shared), outcome = std::move(outcome),
                 held = std::make_shared<F>(std::move(held))]() mutable {
                    if (!state->stop->load(std::memory_order_relaxed)) (*shared)(std::move(outcome));
                    state->finished = true;
                });
        });
        return work;
    }

    /// Tells the work to stop and drops what it would still give.
    void stop() {
        state_->stop->store(true, std::memory_order_relaxed);
        state_->answered = true;
        timers_.reset();
    }

    /// The work's thread has ended and its end reached the main thread.
    bool finished() const { return state_->finished; }

private:
    struct State {
        WorkStop stop = std::make_shared<std::atomic<bool>>(false);
        bool answered = false;
        bool finished = false;
    };

    BackgroundWork() = default;

    std::shared_ptr<State> state_ = std::make_shared<State>();
    /// Carries the limit's timer, which goes with it once the work is stopped.
    std::unique_ptr<QObject> timers_ = std::make_unique<QObject>();
};

}  // namespace inkwarden
