#pragma once

#include "platform/async/outcome.hpp"
#include "platform/async/suspend.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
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
    // Without a limit the caller's context is kept running until the thread ends; with one, the
    // timer does that, so a thread that never ends cannot hold the context open.
    std::optional<boost::asio::any_io_executor> work;
    if (!limit) work = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
    auto wait = platform::detail::suspend<Outcome>(
        [fn = std::move(fn), limit, executor, work](platform::detail::Resume<Outcome> resume) mutable {
            std::shared_ptr<boost::asio::steady_timer> timer;
            if (limit) {
                timer = std::make_shared<boost::asio::steady_timer>(executor, *limit);
                // The first resumption wins; the later one finds nothing to resume.
                timer->async_wait([resume](const boost::system::error_code& error) {
                    if (!error) resume(Outcome::failure(std::make_exception_ptr(WorkTimedOut())));
                });
            }
            std::weak_ptr<boost::asio::steady_timer> weakTimer = timer;
            std::thread([fn = std::move(fn), resume = std::move(resume), weakTimer, executor, work]() mutable {
                Outcome outcome = [&] {
                    try {
                        if constexpr (std::is_void_v<R>) {
                            fn();
                            return Outcome::success(std::monostate{});
                        } else {
                            return Outcome::success(fn());
                        }
                    } catch (...) {
                        return Outcome::failure(std::current_exception());
                    }
                }();
                resume(std::move(outcome));
                // The timer lives on the caller's thread; it is stopped there.
                boost::asio::post(executor, [weakTimer, work = std::move(work)] {
                    if (auto timer = weakTimer.lock()) timer->cancel();
                });
            }).detach();
            // The timer's own wait keeps it alive until it fires or is stopped.
            if (timer) timer->async_wait([timer](const boost::system::error_code&) {});
        });
    auto outcome = co_await std::move(wait);
    co_return outcome.take();
}

}  // namespace inkwarden
