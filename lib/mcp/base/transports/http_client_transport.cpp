#include "mcp/base/transports/http_client_transport.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <boost/asio/this_coro.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "eventsource/async_server_sent_events_sequence.hpp"
#include "mcp/base/transports/detail/failure_text.hpp"
#include "logging/no_op_log_handler.hpp"
#include "mcp/base/transports/http_server/content_type.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/describe.hpp"
#include "platform/http/http_error.hpp"
#include "platform/json/write.hpp"
#include "platform/text.hpp"

namespace mcp {

namespace asio = boost::asio;
using platform::http::Request;
using platform::http::Response;
using platform::http::ResponseBody;

namespace {

// Durations from settings or from the server: NaN and negatives wait nothing, and nothing waits
// longer than a day, so the conversion to a chrono duration can never overflow.
constexpr double longestWaitSeconds = 24 * 60 * 60;

std::chrono::steady_clock::duration clampedSeconds(double seconds) {
    if (!(seconds > 0)) return std::chrono::steady_clock::duration::zero();
    seconds = std::min(seconds, longestWaitSeconds);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

std::chrono::steady_clock::duration clampedMilliseconds(std::int64_t milliseconds) {
    return clampedSeconds(static_cast<double>(milliseconds) / 1000.0);
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (platform::equalsIgnoringCase(text.substr(i, part.size()), part)) return true;
    }
    return false;
}

// The connection ended under the stream: not the idle limit, which ends a call the server is
// silent on, nor a cancellation.
bool isConnectionCut(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::http::HttpError& e) {
        return e.kind == platform::http::HttpError::Kind::networkConnectionLost;
    } catch (...) {
        return false;
    }
}

// The server could not be reached, or dropped the connection: a resumption, or an answer to the
// server, may fare better after the pause, as when the server is restarting.
bool isUnreachable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::http::HttpError& e) {
        return e.kind == platform::http::HttpError::Kind::networkConnectionLost ||
               e.kind == platform::http::HttpError::Kind::cannotConnectToHost;
    } catch (...) {
        return false;
    }
}

// Tries in a row that may fail to reach the server before the send they serve fails: resumptions
// of one reply stream, or sends of one answer to the server.
constexpr int maxUnreachableTries = 10;

// Whether to try again after `failure`, counting it in `failedInARow`.
bool mayTryAgain(const std::exception_ptr& failure, int& failedInARow) {
    return isUnreachable(failure) && !platform::isCancelled() && ++failedInARow < maxUnreachableTries;
}

// An event id is sent back in a header to resume its stream: a longer one is not kept.
constexpr std::size_t maxEventIDBytes = 1024;

// Waits until `wake` is resumed, or at most `limit`; the limit ends early when the waiting task
// is cancelled. Gives what `wake` was resumed with, false when the limit passed first.
asio::awaitable<bool> waitAtMost(platform::OneShot<bool> wake, std::chrono::steady_clock::duration limit) {
    auto executor = co_await asio::this_coro::executor;
    auto timer = platform::spawnDetached(
        executor, [](platform::OneShot<bool> wake, std::chrono::steady_clock::duration limit) -> asio::awaitable<void> {
            try {
                co_await platform::sleepFor(limit);
            } catch (...) {
            }
            wake.resume(false);
        }(wake, limit));
    bool woken = false;
    {
        platform::CancellationHandler onCancel([timer] { timer.cancel(); });
        if (platform::isCancelled()) timer.cancel();
        woken = co_await wake.wait();
    }
    timer.cancel();
    co_await timer.value();
    co_return woken;
}

const char* truth(bool value) {
    return value ? "true" : "false";
}

bool isRequest(const boost::json::value& json) {
    const auto* object = json.if_object();
    return object && object->contains("id") && object->contains("method");
}

bool isResponseObject(const boost::json::value& json) {
    const auto* object = json.if_object();
    return object && object->contains("id") && (object->contains("result") || object->contains("error"));
}

/// A response, or the array of responses that answers a batch.
bool isResponse(const boost::json::value& json) {
    if (const auto* array = json.if_array()) {
        return !array->empty() && std::all_of(array->begin(), array->end(), isResponseObject);
    }
    return isResponseObject(json);
}

bool isResponse(std::string_view data) {
    boost::system::error_code ec;
    auto json = boost::json::parse(data, ec);
    return !ec && isResponse(json);
}

/// What the transport needs to know of a message it sends, read in one pass.
struct Outgoing {
    /// A request, or a batch holding one: something that waits for an answer.
    bool awaitsAnswer = false;
    /// A response to the server's request (or an array of them): the server waits for it.
    bool answersServer = false;
    /// The id of a single request as JSON text, which keys its reply stream.
    std::optional<std::string> requestKey;
    /// The request id a "notifications/cancelled" names, as JSON text.
    std::optional<std::string> cancelledKey;
};

std::optional<std::string> cancelledKey(const boost::json::object& object) {
    const auto* method = object.if_contains("method");
    if (!method || !method->is_string() || method->get_string() != "notifications/cancelled") return std::nullopt;
    const auto* params = object.if_contains("params");
    const auto* id = params && params->is_object() ? params->get_object().if_contains("requestId") : nullptr;
    if (!id) return std::nullopt;
    return platform::json::write(*id);
}

Outgoing readOutgoing(std::string_view message) {
    Outgoing outgoing;
    boost::system::error_code ec;
    auto json = boost::json::parse(message, ec);
    if (ec) return outgoing;
    outgoing.answersServer = isResponse(json);
    if (const auto* array = json.if_array()) {
        outgoing.awaitsAnswer =
            std::any_of(array->begin(), array->end(), [](const auto& element) { return isRequest(element); });
        return outgoing;
    }
    if (isRequest(json)) {
        outgoing.awaitsAnswer = true;
        outgoing.requestKey = platform::json::write(json.get_object().at("id"));
    } else if (const auto* object = json.if_object()) {
        outgoing.cancelledKey = cancelledKey(*object);
    }
    return outgoing;
}

bool isBatch(std::string_view message) {
    auto first = message.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && message[first] == '[';
}

// "Bad request", with what the server said of it, when it said something in a JSON-RPC error.
std::string badRequestText(std::string_view body, bool batch) {
    std::string text = "Bad request";
    boost::system::error_code ec;
    auto json = boost::json::parse(body, ec);
    const auto* object = ec ? nullptr : json.if_object();
    const auto* error = object ? object->if_contains("error") : nullptr;
    const auto* message = error && error->is_object() ? error->get_object().if_contains("message") : nullptr;
    if (message && message->is_string()) text += ": " + std::string(message->get_string());
    // The Streamable HTTP servers this transport meets take one message per POST.
    if (batch) text += " (a batch was sent; this server takes one message per request)";
    return text;
}

}  // namespace

std::shared_ptr<HTTPClientTransport> HTTPClientTransport::create(asio::any_io_executor executor, boost::urls::url endpoint,
                                                                 Options options) {
    return std::shared_ptr<HTTPClientTransport>(
        new HTTPClientTransport(std::move(executor), std::move(endpoint), std::move(options)));
}

std::shared_ptr<HTTPClientTransport> HTTPClientTransport::create(asio::any_io_executor executor, boost::urls::url endpoint) {
    return create(std::move(executor), std::move(endpoint), Options());
}

HTTPClientTransport::HTTPClientTransport(asio::any_io_executor executor, boost::urls::url endpoint, Options options)
    : executor_(std::move(executor)),
      endpoint_(std::move(endpoint)),
      session_(std::make_unique<platform::http::Client>(executor_, std::move(options.clientOptions))),
      protocolVersion_(std::move(options.protocolVersion)),
      streaming_(options.streaming),
      logger_(options.logger ? std::move(*options.logger)
                             : logging::Logger("mcp.transport.http.client", logging::NoOpLogHandler())),
      sseInitializationTimeout_(options.sseInitializationTimeout),
      idleTimeout_(options.idleTimeout),
      requestModifier_(std::move(options.requestModifier)),
      authorizer_(std::move(options.authorizer)) {}

asio::awaitable<void> HTTPClientTransport::setProtocolVersion(std::string version) {
    protocolVersion_ = std::move(version);
    endHandshakeWait();
    co_return;
}

asio::awaitable<void> HTTPClientTransport::connect() {
    if (connected_) co_return;
    if (disconnected_) throw MCPError::internalError("Transport was disconnected");
    connected_ = true;
    signalArmed_ = true;
    signalPending_ = true;
    if (streaming_) streamingTask_ = platform::spawnDetached(executor_, startListeningForServerEvents(shared_from_this()));
    logger_.debug("HTTP transport connected");
}

asio::awaitable<void> HTTPClientTransport::disconnect() {
    if (!connected_) co_return;
    connected_ = false;
    disconnected_ = true;
    if (streamingTask_) {
        streamingTask_->cancel();
        streamingTask_.reset();
    }
    session_->invalidateAndCancel();
    for (auto& wait : replyWaits_) interrupt(wait);
    messages_.finish();
    completeInitialSessionIDSignal();
    signalArmed_ = false;
    logger_.debug("HTTP clienttransport disconnected");
}

bool HTTPClientTransport::expireSession(const std::optional<std::string>& sent) {
    if (!sent) return false;
    // No stream of that session can bring an answer any more: every call still waiting in it
    // fails now, whichever request learnt of the end.
    for (auto& wait : replyWaits_) {
        if (wait.session != sent || wait.expired) continue;
        wait.expired = true;
        interrupt(wait);
    }
    // A newer session, opened while this request was out, is not the one that ended.
    if (sessionID_ != sent) return true;
    logger_.warning("Session has expired");
    sessionID_.reset();
    sessionEnded_ = true;
    return true;
}

void HTTPClientTransport::interrupt(ReplyWait& wait) {
    if (wait.body) wait.body->cancel();
    if (wait.pause) wait.pause->resume(true);
}

void HTTPClientTransport::completeInitialSessionIDSignal() {
    signalPending_ = false;
    for (auto& waiter : std::exchange(signalWaiters_, {})) waiter.resume(true);
}

void HTTPClientTransport::triggerInitialSessionIDSignal() {
    if (signalPending_) {
        completeInitialSessionIDSignal();
        logger_.debug("✓ Initial session ID signal triggered for SSE task");
    } else {
        logger_.debug("✗ No continuation to trigger - signal already consumed or SSE task not waiting");
    }
}

std::optional<std::string> HTTPClientTransport::jsonRPCOperationKey(std::string_view message) {
    boost::system::error_code ec;
    auto json = boost::json::parse(message, ec);
    if (ec || !json.is_object()) return std::nullopt;
    auto* method = json.as_object().if_contains("method");
    if (!method || !method->is_string()) return std::nullopt;
    std::string_view text = method->as_string();
    constexpr std::string_view whitespace = " \t\n\r\v\f";
    auto first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) return std::nullopt;
    auto last = text.find_last_not_of(whitespace);
    return std::string(text.substr(first, last - first + 1));
}

MCPError HTTPClientTransport::mapAuthenticationChallengeError(const HTTPAuthenticationChallengeError& challenge) {
    switch (challenge.statusCode()) {
        case 401: return MCPError::internalError("Authentication required");
        case 403: return MCPError::internalError("Access forbidden");
        default: return MCPError::internalError("HTTP authorization error: " + std::to_string(challenge.statusCode()));
    }
}

asio::awaitable<void> HTTPClientTransport::prepareAuthorization() {
    if (!authorizer_) co_return;
    try {
        authorizer_->validateEndpointSecurity(endpoint_);
    } catch (...) {
        throw MCPError::internalError("Authorization flow failed: " + platform::describe(std::current_exception()));
    }
    try {
        co_await authorizer_->prepareAuthorization(endpoint_, *session_);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (...) {
        // The request goes out with whatever credentials there are.
    }
}

Request HTTPClientTransport::finishRequest(Request request) {
    if (authorizer_) {
        if (auto header = authorizer_->authorizationHeader(endpoint_))
            request.headers.set(HTTPHeaderName::authorization, *header);
    }
    if (requestModifier_) request = requestModifier_(std::move(request));
    return request;
}

Request HTTPClientTransport::buildPost(const std::string& data) {
    Request request;
    request.method = "POST";
    request.url = endpoint_;
    request.timeout = idleTimeout_;
    request.followRedirects = false;
    request.headers.add(HTTPHeaderName::accept, "application/json, text/event-stream");
    request.headers.add(HTTPHeaderName::contentType, "application/json");
    request.body = data;
    if (protocolVersion_) request.headers.add(HTTPHeaderName::protocolVersion, *protocolVersion_);
    if (sessionID_) request.headers.add(HTTPHeaderName::sessionID, *sessionID_);
    return finishRequest(std::move(request));
}

asio::awaitable<void> HTTPClientTransport::send(std::string data) {
    if (!connected_) throw MCPError::internalError("Transport not connected");
    auto outgoing = readOutgoing(data);
    if (outgoing.cancelledKey) abandonReply(*outgoing.cancelledKey);
    const auto operationKey = jsonRPCOperationKey(data);
    const bool handshake = operationKey == "initialize";
    // Without its session the server would refuse the message as coming before "initialize";
    // the caller learns what happened instead.
    if (sessionEnded_ && !handshake) throw MCPError::internalError("Session expired");
    if (handshake) sessionEnded_ = false;
    // The first GET waits for the version this handshake settles, so it never goes out with
    // another one.
    if (handshake && !sessionID_) awaitingNegotiatedVersion_ = true;
    std::exception_ptr failure;
    try {
        if (outgoing.answersServer) {
            co_await sendAnswer(std::move(data));
        } else {
            co_await sendPost(std::move(data), operationKey, outgoing.awaitsAnswer, std::move(outgoing.requestKey));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && handshake) endHandshakeWait();
    if (failure) std::rethrow_exception(failure);
}

void HTTPClientTransport::endHandshakeWait() {
    if (!awaitingNegotiatedVersion_) return;
    awaitingNegotiatedVersion_ = false;
    if (sessionID_) triggerInitialSessionIDSignal();
}

void HTTPClientTransport::abandonReply(const std::string& key) {
    // Nobody waits for this answer any more: its connection is let go at once, and its stream is
    // never resumed.
    for (auto& wait : replyWaits_) {
        if (wait.key != key || wait.abandoned) continue;
        wait.abandoned = true;
        interrupt(wait);
    }
}

asio::awaitable<void> HTTPClientTransport::sendPost(std::string data, std::optional<std::string> operationKey,
                                                   bool answered, std::optional<std::string> replyKey) {
    co_await prepareAuthorization();
    int attempt = 0;
    for (;;) {
        auto sentSession = sessionID_;
        auto request = buildPost(data);
        std::optional<HTTPAuthenticationChallengeError> challenge;
        try {
            auto response = co_await session_->send(std::move(request));
            if (response.status == 400) {
                auto body = co_await response.body.readAll(64 * 1024);
                throw MCPError::internalError(badRequestText(body, isBatch(data)));
            }
            co_await processResponse(std::move(response), answered, replyKey, std::move(sentSession));
            co_return;
        } catch (const HTTPAuthenticationChallengeError& e) {
            challenge = e;
        }
        if (!authorizer_) throw mapAuthenticationChallengeError(*challenge);
        bool handled = false;
        std::exception_ptr flowFailure;
        try {
            handled = co_await authorizer_->handleChallenge(challenge->statusCode(), challenge->headers(), endpoint_,
                                                            operationKey, *session_);
        } catch (...) {
            flowFailure = std::current_exception();
        }
        if (flowFailure) throw MCPError::internalError("Authorization flow failed: " + platform::describe(flowFailure));
        if (!handled || attempt + 1 >= authorizer_->maxAuthorizationAttempts())
            throw mapAuthenticationChallengeError(*challenge);
        ++attempt;
    }
}

asio::awaitable<void> HTTPClientTransport::sendAnswer(std::string data) {
    // Listed while it waits to go again, so that a disconnect or the end of its session ends the
    // pause. Without a key: the ids of the server's requests are not those of the client's.
    ReplyWait entry;
    entry.session = sessionID_;
    ListedWait wait(replyWaits_, std::move(entry));
    int unreachable = 0;
    for (;;) {
        std::exception_ptr failure;
        try {
            co_await sendPost(data, std::nullopt, false, std::nullopt);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // Sent again even when it may have reached the server before the connection was lost: the
        // server ignores an answer to a request it no longer waits for, while one that never came
        // would leave its request waiting for ever. One the server refused fails the send.
        if (!mayTryAgain(failure, unreachable)) std::rethrow_exception(failure);
        logger_.info("Answer to the server did not get through, sending it again",
                     {{"error", detail::failureText(failure)}, {"retryMs", std::to_string(retryInterval_)}});
        if (!co_await pauseBeforeRetry(*wait)) co_return;
    }
}

void HTTPClientTransport::storeSessionID(const Response& response) {
    auto value = response.headers.get(HTTPHeaderName::sessionID);
    if (!value) return;
    bool first = !sessionID_;
    sessionID_ = *value;
    if (first && !awaitingNegotiatedVersion_) triggerInitialSessionIDSignal();
    logger_.debug("Session ID received", {{"sessionID", *value}});
}

asio::awaitable<void> HTTPClientTransport::processResponse(Response response, bool awaitsAnswer,
                                                          std::optional<std::string> replyKey,
                                                          std::optional<std::string> sentSession) {
    auto contentType = response.headers.get(HTTPHeaderName::contentType).value_or("");
    // A session id the reply brings is the one the request ran in.
    if (auto brought = response.headers.get(HTTPHeaderName::sessionID)) sentSession = *brought;
    storeSessionID(response);
    processHTTPResponse(response, contentType, sentSession);
    // Media types are case-insensitive: "Text/Event-Stream" is still an event stream.
    if (containsIgnoringCase(contentType, ContentType::sse)) {
        logger_.trace("Received SSE response, processing in streaming task");
        // Kept until the answer has come or the send fails, so that the end of the session or a
        // cancellation of the request finds it.
        ReplyWait entry;
        entry.key = replyKey;
        entry.session = sentSession;
        ListedWait wait(replyWaits_, std::move(entry));
        auto outcome = co_await readReplyStream(response.body, *wait);
        const bool unanswered = !outcome.deliveredResponse && !outcome.abandoned;
        if (!outcome.hadData && streaming_) {
            logger_.debug("POST SSE stream closed without data, triggering GET reconnection");
            if (activeGETSessionTask_) activeGETSessionTask_->cancel();
        }
        // Each reply stream is resumed by its own send, with its own last event id, so that any
        // number of them cut at once are all answered.
        if (awaitsAnswer && unanswered) co_await resumeReply(outcome.lastEventID, *wait);
    } else if (containsIgnoringCase(contentType, ContentType::json)) {
        auto body = co_await response.body.readAll();
        logger_.trace("Received JSON response", {{"size", std::to_string(body.size())}});
        messages_.yield(std::move(body));
    } else if (response.status == 202) {
        // Accepted: a notification or response needs no reply, and a request's comes on a stream.
        logger_.debug("Accepted without a reply");
    } else {
        logger_.warning("Unexpected content type: " + contentType);
        // Nothing in this reply can be read, and no other reply will answer the request.
        if (awaitsAnswer) {
            throw MCPError::internalError("Unexpected content type: " + (contentType.empty() ? "none" : contentType));
        }
    }
}

void HTTPClientTransport::processHTTPResponse(const Response& response, const std::string& contentType,
                                              const std::optional<std::string>& sentSession) {
    const int status = response.status;
    if (status >= 200 && status <= 299) return;
    switch (status) {
        case 400: throw MCPError::internalError("Bad request");
        case 401:
        case 403: throw HTTPAuthenticationChallengeError(status, response.headers);
        case 404:
            if (expireSession(sentSession)) throw MCPError::internalError("Session expired");
            throw MCPError::internalError("Endpoint not found");
        case 405:
            if (streaming_) {
                if (streamingTask_) streamingTask_->cancel();
                throw MCPError::internalError("Server does not support streaming");
            }
            throw MCPError::internalError("Method not allowed");
        case 408: throw MCPError::internalError("Request timeout");
        case 429: throw MCPError::internalError("Too many requests");
        default: break;
    }
    if (status >= 500 && status <= 599) throw MCPError::internalError("Server error: " + std::to_string(status));
    throw MCPError::internalError("Unexpected HTTP response: " + std::to_string(status) + " (" + contentType + ")");
}

asio::awaitable<HTTPClientTransport::StreamOutcome> HTTPClientTransport::readReplyStream(ResponseBody body,
                                                                                         ReplyWait& wait) {
    // Known while it is read, so that a cancellation of its request or the end of its session can
    // let it go.
    wait.body = body;
    std::exception_ptr failure;
    StreamOutcome outcome;
    try {
        outcome = co_await processSSE(body, StreamKind::reply, &wait);
    } catch (...) {
        failure = std::current_exception();
    }
    wait.body.reset();
    if (wait.expired && !outcome.deliveredResponse) throw MCPError::internalError("Session expired");
    if (wait.abandoned) outcome.abandoned = true;
    if (failure) std::rethrow_exception(failure);
    co_return outcome;
}

void HTTPClientTransport::requireSession(const ReplyWait& wait) const {
    // The session ended, or another one was opened since: the server holds nothing of it any more.
    if (wait.expired || sessionID_ != wait.session) throw MCPError::internalError("Session expired");
}

asio::awaitable<bool> HTTPClientTransport::pauseBeforeRetry(ReplyWait& wait) {
    platform::OneShot<bool> pause;
    wait.pause = pause;
    co_await waitAtMost(pause, clampedMilliseconds(retryInterval_));
    wait.pause.reset();
    platform::checkCancellation();
    if (wait.abandoned) co_return false;
    if (!connected_) throw platform::CancellationError();
    requireSession(wait);
    co_return true;
}

asio::awaitable<void> HTTPClientTransport::resumeReply(std::optional<std::string> lastEventID, ReplyWait& wait) {
    // Each resumption starts after the last event the one before brought; one that brings nothing
    // new ends the wait, and so does the tenth in a row that cannot reach the server.
    int unreachable = 0;
    while (lastEventID) {
        requireSession(wait);
        logger_.debug("Reply stream ended before its response, resuming after a pause",
                      {{"lastEventID", *lastEventID}, {"retryMs", std::to_string(retryInterval_)}});
        if (!co_await pauseBeforeRetry(wait)) co_return;
        auto [outcome, failure] = co_await tryResumeReply(*lastEventID, wait);
        if (wait.abandoned) co_return;
        if (wait.expired && !outcome.deliveredResponse) throw MCPError::internalError("Session expired");
        if (failure) {
            if (!mayTryAgain(failure, unreachable)) std::rethrow_exception(failure);
            logger_.info("Resuming a reply stream failed, trying again",
                         {{"lastEventID", *lastEventID}, {"error", detail::failureText(failure)}});
            continue;
        }
        if (outcome.deliveredResponse) co_return;
        if (!outcome.lastEventID || outcome.lastEventID == lastEventID) break;
        lastEventID = std::move(outcome.lastEventID);
        unreachable = 0;
    }
    throw MCPError::internalError("The server ended the response stream before the response");
}

asio::awaitable<std::pair<HTTPClientTransport::StreamOutcome, std::exception_ptr>> HTTPClientTransport::tryResumeReply(
    const std::string& lastEventID, ReplyWait& wait) {
    try {
        auto outcome = co_await resumeReplyOnce(lastEventID, wait);
        co_return std::pair{std::move(outcome), std::exception_ptr()};
    } catch (...) {
        co_return std::pair{StreamOutcome(), std::current_exception()};
    }
}

asio::awaitable<HTTPClientTransport::StreamOutcome> HTTPClientTransport::resumeReplyOnce(const std::string& lastEventID,
                                                                                         ReplyWait& wait) {
    co_await prepareAuthorization();
    auto request = buildGet(lastEventID);
    logger_.info("→ Resuming SSE stream with Last-Event-ID", {{"lastEventID", lastEventID}});
    auto response = co_await session_->send(std::move(request));
    if (response.status == 404 && expireSession(wait.session)) throw MCPError::internalError("Session expired");
    if (response.status != 200 || wait.abandoned || wait.expired) {
        response.body.cancel();
        throw MCPError::internalError("HTTP error: " + std::to_string(response.status));
    }
    auto outcome = co_await readReplyStream(response.body, wait);
    co_return outcome;
}

Request HTTPClientTransport::buildGet(const std::optional<std::string>& lastEventID) {
    Request request;
    request.method = "GET";
    request.url = endpoint_;
    request.timeout = idleTimeout_;
    request.followRedirects = false;
    request.headers.add(HTTPHeaderName::accept, "text/event-stream");
    request.headers.add(HTTPHeaderName::cacheControl, "no-cache");
    if (protocolVersion_) request.headers.add(HTTPHeaderName::protocolVersion, *protocolVersion_);
    if (sessionID_) request.headers.add(HTTPHeaderName::sessionID, *sessionID_);
    if (lastEventID) request.headers.add(HTTPHeaderName::lastEventID, *lastEventID);
    return finishRequest(std::move(request));
}

asio::awaitable<HTTPClientTransport::StreamOutcome> HTTPClientTransport::processSSE(ResponseBody body,
                                                                                    StreamKind kind,
                                                                                    const ReplyWait* wait) {
    logger_.debug("📥 Starting SSE event processing");
    auto events = eventsource::events(std::move(body)).makeAsyncIterator();
    std::int64_t count = 0;
    StreamOutcome outcome;
    std::exception_ptr failure;
    try {
        for (;;) {
            auto event = co_await events.next();
            if (!event) break;
            ++count;
            if (platform::isCancelled()) {
                logger_.debug("⏹️ SSE processing cancelled", {{"eventsProcessed", std::to_string(count)}});
                break;
            }
            takeEvent(std::move(*event), kind, outcome);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A stream whose request was cancelled is never resumed: its answer will not come.
    const bool abandoned = wait && (wait->abandoned || wait->expired);
    settleStream(kind, outcome, abandoned, failure);
    if (failure) std::rethrow_exception(failure);
    logger_.debug("✓ SSE event stream completed",
                  {{"eventsProcessed", std::to_string(count)}, {"hadData", truth(outcome.hadData)}});
    co_return outcome;
}

void HTTPClientTransport::takeEvent(eventsource::Event event, StreamKind kind, StreamOutcome& outcome) {
    logger_.trace("SSE event received", {{"type", event.event.value_or("message")}, {"id", event.id.value_or("none")}});
    if (event.id && event.id->size() > maxEventIDBytes) {
        logger_.debug("Event ID too long to keep for resuming", {{"bytes", std::to_string(event.id->size())}});
    } else if (event.id && !event.id->empty()) {
        outcome.lastEventID = *event.id;
        if (kind == StreamKind::standalone) lastEventID_ = *event.id;
        logger_.debug("Stored event ID for resumability", {{"eventID", *event.id}});
    }
    if (event.retry) {
        retryInterval_ = *event.retry;
        logger_.debug("SSE retry interval updated", {{"retryMs", std::to_string(*event.retry)}});
    }
    if (!event.data.empty()) {
        if (kind != StreamKind::standalone && isResponse(event.data)) outcome.deliveredResponse = true;
        messages_.yield(std::move(event.data));
        outcome.hadData = true;
    }
}

void HTTPClientTransport::settleStream(StreamKind kind, const StreamOutcome& outcome, bool abandoned,
                                       std::exception_ptr& failure) {
    const auto& lastID = outcome.lastEventID;
    const bool unanswered = !outcome.deliveredResponse && lastID && !abandoned;
    // A reply stream cut before its response is resumed as one that ended: its events are kept
    // under their ids, and failing the call would lose an answer the server still holds.
    if (failure && kind == StreamKind::reply && unanswered && !platform::isCancelled() && isConnectionCut(failure)) {
        logger_.info("Reply stream cut before its response, resuming",
                     {{"lastEventID", *lastID}, {"error", detail::failureText(failure)}});
        failure = nullptr;
    }
}

asio::awaitable<void> HTTPClientTransport::startListeningForServerEvents(std::shared_ptr<HTTPClientTransport> self) {
    if (!self->connected_) co_return;
    if ((!self->sessionID_ || self->awaitingNegotiatedVersion_) && self->signalArmed_) {
        co_await self->waitForInitialSessionID();
    } else {
        self->logger_.debug("✓ Session ID already available, proceeding with SSE connection immediately");
    }
    self->logger_.debug("🔄 Starting SSE retry loop", {{"isConnected", truth(self->connected_)},
                                                       {"isCancelled", truth(platform::isCancelled())}});
    std::int64_t attempt = 0;
    while (self->connected_ && !platform::isCancelled()) {
        ++attempt;
        self->logger_.debug("🔄 SSE retry loop iteration",
                            {{"attempt", std::to_string(attempt)}, {"isFirstAttempt", truth(attempt == 1)}});
        std::exception_ptr failure;
        try {
            if (attempt > 1) {
                auto pause = self->retryInterval_;
                self->logger_.debug("⏳ Waiting before SSE reconnection", {{"retryMs", std::to_string(pause)}});
                co_await platform::sleepFor(clampedMilliseconds(pause));
                self->logger_.debug("✓ Wait complete, reconnecting now");
            }
            self->logger_.debug("📡 Calling connectToEventStream (attempt #" + std::to_string(attempt) + ")");
            co_await self->connectToEventStream();
            self->logger_.info("🔌 SSE stream closed gracefully, will reconnect",
                               {{"attempt", std::to_string(attempt)},
                                {"willRetryAfter", std::to_string(self->retryInterval_) + "ms"}});
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!platform::isCancelled()) {
                self->logger_.error("❌ SSE connection error (attempt #" + std::to_string(attempt) +
                                    "): " + detail::failureText(failure));
            } else {
                self->logger_.debug("⏹️ SSE task cancelled");
            }
        }
        bool cancelled = platform::isCancelled();
        self->logger_.debug("🔄 End of retry loop iteration",
                            {{"isConnected", truth(self->connected_)},
                             {"isCancelled", truth(cancelled)},
                             {"willContinue", truth(self->connected_ && !cancelled)}});
    }
    self->logger_.debug("⏹️ SSE retry loop exited", {{"isConnected", truth(self->connected_)},
                                                     {"isCancelled", truth(platform::isCancelled())},
                                                     {"totalAttempts", std::to_string(attempt)}});
}

asio::awaitable<void> HTTPClientTransport::waitForInitialSessionID() {
    const auto timeoutText = platform::describeDouble(sseInitializationTimeout_);
    logger_.debug("⏳ Waiting for session ID to be set (timeout: " + timeoutText + "s)...");
    const auto started = std::chrono::system_clock::now();
    bool signalled = !signalPending_;
    if (!signalled) {
        // Whichever comes first wins: the signal (true), or the time-out (false), which also ends
        // early when the listener is cancelled.
        platform::OneShot<bool> wake;
        signalWaiters_.push_back(wake);
        signalled = co_await waitAtMost(wake, clampedSeconds(sseInitializationTimeout_));
    }
    if (!signalled) {
        logger_.warning("⏱️ Timeout waiting for session ID (" + timeoutText + "s). SSE stream will proceed anyway.");
    }
    if (sessionID_) {
        auto elapsed = std::chrono::duration<double>(std::chrono::system_clock::now() - started).count();
        auto milliseconds = static_cast<std::int64_t>(elapsed * 1000.0);
        logger_.debug("✓ Session ID received after " + std::to_string(milliseconds) +
                      "ms, proceeding with SSE connection");
    }
}

asio::awaitable<void> HTTPClientTransport::connectToEventStream() {
    if (!connected_) {
        logger_.debug("⚠️ Skipping connectToEventStream - transport not connected");
        co_return;
    }
    co_await prepareAuthorization();
    logger_.debug("🔌 Preparing SSE connection request");
    const auto resuming = lastEventID_;
    if (resuming) {
        logger_.info("→ Resuming SSE stream with Last-Event-ID", {{"lastEventID", *resuming}});
    } else {
        logger_.info("→ Connecting to SSE stream (no last event ID to resume from)");
    }
    auto sentSession = sessionID_;
    auto request = buildGet(resuming);
    logger_.debug("Starting SSE connection");
    auto response = co_await session_->send(std::move(request));
    if (response.status == 404) expireSession(sentSession);
    if (response.status != 200) {
        // The refused reply is let go here, with its connection, not kept until the next attempt.
        response.body.cancel();
        if (response.status == 405 && streamingTask_) streamingTask_->cancel();
        throw MCPError::internalError("HTTP error: " + std::to_string(response.status));
    }
    storeSessionID(response);
    activeGETSessionTask_ = response.body;
    std::exception_ptr failure;
    try {
        co_await processSSE(response.body, StreamKind::standalone);
    } catch (...) {
        failure = std::current_exception();
    }
    activeGETSessionTask_.reset();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace mcp
