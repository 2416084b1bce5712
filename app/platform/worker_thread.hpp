#pragma once

#include "platform/async/outcome.hpp"
#include "platform/async/suspend.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <exception>
#include <memory>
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

/// Runs `fn` on a thread of its own, so slow work (reading and decoding files) never holds up
/// the caller's thread, and resumes the caller with its value or exception. With a `limit`, the
/// caller is resumed with WorkTimedOut once it passes; the thread then finishes alone and its
/// result is dropped. `fn` must own everything it touches (it may outlive the caller).
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> offThread(F fn, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    using Outcome = platform::detail::Outcome<R>;
    auto executor = co_await boost::asio::this_coro::executor;
    // The thread never touches the caller's context: it may be gone by the time the thread ends.
    // It only resumes the caller, which does nothing once the caller's context has shut down.
    auto wait = platform::detail::suspend<Outcome>(
        [fn = std::move(fn), limit, executor](platform::detail::Resume<Outcome> resume) mutable {
            if (limit) {
                // The first resumption wins; a timer that fires after the work ended finds
                // nothing to resume.
                auto timer = std::make_shared<boost::asio::steady_timer>(executor, *limit);
                timer->async_wait([timer, resume](const boost::system::error_code& error) {
                    if (!error) resume(Outcome::failure(std::make_exception_ptr(WorkTimedOut())));
                });
            }
            std::thread([fn = std::move(fn), resume = std::move(resume)]() mutable {
                resume(platform::detail::invokeCapturing<R>(fn));
            }).detach();
        });
    auto outcome = co_await std::move(wait);
    co_return outcome.take();
}

}  // namespace inkwarden
