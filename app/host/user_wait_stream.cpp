/*
 * Wraps a handler so that a call which starts waiting for the user is answered as an event stream.
 * `answer` spawns the inner handler as `answering` and waits on a one-shot: the call's user-asked
 * listener resolves it with true, and `answering` resolves it with false once the inner response
 * exists. On false the inner response goes back as it is. On true, a detached `keepStreaming`
 * sends keep-alives until the answer is done, then sends its body, while the stream response is
 * returned at once.
 */
#include "host/user_wait_stream.hpp"

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/host_response_text.hpp"
#include "platform/async/async_stream.hpp"
#include "platform/async/one_shot.hpp"
#include "platform/async/task.hpp"
#include "platform/call_abandonment.hpp"

namespace inkwarden {

namespace asio = boost::asio;

namespace {

// Shared by the answering task, the user-asked listener and the streaming loop; the shared_ptr
// keeps it alive for whichever ends last.
struct Waiting {
    explicit Waiting(asio::any_io_executor executor) : tick(std::move(executor)) {}
    /// True when the user was asked before the answer came.
    platform::OneShot<bool> asked;
    /// Cancelled as the answer comes.
    asio::steady_timer tick;
};

asio::awaitable<mcp::HTTPResponse> answering(HostHandler inner, mcp::HTTPRequest request, std::string token,
                                             std::shared_ptr<Waiting> waiting) {
    auto response = co_await inner(std::move(request), std::move(token));
    // Resolves the wait with false when the answer beats any ask; the cancel wakes `keepStreaming`
    // from its current wait so the body is sent without sitting out the rest of an interval.
    waiting->asked.resume(false);
    waiting->tick.cancel();
    co_return response;
}

asio::awaitable<void> keepStreaming(platform::AsyncStream<std::string> events, platform::Task<mcp::HTTPResponse> answer,
                                    std::shared_ptr<Waiting> waiting, std::optional<mcp::ProgressToken> progressToken,
                                    std::chrono::milliseconds interval) {
    // Progress counts the seconds waited, as the keep-alives go: it only grows.
    const auto step = std::chrono::duration<double>(interval).count();
    for (int kept = 1; !answer.isFinished(); ++kept) {
        waiting->tick.expires_after(interval);
        boost::system::error_code ignored;
        // A cancel from `answering` ends the wait with an error that is ignored here, leading
        // straight to the finished check.
        co_await waiting->tick.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        // Once the answer is done or the stream is already finished, no further keep-alive is
        // queued.
        if (answer.isFinished() || events.isFinished()) break;
        events.yield(eventStreamKeepAlive(progressToken, kept * step));
    }
    const auto response = co_await answer.value();
    // An absent or empty body yields no message; the stream just finishes.
    if (const auto& body = response.bodyData(); body && !body->empty()) events.yield(eventStreamMessage(*body));
    events.finish();
}

asio::awaitable<mcp::HTTPResponse> answer(HostHandler inner, std::chrono::milliseconds keepAlive,
                                          mcp::HTTPRequest request, std::string token) {
    auto call = CallAbandonment::current();
    // Without a current call abandonment, or when the request's Accept takes no event stream, the
    // inner handler answers directly.
    if (!call || !allowsEventStream(request)) {
        auto response = co_await inner(std::move(request), std::move(token));
        co_return response;
    }
    auto executor = co_await asio::this_coro::executor;
    auto waiting = std::make_shared<Waiting>(executor);
    call->whenUserAsked([waiting] { waiting->asked.resume(true); });
    // The call's task-locals, its abandonment among them, go with it.
    auto answered = platform::spawn(executor, answering(std::move(inner), std::move(request), std::move(token), waiting));
    // True only when the user was asked before the answer came.
    const bool asked = co_await waiting->asked.wait();
    if (!asked) {
        auto response = co_await answered.value();
        co_return response;
    }
    platform::AsyncStream<std::string> events;
    // Detached, so this response can return now carrying the stream that the loop keeps feeding.
    platform::spawnDetached(executor, keepStreaming(events, answered, waiting, call->progressToken(), keepAlive));
    co_return mcp::HTTPResponse::stream(events, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
}

}  // namespace

HostHandler streamUserWaits(HostHandler inner, std::chrono::milliseconds keepAlive) {
    return [inner = std::move(inner), keepAlive](mcp::HTTPRequest request, std::string token) {
        return answer(inner, keepAlive, std::move(request), std::move(token));
    };
}

}  // namespace inkwarden
