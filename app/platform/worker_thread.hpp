#pragma once

#include "platform/async/outcome.hpp"
#include "platform/async/suspend.hpp"
#include "platform/work_stop.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <variant>

namespace inkwarden {

/// Work given to `offThread` that did not end within its limit.
class WorkTimedOut : public std::runtime_error {
public:
    WorkTimedOut() : std::runtime_error("The work did not finish in time") {}
};

namespace detail {
/// How many threads of `startOffThread` run. Never destroyed: a thread may end after the
/// process's statics have.
struct RunningWork {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
};
inline RunningWork& runningWork() {
    static auto* running = new RunningWork;
    return *running;
}
}  // namespace detail

/// Waits until no work started by `startOffThread` runs, at most `limit`; true when none does.
/// A process ends only after its work: a thread still writing while the process tears down its
/// libraries crashes it.
inline bool waitForWorkToEnd(std::chrono::milliseconds limit) {
    auto& running = detail::runningWork();
    std::unique_lock lock(running.mutex);
    return running.ended.wait_for(lock, limit, [&running] { return running.count == 0; });
}

/// The one way the application runs work off the thread that asks for it: `fn` runs on a thread
/// of its own, where `stopIfGivenUp` reads `stop`, and `finished` receives its value or exception
/// on that thread. `fn` must own everything it touches; it is handed to `finished` too, so that
/// what it holds can end wherever `finished` sends it.
template <class F, class Finished, class R = std::invoke_result_t<F&>>
void startOffThread(F fn, WorkStop stop, Finished finished) {
    auto& running = detail::runningWork();
    {
        std::lock_guard lock(running.mutex);
        ++running.count;
    }
    std::thread([fn = std::move(fn), stop = std::move(stop), finished = std::move(finished), &running]() mutable {
        detail::currentWorkStop = stop.get();
        auto outcome = platform::detail::invokeCapturing<R>(fn);
        detail::currentWorkStop = nullptr;
        finished(std::move(outcome), std::move(fn));
        std::lock_guard lock(running.mutex);
        --running.count;
        running.ended.notify_all();
    }).detach();
}

/// Runs `fn` off the caller's thread (see `startOffThread`), so slow work (reading and decoding
/// files) never holds up the caller's thread, and resumes the caller with its value or
/// exception. With a `limit`, the caller is resumed with WorkTimedOut once it passes, and the
/// work is told to stop; what it still gives is dropped. `fn` may outlive the caller.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> offThread(F fn, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    using Outcome = platform::detail::Outcome<R>;
    auto executor = co_await boost::asio::this_coro::executor;
    // The thread never touches the caller's context: it may be gone by the time the thread ends.
    // It only resumes the caller, which does nothing once the caller's context has shut down.
    auto wait = platform::detail::suspend<Outcome>(
        [fn = std::move(fn), limit, executor](platform::detail::Resume<Outcome> resume) mutable {
            auto stop = std::make_shared<std::atomic<bool>>(false);
            if (limit) {
                // The first resumption wins; a timer that fires after the work ended finds
                // nothing to resume.
                auto timer = std::make_shared<boost::asio::steady_timer>(executor, *limit);
                timer->async_wait([timer, resume, stop](const boost::system::error_code& error) {
                    if (error) return;
                    stop->store(true, std::memory_order_relaxed);
                    resume(Outcome::failure(std::make_exception_ptr(WorkTimedOut())));
                });
            }
            startOffThread(std::move(fn), stop,
                           [resume = std::move(resume)](Outcome outcome, F&&) mutable { resume(std::move(outcome)); });
        });
    auto outcome = co_await std::move(wait);
    co_return outcome.take();
}

}  // namespace inkwarden
