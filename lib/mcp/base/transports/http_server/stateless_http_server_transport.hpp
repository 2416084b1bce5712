#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "logging/logger.hpp"
#include "mcp/base/http_context_providing.hpp"
#include "mcp/base/http_request.hpp"
#include "mcp/base/id.hpp"
#include "mcp/base/transport.hpp"
#include "mcp/base/progress_token.hpp"
#include "mcp/base/transports/detail/response_routing.hpp"
#include "mcp/base/transports/detail/slow_answers.hpp"
#include "mcp/base/transports/http_server/http_request_validation_pipeline.hpp"
#include "mcp/base/transports/http_server/http_response.hpp"
#include "platform/async/async_stream.hpp"
#include "platform/async/one_shot.hpp"

namespace mcp {

/// Streamable HTTP without sessions: each POST carries one JSON-RPC message. A request is answered
/// in the body of its own HTTP response; a notification or a response from the client gets 202;
/// a notification the server sends on its own has no channel and is dropped, and a request of its
/// own to the client is refused (its caller fails at once).
///
/// A request whose handler says that its answer will take a while (SlowAnswers, reached through
/// the server's handler context), from a client that accepts event streams, is answered as an
/// event stream from then on: a comment every `keepAliveInterval`, with the progress of the wait
/// when the request asked for progress, then the answer as the stream's one "message" event.
/// Every other answer is one JSON body.
///
/// Owns no socket: the connection owner calls `handleRequest` with each HTTP request and writes
/// the response it returns. Towards the server engine it is an ordinary Transport, and it names the
/// HTTP request behind each JSON-RPC request (HTTPContextProviding).
///
/// One transport, with its engine, serves one client: requests are told apart by their id alone,
/// so a second client sharing it is refused 409 whenever its ids meet the first one's, and the
/// engine keeps one handshake. Serving many clients, give each (or each request) its own pair.
///
/// Held through std::shared_ptr and confined to one runtime thread, like the engine it serves.
/// `handleRequest` suspends only while it waits for the server's response; other requests, `send`
/// and termination may run meanwhile. The transport sets no time limit of its own: an exchange
/// ends with the server's response or with termination.
class StatelessHTTPServerTransport final : public Transport,
                                           public HTTPContextProviding,
                                           public ResponseRouting,
                                           public SlowAnswers,
                                           public std::enable_shared_from_this<StatelessHTTPServerTransport> {
public:
    /// Origin (localhost, any port), Accept (JSON), Content-Type and protocol version, in that
    /// order. Shared by every transport that is given no pipeline.
    static std::shared_ptr<const HTTPRequestValidationPipeline> defaultValidationPipeline();

    /// A transport checking POSTs with `validationPipeline` (the default one when null) and logging
    /// to `logger` (when absent, a logger labelled "mcp.transport.http.server.stateless" that
    /// discards everything). The incoming stream exists at once, so messages handed over before
    /// the server reads are kept.
    explicit StatelessHTTPServerTransport(std::shared_ptr<const HTTPRequestValidationPipeline> validationPipeline = nullptr,
                                          std::optional<logging::Logger> logger = std::nullopt);

    StatelessHTTPServerTransport(const StatelessHTTPServerTransport&) = delete;
    StatelessHTTPServerTransport& operator=(const StatelessHTTPServerTransport&) = delete;

    logging::Logger logger() const override { return logger_; }

    /// Marks the transport started. Throws MCPError (internal, "Transport already started") when it
    /// already was, even after termination: a transport is not restarted.
    boost::asio::awaitable<void> connect() override;

    /// Terminates: every waiting exchange is answered 500, later requests 404, and the incoming
    /// stream ends normally, which ends the server's receive loop. A second call does nothing.
    boost::asio::awaitable<void> disconnect() override;

    /// Routes one message of the server: a response goes to the exchange waiting for its id; a
    /// notification of the server's own is dropped (logged at debug level). Throws MCPError for a
    /// request of the server's own (internal: no exchange can carry it, so the server engine fails
    /// the call that sent it) and after termination (connection closed).
    boost::asio::awaitable<void> send(std::string data) override;

    /// As `send` for a response to `id`, routed without reading the text.
    boost::asio::awaitable<void> sendResponse(const ID& id, std::string data) override;

    /// The messages for the server; every call gives the same stream.
    platform::AsyncStream<std::string> receive() override { return incoming_; }

    TransportAbilities abilities() override { return {.httpContexts = this, .responses = this, .slowAnswers = this}; }

    /// Answers one HTTP request. Never throws: every failure is an error response.
    ///
    /// Checks, in order: terminated (404), method POST in any letter case (405 with "Allow: POST"),
    /// a non-empty body (400) holding one JSON-RPC message (400; batches are not supported), then
    /// the pipeline. A request is handed to the server and answered 200 with its response as the
    /// JSON body, or 500 when the transport terminates first or the server no longer reads; a
    /// notification or a response is handed over and answered 202. A request whose id text is
    /// that of a request still in flight is refused with 409, since its response could not be
    /// told apart.
    ///
    /// A request answered slowly (see `answerSlowly`) is answered 200 with an event stream as soon
    /// as its handler says so; the stream ends after the answer, or when the transport terminates.
    /// Its owner cancels the stream when the client goes, which cancels the request's handling.
    boost::asio::awaitable<HTTPResponse> handleRequest(HTTPRequest request);

    /// The HTTP request that carried the request `id` while it is in flight.
    boost::asio::awaitable<std::shared_ptr<const HTTPRequest>> httpRequestContext(ID id) override;

    /// Answers the request `request`, still waiting for its answer, as an event stream from now on
    /// when its "Accept" allows event streams; nothing changes otherwise, nor for a request
    /// already answered. The stream carries a comment every `keepAliveInterval` and, when
    /// `progressToken` is given, a "notifications/progress" with the count of those beats as
    /// progress (1, 2, 3, ...; no total) and `waitingFor` as message; then the answer. `cancel` is called when the stream is
    /// cancelled before the answer.
    void answerSlowly(const ID& request, std::optional<ProgressToken> progressToken,
                      std::optional<std::string> waitingFor, std::function<void()> cancel) override;

    /// Returns once every answer begun as an event stream has ended (its answer written, or its
    /// stream cancelled); at once when there is none. Whoever stops the server after an answer
    /// waits for this first: the answer still comes through the server.
    boost::asio::awaitable<void> streamsEnded();

    /// How often a stream answering a slow request carries a comment (and the progress of the
    /// wait), so that a client that gives up on a quiet connection goes on waiting. Read when the
    /// stream begins.
    std::chrono::steady_clock::duration keepAliveInterval = std::chrono::seconds(15);

    bool isStarted() const noexcept { return started_; }
    bool isTerminated() const noexcept { return terminated_; }

private:
    /// One request in flight: the HTTP request that carried it, without its body, and either the
    /// waiter of `handleRequest` or, once it is answered slowly, its event stream.
    struct Exchange {
        std::shared_ptr<const HTTPRequest> request;
        platform::OneShot<HTTPResponse> answer;
        std::optional<platform::AsyncStream<std::string>> events;
        /// Tells this exchange from a later one with the same id.
        std::uint64_t serial;
    };

    /// Answers `request` at once when it is no request to exchange (refused, or a notification or
    /// response handed to the server). Otherwise hands its body to the server, keeps the rest as
    /// its context, registers `waiter` for the answer under `key` and gives nothing.
    std::optional<HTTPResponse> screen(HTTPRequest request, std::string& key, std::uint64_t& serial,
                                       platform::OneShot<HTTPResponse>& waiter);
    /// Forgets the exchange `serial` under `key` once `handleRequest` has its answer, unless it
    /// goes on as a stream.
    void finishExchange(const std::string& key, std::uint64_t serial);
    void terminate();
    void routeResponse(const std::string& key, std::string data);
    /// Ends the stream of the exchange under `key` and forgets the exchange.
    void endStream(const std::string& key);
    /// Writes a comment, and the progress of the wait, on `events` every `interval` until it ends.
    static boost::asio::awaitable<void> keepWaiting(platform::AsyncStream<std::string> events,
                                                    std::optional<ProgressToken> progressToken,
                                                    std::optional<std::string> waitingFor,
                                                    std::chrono::steady_clock::duration interval);

    logging::Logger logger_;
    std::shared_ptr<const HTTPRequestValidationPipeline> validationPipeline_;
    bool terminated_ = false;
    bool started_ = false;
    platform::AsyncStream<std::string> incoming_;
    /// The requests in flight by their id text: a few at a time, where an ordered map costs no
    /// table to make and no hashing of the key at each of its lookups.
    std::map<std::string, Exchange, std::less<>> exchanges_;
    std::uint64_t exchangeSerial_ = 0;
    /// Where the streams' keep-alives run: the runtime of the requests.
    boost::asio::any_io_executor executor_;
    /// The event streams open now, and who waits for them all to end.
    std::size_t openStreams_ = 0;
    std::vector<platform::OneShot<void>> streamsEndedWaiters_;
};

}  // namespace mcp
