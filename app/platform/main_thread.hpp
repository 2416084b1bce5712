#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>

#include "mcp/server/handler_context.hpp"
#include "platform/async/cancellation_error.hpp"
#include "platform/async/outcome.hpp"
#include "platform/async/suspend.hpp"
#include "platform/async/task_context.hpp"
#include "platform/call_abandonment.hpp"

namespace inkwarden {

/// The bridge from the runtime thread to the thread that owns every window and all user-facing
/// state (the Qt thread in the application, a plain thread in tests).
///
/// `post` may be called from any thread; jobs run on the main thread in the order posted, never
/// inline. `call` and `async` suspend the calling coroutine (no thread is blocked) and resume it
/// on its own executor, keeping that executor's context alive meanwhile.
///
/// Bind the operation to a local before awaiting it when the function captures anything with a
/// destructor: g++ 12 destroys such a temporary of a co_await expression twice.
///
///     auto update = mainThread.call([&status, name] { status.setLastClient(name); });
///     co_await std::move(update);
class MainThread {
public:
    using Job = std::function<void()>;

    virtual ~MainThread() = default;

    /// Runs `job` on the main thread later.
    virtual void post(Job job) = 0;

    /// True on the main thread itself.
    virtual bool isCurrent() const = 0;

    /// Runs `fn` on the main thread and gives its value or rethrows its exception.
    template <class F, class R = std::invoke_result_t<F&>>
    boost::asio::awaitable<R> call(F fn);

    /// Hands `fn`, on the main thread, a `done(R)` callback for work that ends later (a window).
    /// The first call of `done` resumes the caller; later calls are ignored. An exception thrown
    /// by `fn` is rethrown to the caller; a `done` dropped without being called fails the caller
    /// with std::runtime_error, so no caller waits forever. When the caller's call is abandoned
    /// (see CallAbandonment) before `fn` runs, `fn` never runs and the caller gets
    /// platform::CancellationError; after, the action `fn` left with `whenCallerGone` runs, and
    /// the caller gets platform::CancellationError whatever the answer. When `fn` returns without
    /// calling `done`, the request the caller handles is told that its answer waits for the user
    /// (mcp::HandlerContext::willTakeAWhile), on the caller's thread, before the answer arrives.
    template <class R, class F>
    boost::asio::awaitable<R> async(F fn);

    /// On the main thread, inside the `fn` of `async`: runs `action` there once if the caller's
    /// call is abandoned while it waits (it should end the wait as a cancel would). Elsewhere it
    /// does nothing.
    static void whenCallerGone(std::function<void()> action);

    template <class R>
    using Done = std::function<void(R)>;
};

namespace detail {

/// The main-thread end of one `async` wait whose call may be abandoned.
struct MainThreadAbandon {
    bool abandoned = false;
    std::function<void()> action;

    void fire() {
        abandoned = true;
        if (auto run = std::exchange(action, nullptr)) run();
    }
};

/// The wait whose `fn` runs on this thread now.
inline thread_local MainThreadAbandon* currentAbandon = nullptr;

/// One pending resumption of a caller: resumed at most once, from any thread.
template <class R>
class MainThreadWaiter {
public:
    using Outcome = platform::detail::Outcome<R>;

    explicit MainThreadWaiter(platform::detail::Resume<Outcome> resume) : resume_(std::move(resume)) {}

    ~MainThreadWaiter() {
        if (resume_) finish(Outcome::failure(std::make_exception_ptr(std::runtime_error("The main thread dropped the call"))));
    }

    /// True once the caller has its outcome.
    bool isFinished() const noexcept { return !resume_; }

    /// Touches nothing of the caller's context but the resumption, which its end waits for: the
    /// caller may finish and its context end as soon as it is resumed.
    void finish(Outcome outcome) {
        if (auto resume = std::exchange(resume_, nullptr)) resume(std::move(outcome));
    }

private:
    platform::detail::Resume<Outcome> resume_;
};

}  // namespace detail

template <class F, class R>
boost::asio::awaitable<R> MainThread::call(F fn) {
    using Outcome = platform::detail::Outcome<R>;
    auto executor = co_await boost::asio::this_coro::executor;
    // Keeps the caller's context running while it waits; let go on its own thread once resumed.
    const auto work = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
    auto wait = platform::detail::suspend<Outcome>(
        [this, fn = std::make_shared<F>(std::move(fn))](platform::detail::Resume<Outcome> resume) mutable {
            auto waiter = std::make_shared<detail::MainThreadWaiter<R>>(std::move(resume));
            post([fn, waiter] { waiter->finish(platform::detail::invokeCapturing<R>(*fn)); });
        });
    auto outcome = co_await std::move(wait);
    co_return outcome.take();
}

inline void MainThread::whenCallerGone(std::function<void()> action) {
    auto* gone = detail::currentAbandon;
    if (!gone) return;
    gone->action = std::move(action);
}

template <class R, class F>
boost::asio::awaitable<R> MainThread::async(F fn) {
    using Outcome = platform::detail::Outcome<R>;
    auto executor = co_await boost::asio::this_coro::executor;
    // Keeps the caller's context running while it waits; let go on its own thread once resumed.
    const auto work = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
    // Where the notice below goes: the caller's executor beneath its task's, untracked, so the job
    // holds nothing of the caller (it may outlive the caller's context; the notice is posted only
    // while the caller still waits, which keeps that context). The caller's task, and what it
    // ends with (an error the caller reads), then ends on the caller's side.
    const auto* task = executor.template target<platform::detail::TaskExecutor>();
    const boost::asio::any_io_executor caller =
        boost::asio::prefer(task ? task->inner() : executor, boost::asio::execution::outstanding_work.untracked);
    // The news that the caller left travels to the main thread as a job of its own, so it
    // arrives after the job below has started the wait, or before it and stops it.
    std::shared_ptr<detail::MainThreadAbandon> gone;
    std::optional<CallAbandonment::Listening> listening;
    auto abandonment = CallAbandonment::current();
    if (abandonment) {
        gone = std::make_shared<detail::MainThreadAbandon>();
        listening.emplace(abandonment, [this, gone] { post([gone] { gone->fire(); }); });
    }
    auto wait = platform::detail::suspend<Outcome>(
        [this, fn = std::make_shared<F>(std::move(fn)), caller, gone, asked = mcp::HandlerContext::current()](
            platform::detail::Resume<Outcome> resume) mutable {
            auto waiter = std::make_shared<detail::MainThreadWaiter<R>>(std::move(resume));
            post([fn, gone, waiter = std::move(waiter), caller, asked = std::move(asked)]() mutable {
                if (gone && gone->abandoned) {
                    waiter->finish(Outcome::failure(std::make_exception_ptr(platform::CancellationError{})));
                    return;
                }
                // Once this job returns, `done` alone holds the waiter, so dropping it fails the wait.
                Done<R> done = [waiter](R value) { waiter->finish(Outcome::success(std::move(value))); };
                auto* outer = std::exchange(detail::currentAbandon, gone.get());
                std::exception_ptr thrown;
                try {
                    (*fn)(std::move(done));
                } catch (...) {
                    thrown = std::current_exception();
                }
                detail::currentAbandon = outer;
                // Handed to the caller once this thread has let go of it, never shared with it.
                if (thrown) waiter->finish(Outcome::failure(std::move(thrown)));
                // Not answered by the job that started it: a window waits for the user. Posted
                // before any answer, so the caller's side hears of it first.
                if (asked && !waiter->isFinished())
                    boost::asio::post(caller, [asked = std::move(asked)] { asked->willTakeAWhile("Waiting for the user"); });
            });
        });
    auto outcome = co_await std::move(wait);
    // An answer that came as the caller left is kept from it: nothing is saved or changed for nobody.
    if (abandonment && abandonment->isAbandoned()) throw platform::CancellationError{};
    co_return outcome.take();
}

}  // namespace inkwarden
