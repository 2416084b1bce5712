/*
 * Implements the stateful Streamable HTTP transport. handle dispatches each HTTP request by
 * method, and a POST is classified and then validated. A notification or response then goes
 * straight to incoming_ and is acknowledged; a request opens an event stream keyed by its id text.
 * Outgoing messages that classify, and priming events, are stored as numbered events and then
 * written to a request's stream or the GET stream, or queued until a GET stream opens. A GET
 * carrying Last-Event-ID replays one stream's later events from the store. requestStreams_,
 * httpRequestContexts_ and the two progress-token maps share the request key, and forgetRequest or
 * terminate clears them together.
 */
#include "mcp/base/transports/http_server/stateful_http_server_transport.hpp"

#include <charconv>
#include <system_error>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/json/value.hpp>

#include "logging/no_op_log_handler.hpp"
#include "mcp/base/mcp_error.hpp"
#include "mcp/base/transports/http_server/accept_header_validator.hpp"
#include "mcp/base/transports/http_server/content_type.hpp"
#include "mcp/base/transports/http_server/content_type_validator.hpp"
#include "mcp/base/transports/http_server/detail/posted_message.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"
#include "mcp/base/transports/http_server/jsonrpc_message_kind.hpp"
#include "mcp/base/transports/http_server/origin_validator.hpp"
#include "mcp/base/transports/http_server/protocol_version_validator.hpp"
#include "mcp/base/transports/http_server/session_validator.hpp"
#include "mcp/base/transports/http_server/sse_event.hpp"
#include "mcp/base/transports/http_server/standard_validation_pipeline.hpp"
#include "mcp/base/transports/http_server/uuid_session_id_generator.hpp"
#include "mcp/base/version.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"

namespace mcp {

namespace asio = boost::asio;

namespace {

// Label of the fallback logger that silentLogger builds.
constexpr std::string_view kLabel = "mcp.transport.http.server.stateful";
// Versions before this one know no priming event.
constexpr std::string_view kFirstPrimedVersion = "2025-03-26";

// Built once, on first use, and shared by every transport constructed without a logger.
const logging::Logger& silentLogger() {
    static const logging::Logger logger{std::string(kLabel), logging::NoOpLogHandler()};
    return logger;
}

// Only non-empty ids made entirely of visible ASCII (0x21 to 0x7E) pass. A space, a control byte
// or any byte of a multi-byte UTF-8 character fails, so "ab c" is refused because of its 0x20.
bool isValidSessionID(std::string_view id) {
    if (id.empty()) return false;
    for (unsigned char c : id) {
        if (c < 0x21 || c > 0x7E) return false;
    }
    return true;
}

// Every validator sees the transport's current session id, which is absent before initialize, and
// the full supported version set.
HTTPValidationContext validationContext(std::string method, const std::optional<std::string>& sessionID,
                                        bool isInitializationRequest) {
    return HTTPValidationContext{std::move(method), sessionID, isInitializationRequest, Version::supported()};
}

/// The progress token of a request or a progress notification, as JSON text; nothing when there is
/// none. `inMeta` reads it from params._meta (a request), else from params (the notification).
std::optional<std::string> progressToken(std::string_view body, bool inMeta) {
    // Most requests ask for no progress; they are not parsed again.
    if (body.find("progressToken") == std::string_view::npos) return std::nullopt;
    // Malformed JSON, a missing params or _meta, or a token that is neither a string nor an
    // integer all give nothing. Such a message then simply gets no progress routing.
    try {
        auto json = platform::json::parse(body);
        const auto* params = json.is_object() ? json.get_object().if_contains("params") : nullptr;
        if (!params || !params->is_object()) return std::nullopt;
        const auto* holder = params;
        if (inMeta) {
            holder = params->get_object().if_contains("_meta");
            if (!holder || !holder->is_object()) return std::nullopt;
        }
        const auto* token = holder->get_object().if_contains("progressToken");
        if (!token || !(token->is_string() || token->is_int64() || token->is_uint64())) return std::nullopt;
        // The token is kept as JSON text, so the string "7" becomes "\"7\"" and the number 7
        // becomes "7". The two stay distinct keys in progressTokens_.
        return platform::json::write(*token);
    } catch (...) {
        return std::nullopt;
    }
}

/// The version a request names in its header, or the latest.
std::string headerVersion(const HTTPRequest& request) {
    // Without the header the latest version is assumed. That makes a request without it count as
    // primed in sendPrimingEvent.
    if (auto version = request.header(HTTPHeaderName::protocolVersion)) return std::move(*version);
    return Version::latest();
}

/// The version an "initialize" body asks for in params.protocolVersion, when it names one.
std::optional<std::string> initializeVersion(std::string_view body) {
    // The body is parsed again here. Any parse failure, another method, or a missing or non-string
    // protocolVersion gives nothing, and the caller falls back to the header version.
    try {
        auto json = platform::json::parse(body);
        const auto* object = json.if_object();
        if (!object) return std::nullopt;
        const auto* method = object->if_contains("method");
        if (!method || !method->is_string() || method->get_string() != "initialize") return std::nullopt;
        const auto* params = object->if_contains("params");
        if (!params || !params->is_object()) return std::nullopt;
        const auto* version = params->get_object().if_contains("protocolVersion");
        if (!version || !version->is_string()) return std::nullopt;
        return std::string(version->get_string());
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<const HTTPRequestValidationPipeline> StatefulHTTPServerTransport::defaultValidationPipeline() {
    // A function-local static, so the pipeline is built on the first call and every later call
    // returns the same pointer.
    static const std::shared_ptr<const HTTPRequestValidationPipeline> pipeline =
        std::make_shared<const StandardValidationPipeline>(std::vector<std::shared_ptr<const HTTPRequestValidator>>{
            std::make_shared<const OriginValidator>(OriginValidator::localhost()),
            std::make_shared<const AcceptHeaderValidator>(AcceptHeaderValidator::Mode::sseRequired),
            std::make_shared<const ContentTypeValidator>(),
            std::make_shared<const ProtocolVersionValidator>(),
            std::make_shared<const SessionValidator>(),
        });
    return pipeline;
}

// A null or absent argument is replaced by its default: a UUID generator, the shared default
// pipeline, or the silent logger. An absent retryInterval leaves priming events without a retry
// line.
StatefulHTTPServerTransport::StatefulHTTPServerTransport(
    std::shared_ptr<SessionIDGenerator> sessionIDGenerator,
    std::shared_ptr<const HTTPRequestValidationPipeline> validationPipeline, std::optional<std::int64_t> retryInterval,
    std::optional<logging::Logger> logger)
    : logger_(logger ? std::move(*logger) : silentLogger()),
      sessionIDGenerator_(sessionIDGenerator ? std::move(sessionIDGenerator)
                                             : std::make_shared<UUIDSessionIDGenerator>()),
      validationPipeline_(validationPipeline ? std::move(validationPipeline) : defaultValidationPipeline()),
      retryInterval_(retryInterval) {}

asio::awaitable<void> StatefulHTTPServerTransport::connect() {
    if (started_) throw MCPError::internalError("Transport already started");
    // started_ is never cleared, so a second connect throws even after terminate.
    started_ = true;
    if (keepAliveInterval > std::chrono::steady_clock::duration::zero()) {
        // weak_from_this is empty when the transport is not owned by a shared_ptr, and then no
        // keep-alive task starts. The task holds only a weak pointer, so it never keeps the
        // transport alive.
        if (auto self = weak_from_this(); !self.expired()) {
            auto executor = co_await asio::this_coro::executor;
            // The task is kept so that terminate can cancel it.
            keepAliveTask_ = platform::spawnDetached(executor, keepStreamsAlive(std::move(self), keepAliveInterval));
        }
    }
    logger_.debug("Stateful HTTP server transport started");
}

asio::awaitable<void> StatefulHTTPServerTransport::keepStreamsAlive(std::weak_ptr<StatefulHTTPServerTransport> weak,
                                                                    std::chrono::steady_clock::duration interval) {
    // The state is checked after each sleep. A destroyed or terminated transport ends the loop;
    // otherwise one comment goes to every open stream.
    for (;;) {
        co_await platform::sleepFor(interval);
        auto self = weak.lock();
        if (!self || self->terminated_) co_return;
        self->writeKeepAlive();
    }
}

void StatefulHTTPServerTransport::writeKeepAlive() {
    // A comment, which event-stream readers skip: it carries no event, so nothing is stored.
    static const std::string comment = sseComment("keep-alive");
    // Only open streams get the comment; text waiting for a GET stream is left untouched.
    for (const auto& [key, stream] : requestStreams_) stream.yield(comment);
    if (standaloneStream_) standaloneStream_->yield(comment);
}

asio::awaitable<void> StatefulHTTPServerTransport::disconnect() {
    terminate();
    co_return;
}

void StatefulHTTPServerTransport::terminate() {
    if (terminated_) return;
    // Set first, so that from here on handle answers 404 and send, sendRelated and sendResponse
    // throw.
    terminated_ = true;
    if (keepAliveTask_) std::exchange(keepAliveTask_, std::nullopt)->cancel();
    logger_.info("Terminating session", {{"sessionID", sessionID_ ? std::string_view(*sessionID_) : "none"}});
    // The map is emptied by exchange before each stream is finished, so each request's HTTP
    // response ends.
    for (auto& [key, stream] : std::exchange(requestStreams_, {})) stream.finish();
    httpRequestContexts_.clear();
    progressTokens_.clear();
    requestProgressTokens_.clear();
    // The GET stream is likewise taken out of its optional and then finished.
    if (standaloneStream_) std::exchange(standaloneStream_, std::nullopt)->finish();
    waitingStandalone_.clear();
    waitingStandaloneBytes_ = 0;
    // The counter keeps its value, so no event id is ever handed out twice.
    storedEvents_.clear();
    // shrink_to_fit releases the deque's memory, not just its elements.
    storedEvents_.shrink_to_fit();
    storedEventBytes_ = 0;
    // Ending incoming_ ends the server's receive loop normally rather than with an error.
    incoming_.finish();
}

// MARK: Requests

asio::awaitable<HTTPResponse> StatefulHTTPServerTransport::handleRequest(HTTPRequest request) {
    // Wraps the synchronous handle, so this coroutine completes without suspending.
    co_return handle(std::move(request));
}

HTTPResponse StatefulHTTPServerTransport::handle(HTTPRequest request) {
    // A terminated session answers every later request with 404, whatever its method.
    if (terminated_) return errorResponse(404, MCPError::invalidRequest("Not Found: Session has been terminated"));
    if (detail::isMethod(request.method, "POST")) return handlePost(std::move(request));
    if (detail::isMethod(request.method, "GET")) return handleGet(request);
    if (detail::isMethod(request.method, "DELETE")) return handleDelete(request);
    // The Allow header lists the three methods this transport handles.
    return HTTPResponse::error(405, MCPError::invalidRequest("Method Not Allowed"), sessionID_,
                               {{std::string(HTTPHeaderName::allow), "GET, POST, DELETE"}});
}

HTTPResponse StatefulHTTPServerTransport::errorResponse(int statusCode, MCPError error) const {
    return HTTPResponse::error(statusCode, std::move(error), sessionID_);
}

HTTPResponse StatefulHTTPServerTransport::handlePost(HTTPRequest request) {
    // The result is either a ready refusal, returned as it is, or the classified message kind.
    auto posted = detail::readPostedMessage(request, sessionID_);
    if (auto* refused = std::get_if<HTTPResponse>(&posted)) return std::move(*refused);
    auto kind = std::move(std::get<JSONRPCMessageKind>(posted));

    // Validation runs after classification because the context must say whether this is
    // initialize. The protocol-version validator lets initialization requests through unchecked.
    auto refusal = detail::validate(*validationPipeline_, request,
                                    validationContext("POST", sessionID_, kind.isInitializeRequest()));
    if (refusal) return std::move(*refusal);

    // Client notifications and responses open no stream; they are acknowledged once the server has
    // them.
    if (kind.kind != JSONRPCMessageKind::Case::request) {
        // The cancelled request's stream is ended before the notification itself goes to the
        // server.
        if (kind.method == "notifications/cancelled") endCancelledRequestStream(*request.body);
        // Acknowledge only what the server will read.
        if (!incoming_.yield(std::move(*request.body))) {
            return detail::internalFailure(std::make_exception_ptr(MCPError::connectionClosed()), sessionID_);
        }
        HTTPResponse::Headers headers;
        if (sessionID_) headers.emplace(HTTPHeaderName::sessionID, *sessionID_);
        // The acknowledgement carries the session id once one exists.
        return HTTPResponse::accepted(std::move(headers));
    }

    if (!kind.isInitializeRequest()) {
        // For an ordinary request, the header version (or the latest) decides whether the stream
        // gets a priming event.
        auto version = headerVersion(request);
        return openRequestStream(std::move(kind.id), std::move(request), version);
    }

    // A second initialize on an established session is refused, and the existing session id is
    // kept.
    if (sessionID_) return errorResponse(400, MCPError::invalidRequest("Bad Request: Session already initialized"));
    auto id = sessionIDGenerator_->generateSessionID();
    // The id is checked before it is stored. A bad generator therefore gives 500 and leaves the
    // session uninitialized; that error response carries no session id.
    if (!isValidSessionID(id)) {
        logger_.error("Generated session ID contains invalid characters");
        return HTTPResponse::error(500, MCPError::internalError("Internal error: Invalid session ID generated"));
    }
    sessionID_ = std::move(id);
    logger_.info("Session initialized", {{"sessionID", *sessionID_}});
    // For initialize, the priming decision follows the version in the body, then the header, then
    // the latest.
    auto version = initializeVersion(*request.body);
    if (!version) version = headerVersion(request);
    return openRequestStream(std::move(kind.id), std::move(request), *version);
}

HTTPResponse StatefulHTTPServerTransport::openRequestStream(std::string key, HTTPRequest request,
                                                            std::string_view protocolVersion) {
    // A fresh stream is made for every request. The map and the HTTP response hold the same
    // stream, so yields through the map reach this response.
    platform::AsyncStream<std::string> stream;
    // A stream still open under a reused key is finished, so its HTTP response ends.
    if (auto [slot, inserted] = requestStreams_.try_emplace(key, stream); !inserted) {
        // The earlier stream under the same key is finished before the new one takes its slot.
        slot->second.finish();
        slot->second = stream;
    }
    // The body goes to the server, which reads it as the message; the context keeps the rest.
    std::string body = std::move(*request.body);
    request.body.reset();
    // Clears the context and progress token left by an earlier request with the same key before
    // the new ones are recorded.
    forgetRequest(key);
    // A token already claimed by another open request is not taken over, so that token's progress
    // keeps going to the request that claimed it first.
    if (auto token = progressToken(body, true); token && !progressTokens_.contains(*token)) {
        progressTokens_.emplace(*token, key);
        requestProgressTokens_.emplace(key, std::move(*token));
    }
    // The stored request has no body; the body alone goes to the server as the message.
    httpRequestContexts_.insert_or_assign(key, std::make_shared<const HTTPRequest>(std::move(request)));
    // The priming event is written before the server gets the body, so it comes ahead of any
    // answer on the stream.
    sendPrimingEvent(key, stream, protocolVersion);
    if (!incoming_.yield(std::move(body))) {
        // The server stopped reading without terminating the transport: no answer can come.
        closeSSEStream(key);
        return detail::internalFailure(std::make_exception_ptr(MCPError::connectionClosed()), sessionID_);
    }
    // The HTTP response takes the stream; later events reach the client through the copy kept in
    // requestStreams_.
    return streamResponse(std::move(stream));
}

HTTPResponse StatefulHTTPServerTransport::streamResponse(platform::AsyncStream<std::string> stream) const {
    // These are the headers of an event stream; no-transform asks intermediaries not to alter the
    // events.
    HTTPResponse::Headers headers{
        {std::string(HTTPHeaderName::contentType), std::string(ContentType::sse)},
        {std::string(HTTPHeaderName::cacheControl), "no-cache, no-transform"},
        {std::string(HTTPHeaderName::connection), "keep-alive"},
    };
    if (sessionID_) headers.emplace(HTTPHeaderName::sessionID, *sessionID_);
    return HTTPResponse::stream(std::move(stream), std::move(headers));
}

HTTPResponse StatefulHTTPServerTransport::handleGet(const HTTPRequest& request) {
    auto refusal = detail::validate(*validationPipeline_, request, validationContext("GET", sessionID_, false));
    if (refusal) return std::move(*refusal);
    // A Last-Event-ID header means resumption. It skips the one-stream check because a resumption
    // replaces the stream it continues.
    if (auto lastEventID = request.header(HTTPHeaderName::lastEventID)) return handleResumeRequest(request, *lastEventID);
    if (standaloneStream_) {
        // Only a plain GET is refused while a GET stream is open.
        return errorResponse(409, MCPError::invalidRequest("Conflict: Only one SSE stream is allowed per session"));
    }
    platform::AsyncStream<std::string> stream;
    // The stream is stored before priming and release, so from now on sendStandalone writes to it
    // directly.
    standaloneStream_ = stream;
    sendPrimingEvent(standaloneStreamID, stream, headerVersion(request), true);
    // Queued messages follow the priming event, oldest first.
    releaseWaitingStandalone();
    return streamResponse(std::move(stream));
}

HTTPResponse StatefulHTTPServerTransport::handleResumeRequest(const HTTPRequest& request, std::string_view lastEventID) {
    auto replay = replayEventsAfter(lastEventID);
    // An id that is unknown, malformed or already evicted from the store gets 400.
    if (!replay) return errorResponse(400, MCPError::invalidRequest("Invalid Last-Event-ID"));
    auto& [resumed, events] = *replay;

    platform::AsyncStream<std::string> stream;
    // Replayed events keep their original ids, so the client's Last-Event-ID moves on exactly as
    // it would have on the first delivery.
    for (const auto* event : events) stream.yield(SSEEvent::message(*event->message, event->eventID).formatted());
    // The resumed stream takes the place of the one it continues, which is finished so its HTTP
    // response ends.
    if (resumed.standalone) {
        // The previous GET stream, if any, is finished before it is replaced.
        if (standaloneStream_) standaloneStream_->finish();
        standaloneStream_ = stream;
        // The replay has brought whatever was waiting.
        waitingStandalone_.clear();
        waitingStandaloneBytes_ = 0;
    } else if (repliesAnswered(events)) {
        // The request has its answer: the resumed stream ends with it, and the client's listener
        // is free for the server's own stream again.
        stream.finish();
        // This path stores no priming event and leaves any open stream under the key as it is.
        return streamResponse(std::move(stream));
    } else {
        // The resumed request stream takes the key's slot, finishing any stream still there.
        auto [slot, inserted] = requestStreams_.try_emplace(resumed.id, stream);
        if (!inserted) {
            slot->second.finish();
            slot->second = stream;
        }
    }
    // A new priming event is stored and written after the replay, giving the client a fresh point
    // to resume from.
    sendPrimingEvent(resumed.id, stream, headerVersion(request), resumed.standalone);
    return streamResponse(std::move(stream));
}

HTTPResponse StatefulHTTPServerTransport::handleDelete(const HTTPRequest& request) {
    auto refusal = detail::validate(*validationPipeline_, request, validationContext("DELETE", sessionID_, false));
    if (refusal) return std::move(*refusal);
    // The session id is not cleared by terminate, so the 200 still carries it.
    terminate();
    HTTPResponse::Headers headers;
    if (sessionID_) headers.emplace(HTTPHeaderName::sessionID, *sessionID_);
    return HTTPResponse::ok(std::move(headers));
}

void StatefulHTTPServerTransport::closeSSEStream(std::string_view requestID) {
    std::string key(requestID);
    // An unknown key only skips this part; forgetRequest still runs below.
    if (auto found = requestStreams_.find(key); found != requestStreams_.end()) {
        found->second.finish();
        requestStreams_.erase(found);
    }
    forgetRequest(key);
}

void StatefulHTTPServerTransport::endCancelledRequestStream(std::string_view notification) {
    // A cancelled request gets no answer, so nothing else would ever end its stream: the client's
    // connection would stay taken, and the stream kept, for the rest of the session.
    try {
        auto json = platform::json::parse(notification);
        const auto* params = json.get_object().if_contains("params");
        const auto* id = params && params->is_object() ? params->get_object().if_contains("requestId") : nullptr;
        if (!id) return;
        // The key is the id's description text, the same form used when the request's stream was
        // opened and when sendResponse routes.
        auto key = ID::fromJSON(*id).description();
        // Only an open stream is closed. When none is open, the request's context and token are
        // left as they are.
        if (requestStreams_.contains(key)) closeSSEStream(key);
    } catch (...) {
        // Not a cancellation this transport can place; the server reads it as it is.
    }
}

void StatefulHTTPServerTransport::forgetRequest(const std::string& key) {
    httpRequestContexts_.erase(key);
    // Both token maps are erased together, so each stays the inverse of the other.
    if (auto found = requestProgressTokens_.find(key); found != requestProgressTokens_.end()) {
        progressTokens_.erase(found->second);
        requestProgressTokens_.erase(found);
    }
}

asio::awaitable<std::shared_ptr<const HTTPRequest>> StatefulHTTPServerTransport::httpRequestContext(ID id) {
    // Gives nullptr once the request has been answered or its stream closed, since both of those
    // forget the context.
    auto found = httpRequestContexts_.find(id.description());
    if (found == httpRequestContexts_.end()) co_return nullptr;
    co_return found->second;
}

// MARK: Events

std::string StatefulHTTPServerTransport::storeEvent(std::string_view streamID, std::optional<std::string> message,
                                                    bool standalone) {
    // The counter is incremented before use, so the first id ends in "_1". Stream key "7" with the
    // counter at 41 gives "7_42".
    ++eventCounter_;
    std::string eventID;
    auto number = std::to_string(eventCounter_);
    eventID.reserve(streamID.size() + 1 + number.size());
    eventID.append(streamID).append("_").append(number);
    storedEvents_.push_back(
        StoredEvent{eventID, std::move(message), static_cast<std::uint32_t>(streamID.size()), standalone});
    storedEventBytes_ += storedEvents_.back().bytes();
    // Evicting from the front keeps the stored numbers contiguous for findEvent. An event that
    // alone exceeds the bound is itself dropped, and its returned id then finds nothing.
    while (storedEventBytes_ > maxEventStoreBytes && !storedEvents_.empty()) {
        logger_.debug("Event store full, oldest event dropped", {{"eventID", storedEvents_.front().eventID}});
        storedEventBytes_ -= storedEvents_.front().bytes();
        storedEvents_.pop_front();
    }
    return eventID;
}

void StatefulHTTPServerTransport::sendPrimingEvent(std::string_view streamID,
                                                   const platform::AsyncStream<std::string>& stream,
                                                   std::string_view protocolVersion, bool standalone) {
    // The comparison is on strings. A version that sorts before kFirstPrimedVersion gets no
    // priming event, and nothing is stored for it.
    if (protocolVersion < kFirstPrimedVersion) return;
    auto eventID = storeEvent(streamID, std::nullopt, standalone);
    // The priming event has an id, a retry line when retryInterval_ is set, and empty data, giving
    // the client a resume point before any message arrives.
    stream.yield(SSEEvent{std::move(eventID), std::nullopt, std::string(), retryInterval_}.formatted());
}

asio::awaitable<void> StatefulHTTPServerTransport::send(std::string data) {
    if (terminated_) throw MCPError::connectionClosed();
    auto kind = JSONRPCMessageKind::classify(data);
    // Unclassifiable text is neither stored nor written; it only produces a warning.
    if (!kind) {
        logger_.warning("Could not classify outgoing message for routing");
        co_return;
    }
    if (kind->kind == JSONRPCMessageKind::Case::response) {
        // The id comes from the classifier and keys the request's stream, just as sendResponse's
        // id description does.
        routeResponse(kind->id, std::move(data));
    } else {
        routeServerInitiatedMessage(std::move(data), kind->method);
    }
}

asio::awaitable<void> StatefulHTTPServerTransport::sendResponse(const ID& id, std::string data) {
    if (terminated_) throw MCPError::connectionClosed();
    routeResponse(id.description(), std::move(data));
    co_return;
}

void StatefulHTTPServerTransport::routeResponse(const std::string& key, std::string data) {
    auto open = requestStreams_.find(key);
    // The event is built from data before data is moved into the store.
    auto event = SSEEvent::message(data);
    event.id = storeEvent(key, std::move(data));
    if (open != requestStreams_.end()) {
        // The answer ends the request's stream: it is written, the stream is finished, and the map
        // entry is removed.
        open->second.yield(event.formatted());
        open->second.finish();
        requestStreams_.erase(open);
    } else {
        // With no open stream, the answer exists only in the store, where a resuming client can
        // reach it.
        logger_.debug("No active stream for request, message stored for replay", {{"requestID", key}});
    }
    // The request's context and progress token are forgotten whether or not its stream was open.
    forgetRequest(key);
}

std::optional<std::string> StatefulHTTPServerTransport::progressRequest(std::string_view notification) const {
    // Parsing is skipped when no open request has a progress token.
    if (progressTokens_.empty()) return std::nullopt;
    auto token = progressToken(notification, false);
    if (!token) return std::nullopt;
    auto found = progressTokens_.find(*token);
    if (found == progressTokens_.end()) return std::nullopt;
    return found->second;
}

void StatefulHTTPServerTransport::routeServerInitiatedMessage(std::string data, const std::string& method) {
    // On the GET stream the progress would race the answer on the request's own stream, and a
    // client stops listening for a request's progress once it has the answer.
    if (method == "notifications/progress") {
        // When the owning request's stream has already closed, the progress falls through to the
        // GET stream.
        if (auto key = progressRequest(data)) {
            if (auto open = requestStreams_.find(*key); open != requestStreams_.end()) {
                auto event = SSEEvent::message(data);
                event.id = storeEvent(*key, std::move(data));
                open->second.yield(event.formatted());
                return;
            }
        }
    }
    sendStandalone(std::move(data));
}

void StatefulHTTPServerTransport::sendStandalone(std::string data) {
    auto event = SSEEvent::message(data);
    // The event is stored under the GET stream id with the standalone flag, keeping it apart from
    // a request whose key reads the same.
    event.id = storeEvent(standaloneStreamID, std::move(data), true);
    if (standaloneStream_) {
        standaloneStream_->yield(event.formatted());
        return;
    }
    logger_.debug("No standalone GET stream connected, message kept for the next one");
    // Waiting text is the formatted event with its stored id, so a later GET delivers the same ids
    // that a resumption would.
    auto text = event.formatted();
    waitingStandaloneBytes_ += text.size();
    waitingStandalone_.push_back(std::move(text));
    // The oldest texts are dropped until the total fits. A single text over the bound is dropped
    // too, and it remains only in the store.
    while (waitingStandaloneBytes_ > maxWaitingStandaloneBytes && !waitingStandalone_.empty()) {
        logger_.warning("Too much waiting for the GET stream, oldest message dropped");
        waitingStandaloneBytes_ -= waitingStandalone_.front().size();
        waitingStandalone_.pop_front();
    }
}

void StatefulHTTPServerTransport::releaseWaitingStandalone() {
    // This needs standaloneStream_ already set, as handleGet does before calling it. The exchange
    // empties the queue before the yields.
    for (auto& text : std::exchange(waitingStandalone_, {})) standaloneStream_->yield(std::move(text));
    waitingStandaloneBytes_ = 0;
}

asio::awaitable<void> StatefulHTTPServerTransport::sendRelated(const ID& request, std::string data) {
    if (terminated_) throw MCPError::connectionClosed();
    auto key = request.description();
    // While the request's stream is open, the related message goes on it, ahead of the answer that
    // will end it.
    if (auto open = requestStreams_.find(key); open != requestStreams_.end()) {
        auto event = SSEEvent::message(data);
        event.id = storeEvent(key, std::move(data));
        open->second.yield(event.formatted());
        co_return;
    }
    // The request has its answer, or its client left: nothing listens on its stream any more.
    co_await send(std::move(data));
}

bool StatefulHTTPServerTransport::repliesAnswered(const std::vector<const StoredEvent*>& events) {
    // A request's answer is the last event of its stream.
    if (events.empty()) return false;
    // message is read unchecked because replayEventsAfter passes only events that carry one.
    auto kind = JSONRPCMessageKind::classify(*events.back()->message);
    return kind && kind->kind == JSONRPCMessageKind::Case::response;
}

std::optional<std::size_t> StatefulHTTPServerTransport::findEvent(std::string_view eventID) const {
    // The number after the last "_" places the event: numbers rise by one through the store.
    if (storedEvents_.empty()) return std::nullopt;
    // The last "_" is used because a request key may itself contain "_".
    auto numberOf = [](std::string_view id) -> std::optional<std::int64_t> {
        auto separator = id.rfind('_');
        if (separator == std::string_view::npos) return std::nullopt;
        auto digits = id.substr(separator + 1);
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // Trailing characters refuse the id, so "x_12a" gives nothing.
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return number;
    };
    auto wanted = numberOf(eventID);
    auto first = numberOf(storedEvents_.front().eventID);
    if (!wanted || !first || *wanted < *first) return std::nullopt;
    // With the front numbered 5 and "k_8" wanted, the offset is 3 and storedEvents_[3] is checked.
    auto offset = static_cast<std::uint64_t>(*wanted - *first);
    if (offset >= storedEvents_.size()) return std::nullopt;
    auto place = static_cast<std::size_t>(offset);
    // The full id must match, so the right number with another stream's prefix is refused.
    if (storedEvents_[place].eventID != eventID) return std::nullopt;
    return place;
}

std::optional<std::pair<StatefulHTTPServerTransport::StreamRef, std::vector<const StatefulHTTPServerTransport::StoredEvent*>>>
StatefulHTTPServerTransport::replayEventsAfter(std::string_view lastEventID) const {
    auto place = findEvent(lastEventID);
    if (!place) return std::nullopt;
    auto start = storedEvents_.begin() + static_cast<std::ptrdiff_t>(*place);
    auto streamID = start->streamID();
    std::vector<const StoredEvent*> events;
    for (auto it = std::next(start); it != storedEvents_.end(); ++it) {
        // Priming events, which have no message, are skipped. Both the stream text and the
        // standalone flag must match the starting event.
        if (it->message && it->standalone == start->standalone && it->streamID() == streamID) events.push_back(&*it);
    }
    // An empty event list is still a valid resumption: the stream reopens with nothing replayed.
    return std::pair{StreamRef{std::string(streamID), start->standalone}, std::move(events)};
}

}  // namespace mcp
