#include "mcp/base/transports/http_server/stateless_http_server_transport.hpp"

#include <exception>
#include <utility>

#include "logging/no_op_log_handler.hpp"
#include "mcp/base/mcp_error.hpp"
#include "mcp/base/progress_notification.hpp"
#include "mcp/base/transports/http_server/accept_header_validator.hpp"
#include "mcp/base/transports/http_server/content_type.hpp"
#include "mcp/base/transports/http_server/content_type_validator.hpp"
#include "mcp/base/transports/http_server/detail/posted_message.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"
#include "mcp/base/transports/http_server/jsonrpc_message_kind.hpp"
#include "mcp/base/transports/http_server/origin_validator.hpp"
#include "mcp/base/transports/http_server/protocol_version_validator.hpp"
#include "mcp/base/transports/http_server/sse_event.hpp"
#include "mcp/base/transports/http_server/standard_validation_pipeline.hpp"
#include "mcp/base/version.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/task.hpp"
#include "platform/json/write.hpp"

namespace mcp {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLabel = "mcp.transport.http.server.stateless";

/// The contexts every stateless transport checks requests in, made once: they differ only in
/// whether the body is an "initialize" request.
const HTTPValidationContext& validationContext(bool isInitializationRequest) {
    static const HTTPValidationContext request{"POST", std::nullopt, false, Version::supported()};
    static const HTTPValidationContext initialize{"POST", std::nullopt, true, Version::supported()};
    return isInitializationRequest ? initialize : request;
}

/// Copies of one logger share its storage, so a transport given none costs no allocation here.
const logging::Logger& silentLogger() {
    static const logging::Logger logger{std::string(kLabel), logging::NoOpLogHandler()};
    return logger;
}

HTTPResponse internalFailure(const std::exception_ptr& error) {
    return detail::internalFailure(error, std::nullopt);
}

HTTPResponse::Headers jsonHeaders() {
    return {{std::string(HTTPHeaderName::contentType), std::string(ContentType::json)}};
}

/// The progress of a wait as the stream's event: the count of `beats` so far as progress, with no
/// total, written as the server engine writes its messages.
std::string progressEvent(const ProgressToken& token, int beats, const std::optional<std::string>& waitingFor) {
    auto notification =
        ProgressNotification::message(ProgressNotification::Parameters(token, beats, std::nullopt, waitingFor));
    return SSEEvent::message(platform::json::write(notification.toJSON(), {.sortedKeys = true, .escapeSlashes = false}))
        .formatted();
}

}  // namespace

std::shared_ptr<const HTTPRequestValidationPipeline> StatelessHTTPServerTransport::defaultValidationPipeline() {
    static const std::shared_ptr<const HTTPRequestValidationPipeline> pipeline =
        std::make_shared<const StandardValidationPipeline>(std::vector<std::shared_ptr<const HTTPRequestValidator>>{
            std::make_shared<const OriginValidator>(OriginValidator::localhost()),
            std::make_shared<const AcceptHeaderValidator>(AcceptHeaderValidator::Mode::jsonOnly),
            std::make_shared<const ContentTypeValidator>(),
            std::make_shared<const ProtocolVersionValidator>(),
        });
    return pipeline;
}

StatelessHTTPServerTransport::StatelessHTTPServerTransport(
    std::shared_ptr<const HTTPRequestValidationPipeline> validationPipeline, std::optional<logging::Logger> logger)
    : logger_(logger ? std::move(*logger) : silentLogger()),
      validationPipeline_(validationPipeline ? std::move(validationPipeline) : defaultValidationPipeline()) {}

asio::awaitable<void> StatelessHTTPServerTransport::connect() {
    if (started_) throw MCPError::internalError("Transport already started");
    started_ = true;
    logger_.debug("Stateless HTTP server transport started");
    co_return;
}

asio::awaitable<void> StatelessHTTPServerTransport::disconnect() {
    terminate();
    co_return;
}

void StatelessHTTPServerTransport::terminate() {
    if (terminated_) return;
    terminated_ = true;
    logger_.debug("Stateless HTTP server transport terminated");
    // Taken out first: ending a stream forgets its exchange.
    auto exchanges = std::exchange(exchanges_, {});
    for (auto& [key, exchange] : exchanges) {
        if (exchange.events) {
            exchange.events->finish();
            continue;
        }
        exchange.answer.fail(std::make_exception_ptr(MCPError::connectionClosed()));
        logger_.debug("Cancelled waiter for request", {{"requestID", key}});
    }
    incoming_.finish();
}

asio::awaitable<void> StatelessHTTPServerTransport::send(std::string data) {
    if (terminated_) throw MCPError::connectionClosed();
    auto kind = JSONRPCMessageKind::classify(data);
    if (!kind) {
        logger_.warning("Could not classify outgoing message for routing");
        co_return;
    }
    switch (kind->kind) {
    case JSONRPCMessageKind::Case::response:
        routeResponse(kind->id, std::move(data));
        co_return;
    case JSONRPCMessageKind::Case::request:
        // Refused rather than dropped: the caller waiting for the answer fails now, where a
        // dropped request would hold its handler, and the client's HTTP request, until the end.
        throw MCPError::internalError("A stateless HTTP exchange cannot carry a request to the client (" +
                                      kind->method + "); serve this over a transport with sessions");
    case JSONRPCMessageKind::Case::notification:
        logger_.debug("Server-initiated notification dropped in stateless mode (no GET SSE stream)",
                      {{"method", kind->method}});
        co_return;
    }
}

asio::awaitable<void> StatelessHTTPServerTransport::sendResponse(const ID& id, std::string data) {
    if (terminated_) throw MCPError::connectionClosed();
    routeResponse(id.description(), std::move(data));
    co_return;
}

void StatelessHTTPServerTransport::routeResponse(const std::string& key, std::string data) {
    auto found = exchanges_.find(key);
    if (found == exchanges_.end() || (!found->second.events && found->second.answer.isResumed())) {
        logger_.debug("No waiter for response, may have timed out", {{"requestID", key}});
        return;
    }
    auto& exchange = found->second;
    if (exchange.events) {
        // The stream's one message; ending the stream forgets the exchange.
        auto events = *exchange.events;
        events.yield(SSEEvent::message(data).formatted());
        events.finish();
        return;
    }
    exchange.answer.resume(HTTPResponse::data(std::move(data), jsonHeaders()));
}

void StatelessHTTPServerTransport::answerSlowly(const ID& request, std::optional<ProgressToken> progressToken,
                                                std::optional<std::string> waitingFor, std::function<void()> cancel) {
    auto key = request.description();
    auto found = exchanges_.find(key);
    if (found == exchanges_.end() || found->second.events || found->second.answer.isResumed()) return;
    auto& exchange = found->second;
    if (!AcceptHeaderValidator::allowsEventStream(*exchange.request)) return;

    platform::AsyncStream<std::string> events;
    exchange.events = events;
    ++openStreams_;
    std::optional<platform::Task<void>> keeping;
    if (keepAliveInterval > std::chrono::steady_clock::duration::zero()) {
        keeping = platform::spawnDetached(executor_,
                                          keepWaiting(events, std::move(progressToken), std::move(waitingFor),
                                                      keepAliveInterval));
    }
    events.onTermination([weak = weak_from_this(), key, keeping, cancel = std::move(cancel)](auto how) {
        if (keeping) keeping->cancel();
        // The client went before the answer: nobody wants it any more.
        if (how == platform::AsyncStream<std::string>::Termination::cancelled && cancel) cancel();
        if (auto self = weak.lock()) self->endStream(key);
    });
    exchange.answer.resume(HTTPResponse::stream(
        std::move(events), {{std::string(HTTPHeaderName::contentType), std::string(ContentType::sse)},
                            {std::string(HTTPHeaderName::cacheControl), "no-cache"}}));
}

void StatelessHTTPServerTransport::endStream(const std::string& key) {
    if (auto found = exchanges_.find(key); found != exchanges_.end() && found->second.events) exchanges_.erase(found);
    if (--openStreams_ > 0) return;
    for (auto& waiter : std::exchange(streamsEndedWaiters_, {})) waiter.resume();
}

asio::awaitable<void> StatelessHTTPServerTransport::streamsEnded() {
    if (openStreams_ == 0) co_return;
    platform::OneShot<void> ended;
    streamsEndedWaiters_.push_back(ended);
    co_await ended.wait();
}

asio::awaitable<void> StatelessHTTPServerTransport::keepWaiting(platform::AsyncStream<std::string> events,
                                                                std::optional<ProgressToken> progressToken,
                                                                std::optional<std::string> waitingFor,
                                                                std::chrono::steady_clock::duration interval) {
    static const std::string comment = sseComment("keep-alive");
    // The progress counts the beats, one more each time, with no total: how long the user takes
    // is not known. A client shows that as ongoing, a message or a bar one step longer each beat;
    // counting seconds made a bar that jumps and wraps.
    for (int kept = 1;; ++kept) {
        // Cancelled when the stream ends.
        co_await platform::sleepFor(interval);
        auto text = comment;
        if (progressToken) text += progressEvent(*progressToken, kept, waitingFor);
        if (!events.yield(std::move(text))) co_return;
    }
}

asio::awaitable<HTTPResponse> StatelessHTTPServerTransport::handleRequest(HTTPRequest request) {
    // All but the wait for the server's answer is done in plain calls, so that the coroutine's
    // frame stays small.
    if (!executor_) executor_ = platform::detail::unwrapExecutor(co_await asio::this_coro::executor);
    std::string key;
    std::uint64_t serial = 0;
    platform::OneShot<HTTPResponse> waiter;
    auto answer = screen(std::move(request), key, serial, waiter);
    if (!answer) {
        std::exception_ptr failure;
        try {
            answer = co_await waiter.wait();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) answer = internalFailure(failure);
        finishExchange(key, serial);
    }
    co_return std::move(*answer);
}

std::optional<HTTPResponse> StatelessHTTPServerTransport::screen(HTTPRequest request, std::string& key,
                                                                 std::uint64_t& serial,
                                                                 platform::OneShot<HTTPResponse>& waiter) {
    if (terminated_) return HTTPResponse::error(404, MCPError::invalidRequest("Not Found: Transport has been terminated"));
    if (!detail::isMethod(request.method, "POST")) {
        return HTTPResponse::error(405, MCPError::invalidRequest("Method Not Allowed"), std::nullopt,
                                   {{std::string(HTTPHeaderName::allow), "POST"}});
    }
    auto posted = detail::readPostedMessage(request, std::nullopt);
    if (auto* refused = std::get_if<HTTPResponse>(&posted)) return std::move(*refused);
    auto* kind = std::get_if<JSONRPCMessageKind>(&posted);

    auto refusal = detail::validate(*validationPipeline_, request, validationContext(kind->isInitializeRequest()));
    if (refusal) return refusal;

    if (kind->kind != JSONRPCMessageKind::Case::request) {
        // Acknowledge only what the server will read.
        if (!incoming_.yield(std::move(*request.body)))
            return internalFailure(std::make_exception_ptr(MCPError::connectionClosed()));
        return HTTPResponse::accepted();
    }
    key = std::move(kind->id);
    // An exchange stays until its answer is taken (or its stream ends), so it marks the id as taken
    // until then.
    auto slot = exchanges_.lower_bound(key);
    if (slot != exchanges_.end() && slot->first == key) {
        return HTTPResponse::error(409, MCPError::invalidRequest("Conflict: Request ID already in use"));
    }
    // The body goes to the server, which reads it as the message; the context keeps the rest, so a
    // large body is never held twice.
    std::string body = std::move(*request.body);
    request.body.reset();
    if (!incoming_.yield(std::move(body))) {
        // The server stopped reading without terminating the transport: no answer can come.
        return internalFailure(std::make_exception_ptr(MCPError::connectionClosed()));
    }
    serial = ++exchangeSerial_;
    // Stored in the same turn as the hand-over: the server runs only once the exchange suspends.
    exchanges_.emplace_hint(slot, key,
                            Exchange{std::make_shared<const HTTPRequest>(std::move(request)), waiter, std::nullopt, serial});
    return std::nullopt;
}

void StatelessHTTPServerTransport::finishExchange(const std::string& key, std::uint64_t serial) {
    // An exchange that goes on as a stream is forgotten when its stream ends; one that ended
    // already may have given way to a newer request with the same id.
    auto found = exchanges_.find(key);
    if (found != exchanges_.end() && found->second.serial == serial && !found->second.events) exchanges_.erase(found);
}

asio::awaitable<std::shared_ptr<const HTTPRequest>> StatelessHTTPServerTransport::httpRequestContext(ID id) {
    auto found = exchanges_.find(id.description());
    if (found == exchanges_.end()) co_return nullptr;
    co_return found->second.request;
}

}  // namespace mcp
