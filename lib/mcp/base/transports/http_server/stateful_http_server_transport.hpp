#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "logging/logger.hpp"
#include "mcp/base/http_context_providing.hpp"
#include "mcp/base/http_request.hpp"
#include "mcp/base/id.hpp"
#include "mcp/base/transport.hpp"
#include "mcp/base/transports/detail/related_message_routing.hpp"
#include "mcp/base/transports/detail/response_routing.hpp"
#include "mcp/base/transports/http_server/http_request_validation_pipeline.hpp"
#include "mcp/base/transports/http_server/http_response.hpp"
#include "mcp/base/transports/http_server/session_id_generator.hpp"
#include "platform/async/async_stream.hpp"
#include "platform/async/task.hpp"

namespace mcp {

/// Streamable HTTP with a session: one transport serves one MCP session. It makes the session id
/// at "initialize", answers every POSTed request on an event stream of its own, keeps one
/// standalone GET stream for what the server sends on its own, stores every event it makes so a
/// client that lost a stream can resume it with "Last-Event-ID", and ends the session on DELETE.
///
/// Owns no socket: the connection owner calls `handleRequest` with each HTTP request of the
/// session and writes the response it returns; for the stream case it writes each element of
/// `eventStream()` as it comes (each one whole event text) and ends the response when the stream
/// ends. An owner whose client went away calls `cancel()` on the stream; the events stay stored
/// for resumption.
///
/// Held through std::shared_ptr and confined to one runtime thread. `handleRequest` never
/// suspends: it returns as soon as the response is built, and the server's answer reaches the
/// client later, through `send`, as an event on the stream.
///
/// The event store keeps one entry per outgoing message and per priming event, up to
/// `maxEventStoreBytes`; past it the oldest go first, and a resumption from one of them is
/// refused as from an unknown event.
class StatefulHTTPServerTransport final : public Transport,
                                          public HTTPContextProviding,
                                          public ResponseRouting,
                                          public RelatedMessageRouting,
                                          public std::enable_shared_from_this<StatefulHTTPServerTransport> {
public:
    /// The stream id of the standalone GET stream.
    static constexpr std::string_view standaloneStreamID = "_GET_stream";

    /// One stored event. The event id is the stream id, "_" and the event number, so the event
    /// names its stream without a copy of the stream id.
    struct StoredEvent {
        std::string eventID;
        /// The JSON-RPC message the event carried; absent for a priming event.
        std::optional<std::string> message;
        std::uint32_t streamIDSize = 0;
        /// The event belongs to the GET stream. A request's stream id is its id's text, which may
        /// read like the GET stream's, so the text alone never tells the two apart.
        bool standalone = false;

        std::string_view streamID() const noexcept { return std::string_view(eventID).substr(0, streamIDSize); }
        /// What the event counts against `maxEventStoreBytes`.
        std::size_t bytes() const noexcept {
            return sizeof(StoredEvent) + eventID.size() + (message ? message->size() : 0);
        }
    };

    /// The bytes of events a session keeps for resumption.
    static constexpr std::size_t defaultMaxEventStoreBytes = 64 * 1024 * 1024;

    /// Origin (localhost, any port), Accept (JSON and event streams), Content-Type, protocol
    /// version and session, in that order. Shared by every transport that is given no pipeline.
    static std::shared_ptr<const HTTPRequestValidationPipeline> defaultValidationPipeline();

    /// A transport making its session id with `sessionIDGenerator` (random UUIDs when null),
    /// checking requests with `validationPipeline` (the default one when null), writing
    /// `retryInterval` into priming events when given, and logging to `logger` (when absent, a
    /// logger labelled "mcp.transport.http.server.stateful" that discards everything).
    explicit StatefulHTTPServerTransport(std::shared_ptr<SessionIDGenerator> sessionIDGenerator = nullptr,
                                         std::shared_ptr<const HTTPRequestValidationPipeline> validationPipeline = nullptr,
                                         std::optional<std::int64_t> retryInterval = std::nullopt,
                                         std::optional<logging::Logger> logger = std::nullopt);

    StatefulHTTPServerTransport(const StatefulHTTPServerTransport&) = delete;
    StatefulHTTPServerTransport& operator=(const StatefulHTTPServerTransport&) = delete;

    logging::Logger logger() const override { return logger_; }

    /// Marks the transport started and, when it is held by a std::shared_ptr, starts writing the
    /// keep-alive comments on the runtime of the caller. Throws MCPError (internal, "Transport already started") when it
    /// already was, even after termination.
    boost::asio::awaitable<void> connect() override;

    /// Terminates the session: every event stream ends, the event store is emptied, later
    /// requests get 404 and the incoming stream ends normally. A second call does nothing.
    boost::asio::awaitable<void> disconnect() override;

    /// Routes one message of the server: a response to the stream of the request it answers
    /// (which then ends), the progress of an open request to that request's stream (so it comes
    /// before the answer, which ends the client's interest in it), any other request or
    /// notification to the GET stream; each is stored as an event whether or not its stream is
    /// open. A message for the GET stream while none is open waits for the next one to open, up
    /// to `maxWaitingStandaloneBytes`. Throws MCPError (connection closed) after termination.
    boost::asio::awaitable<void> send(std::string data) override;

    /// As `send` for a request or notification sent while handling the client's request
    /// `request`: it goes on that request's stream while the stream is open, so the client reads
    /// it before the answer; otherwise it is routed as `send` routes it.
    boost::asio::awaitable<void> sendRelated(const ID& request, std::string data) override;

    /// The most bytes of events kept for a GET stream that is not open. At the bound the oldest
    /// are dropped (they stay in the event store for a client that resumes).
    std::size_t maxWaitingStandaloneBytes = 4 * 1024 * 1024;

    /// How often every open event stream gets the comment ": keep-alive", so that a client whose
    /// idle limit is shorter than the server's work (the answer to a long tool call) still hears
    /// from the server. Zero or less writes none. Read when the transport is started.
    std::chrono::steady_clock::duration keepAliveInterval = std::chrono::seconds(15);

    /// The most bytes the event store holds (as `StoredEvent::bytes` counts them). At the bound
    /// the oldest events are dropped; read as each event is stored.
    std::size_t maxEventStoreBytes = defaultMaxEventStoreBytes;

    /// As `send` for a response to `id`, routed without reading the text.
    boost::asio::awaitable<void> sendResponse(const ID& id, std::string data) override;

    /// The messages for the server; every call gives the same stream.
    platform::AsyncStream<std::string> receive() override { return incoming_; }

    TransportAbilities abilities() override {
        return {.httpContexts = this, .responses = this, .relatedMessages = this};
    }

    /// Answers one HTTP request of the session: POST, GET or DELETE in any letter case, anything
    /// else 405. Never throws and never suspends: every failure is an error response. A POSTed
    /// "notifications/cancelled" also ends the stream of the open request it names, which gets no
    /// answer; a resumption whose replay ends with the request's answer ends there too.
    boost::asio::awaitable<HTTPResponse> handleRequest(HTTPRequest request);

    /// The same, without a coroutine, for owners outside one.
    HTTPResponse handle(HTTPRequest request);

    /// The HTTP request that carried the open request `id`.
    boost::asio::awaitable<std::shared_ptr<const HTTPRequest>> httpRequestContext(ID id) override;

    /// Ends the event stream of the request key `requestID` normally and forgets it and its HTTP
    /// request; an unknown key does nothing.
    void closeSSEStream(std::string_view requestID);

    const std::optional<std::string>& sessionID() const noexcept { return sessionID_; }
    bool isStarted() const noexcept { return started_; }
    bool isTerminated() const noexcept { return terminated_; }
    /// Oldest first.
    const std::deque<StoredEvent>& storedEvents() const noexcept { return storedEvents_; }
    std::size_t storedEventBytes() const noexcept { return storedEventBytes_; }

private:
    HTTPResponse handlePost(HTTPRequest request);
    HTTPResponse handleGet(const HTTPRequest& request);
    HTTPResponse handleDelete(const HTTPRequest& request);
    HTTPResponse handleResumeRequest(const HTTPRequest& request, std::string_view lastEventID);
    HTTPResponse openRequestStream(std::string key, HTTPRequest request, std::string_view protocolVersion);
    HTTPResponse streamResponse(platform::AsyncStream<std::string> stream) const;
    HTTPResponse errorResponse(int statusCode, MCPError error) const;
    void terminate();
    /// Writes ": keep-alive" on every open stream each `interval` until the transport ends.
    static boost::asio::awaitable<void> keepStreamsAlive(std::weak_ptr<StatefulHTTPServerTransport> weak,
                                                         std::chrono::steady_clock::duration interval);
    void writeKeepAlive();

    /// A stream as the event store names it: the GET stream, or a request's by its key.
    struct StreamRef {
        std::string id;
        bool standalone = false;
    };

    std::string storeEvent(std::string_view streamID, std::optional<std::string> message, bool standalone = false);
    void sendPrimingEvent(std::string_view streamID, const platform::AsyncStream<std::string>& stream,
                          std::string_view protocolVersion, bool standalone = false);
    /// The place in the store of the event with this id; nothing when there is none (any more).
    std::optional<std::size_t> findEvent(std::string_view eventID) const;
    void routeResponse(const std::string& key, std::string data);
    void routeServerInitiatedMessage(std::string data, const std::string& method);
    void sendStandalone(std::string data);
    /// Sends the events kept for the GET stream on the one just opened.
    void releaseWaitingStandalone();
    /// The request key of the open request whose progress a "notifications/progress" reports.
    std::optional<std::string> progressRequest(std::string_view notification) const;
    void forgetRequest(const std::string& key);
    /// Ends the stream of the open request that the "notifications/cancelled" `notification` names.
    void endCancelledRequestStream(std::string_view notification);
    /// True when the replayed events of a request's stream end with its answer.
    static bool repliesAnswered(const std::vector<const StoredEvent*>& events);
    /// The stored events after `lastEventID` on its stream, and that stream; nothing when no
    /// stored event has that id.
    std::optional<std::pair<StreamRef, std::vector<const StoredEvent*>>> replayEventsAfter(std::string_view lastEventID) const;

    logging::Logger logger_;
    std::shared_ptr<SessionIDGenerator> sessionIDGenerator_;
    std::shared_ptr<const HTTPRequestValidationPipeline> validationPipeline_;
    std::optional<std::int64_t> retryInterval_;
    std::optional<std::string> sessionID_;
    bool terminated_ = false;
    bool started_ = false;
    platform::AsyncStream<std::string> incoming_;
    std::unordered_map<std::string, platform::AsyncStream<std::string>> requestStreams_;
    std::unordered_map<std::string, std::shared_ptr<const HTTPRequest>> httpRequestContexts_;
    // Progress tokens of the open requests (as JSON text) and the request key each belongs to.
    std::unordered_map<std::string, std::string> progressTokens_;
    std::unordered_map<std::string, std::string> requestProgressTokens_;
    std::optional<platform::AsyncStream<std::string>> standaloneStream_;
    // Events made for the GET stream while none was open, as their text, for the next one.
    std::deque<std::string> waitingStandalone_;
    std::size_t waitingStandaloneBytes_ = 0;
    // Event numbers rise by one from each event to the next, so an event is found by its number.
    std::deque<StoredEvent> storedEvents_;
    std::size_t storedEventBytes_ = 0;
    std::int64_t eventCounter_ = 0;
    std::optional<platform::Task<void>> keepAliveTask_;
};

}  // namespace mcp
