#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include "eventsource/event.hpp"
#include "logging/logger.hpp"
#include "mcp/base/authorization/http_client_authorizer.hpp"
#include "mcp/base/mcp_error.hpp"
#include "mcp/base/transport.hpp"
#include "mcp/base/transports/detail/protocol_version_receiving.hpp"
#include "mcp/base/version.hpp"
#include "platform/async/async_stream.hpp"
#include "platform/async/one_shot.hpp"
#include "platform/async/task.hpp"
#include "platform/http/client.hpp"

namespace mcp {

/// The client side of Streamable HTTP: every message sent is one POST to `endpoint`, whose reply
/// is one JSON message or an event stream of messages; with `streaming` on, a background GET
/// keeps an event stream open on the same endpoint for messages the server sends on its own.
///
/// Carries the server's session id and the negotiated protocol version in its request headers,
/// asks an optional authorizer for "Authorization" before each request and sends a request again
/// after a 401 or 403 once the authorizer has handled the challenge. Redirects are never
/// followed. Confined to the runtime thread of its executor; held through std::shared_ptr.
///
/// @par Example
/// @code
/// auto transport = HTTPClientTransport::create(executor, boost::urls::url("http://127.0.0.1:8080/mcp"));
/// auto client = Client::create("demo", "1.0");
/// co_await client->connect(transport);
/// @endcode
class HTTPClientTransport final : public Transport,
                                  public ProtocolVersionReceiving,
                                  public std::enable_shared_from_this<HTTPClientTransport> {
public:
    using RequestModifier = std::function<platform::http::Request(platform::http::Request)>;

    struct Options {
        /// Keep a GET event stream open while connected.
        bool streaming = true;
        /// The longest a POST or GET may go without a byte from the server: for the head, then
        /// between parts of the body. Every byte renews it, the server's keep-alive comments too.
        std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(60);
        /// The longest wait, in seconds, for a session id before the first GET goes out anyway.
        double sseInitializationTimeout = 10;
        /// Sent as "MCP-Protocol-Version" until the client engine sets the negotiated one.
        std::optional<std::string> protocolVersion = Version::latest();
        std::shared_ptr<HTTPClientAuthorizer> authorizer;
        /// Applied last to every POST and GET request; may change anything.
        RequestModifier requestModifier;
        /// Without one, a logger labelled "mcp.transport.http.client" that discards everything.
        std::optional<logging::Logger> logger;
        /// For the transport's HTTP client (trust for https).
        platform::http::ClientOptions clientOptions;
    };

    static std::shared_ptr<HTTPClientTransport> create(boost::asio::any_io_executor executor, boost::urls::url endpoint,
                                                       Options options);
    static std::shared_ptr<HTTPClientTransport> create(boost::asio::any_io_executor executor, boost::urls::url endpoint);

    HTTPClientTransport(const HTTPClientTransport&) = delete;
    HTTPClientTransport& operator=(const HTTPClientTransport&) = delete;

    logging::Logger logger() const override { return logger_; }

    /// Marks the transport connected and, with streaming, starts the GET listener. Sends nothing.
    /// Throws MCPError internal error "Transport was disconnected" after `disconnect`: its client
    /// and message stream are spent.
    boost::asio::awaitable<void> connect() override;

    /// Cancels the listener and every request in flight and ends the message stream normally.
    /// Sends nothing to the server.
    boost::asio::awaitable<void> disconnect() override;

    /// POSTs `data` and returns once the reply has been handled: a JSON reply yielded, or an
    /// event-stream reply read to its end. Throws MCPError for the statuses it refuses and for a
    /// successful reply (other than 202) to a request that is neither JSON nor an event stream,
    /// naming its content type; the HTTP client's errors unchanged.
    ///
    /// A 404 to any request (the GET listener's too) that carried the session id ends that
    /// session: the id is forgotten, every send still awaiting an answer in it throws "Session
    /// expired" at once, and so does every later send but an "initialize", which opens a new
    /// session on this same transport.
    ///
    /// An event-stream reply that ends, or whose connection drops, before the request's response
    /// is resumed here, each with its own last event id, after the retry interval: again while
    /// each resumption brings new events. The send fails with "The server ended the response
    /// stream before the response" when one ends with nothing new or the stream carried no event
    /// id; a resumption that cannot reach the server is tried again, up to ten times in a row.
    /// Sending "notifications/cancelled" for a request whose reply is being read or awaits
    /// resuming ends that at once (a read then throws the HTTP client's cancellation), and the
    /// reply is never resumed. While "initialize" is out, the first GET waits for the version the
    /// handshake settles (`setProtocolVersion`).
    ///
    /// A response to the server's request whose POST could not reach the server, or lost its
    /// connection before the server's reply, is sent again after the retry interval, up to ten
    /// times in a row as a resumption is; one the server refused fails the send.
    boost::asio::awaitable<void> send(std::string data) override;

    platform::AsyncStream<std::string> receive() override { return messages_; }

    TransportAbilities abilities() override { return {.protocolVersions = this}; }

    boost::asio::awaitable<void> setProtocolVersion(std::string version) override;

    /// Sets the version every later request carries.
    void updateNegotiatedProtocolVersion(std::string version) { protocolVersion_ = std::move(version); }

    const boost::urls::url& endpoint() const noexcept { return endpoint_; }
    const std::optional<std::string>& sessionID() const noexcept { return sessionID_; }
    const std::optional<std::string>& protocolVersion() const noexcept { return protocolVersion_; }
    /// None removes "MCP-Protocol-Version" from later requests.
    void assignProtocolVersion(std::optional<std::string> version) { protocolVersion_ = std::move(version); }
    double sseInitializationTimeout() const noexcept { return sseInitializationTimeout_; }
    bool isConnected() const noexcept { return connected_; }
    /// The id the listener's next GET sends as "Last-Event-ID": the last event of the server's own
    /// stream.
    const std::optional<std::string>& lastEventID() const noexcept { return lastEventID_; }
    /// The pause in milliseconds before each new GET after the first.
    std::int64_t retryInterval() const noexcept { return retryInterval_; }

    /// The method of a JSON-RPC request or notification, trimmed; none for a response, a batch,
    /// a blank method or bytes that are not JSON. Handed to the authorizer with a challenge.
    static std::optional<std::string> jsonRPCOperationKey(std::string_view message);

    /// The error a challenge that was not answered becomes.
    static MCPError mapAuthenticationChallengeError(const HTTPAuthenticationChallengeError& challenge);

private:
    HTTPClientTransport(boost::asio::any_io_executor executor, boost::urls::url endpoint, Options options);

    /// Checks the endpoint with the authorizer and lets it renew credentials; throws when the
    /// endpoint is refused.
    boost::asio::awaitable<void> prepareAuthorization();
    /// Sets "Authorization" from the authorizer, then applies the request modifier.
    platform::http::Request finishRequest(platform::http::Request request);
    platform::http::Request buildPost(const std::string& data);
    /// The GET for an event stream, resuming after `lastEventID` when given.
    platform::http::Request buildGet(const std::optional<std::string>& lastEventID);
    /// POSTs `data`, answering the authorizer's challenges. `answered` and `replyKey` as for
    /// `processResponse`.
    boost::asio::awaitable<void> sendPost(std::string data, std::optional<std::string> operationKey, bool answered,
                                          std::optional<std::string> replyKey);
    /// `sendPost` for a response to the server's request, sent again while it does not get through.
    boost::asio::awaitable<void> sendAnswer(std::string data);
    /// Yields what the reply brings. `awaitsAnswer`: the message POSTed was a request (or a batch
    /// holding one), so a reply that brings nothing readable fails the send. `replyKey`: the id of
    /// the single request POSTed, as JSON text. `sentSession`: the session id the request carried.
    boost::asio::awaitable<void> processResponse(platform::http::Response response, bool awaitsAnswer,
                                                 std::optional<std::string> replyKey,
                                                 std::optional<std::string> sentSession);
    void processHTTPResponse(const platform::http::Response& response, const std::string& contentType,
                             const std::optional<std::string>& sentSession);
    /// Which stream an event stream is: a POST's reply (or its resumption), or the server's own
    /// stream opened by the listener's GET.
    enum class StreamKind { reply, standalone };
    /// A send that waits on the server: a request whose answer is awaited on an event-stream
    /// reply, while the stream is read and while it waits to be resumed; or an answer to the
    /// server's request, while it waits to be sent again.
    struct ReplyWait {
        /// The id of the request as JSON text; none for a batch or an answer.
        std::optional<std::string> key;
        /// The session the request runs in.
        std::optional<std::string> session;
        /// The stream being read, or the pause before resuming it: what ends the wait early.
        std::optional<platform::http::ResponseBody> body;
        std::optional<platform::OneShot<bool>> pause;
        /// Its request was cancelled: the answer will not be read.
        bool abandoned = false;
        /// Its session ended: nothing can bring the answer any more.
        bool expired = false;
    };
    /// What reading one event stream came to.
    struct StreamOutcome {
        bool hadData = false;
        /// A response (or an array of them) came on it.
        bool deliveredResponse = false;
        /// Its request was cancelled while it was read.
        bool abandoned = false;
        std::optional<std::string> lastEventID;
    };
    boost::asio::awaitable<StreamOutcome> processSSE(platform::http::ResponseBody body, StreamKind kind,
                                                     const ReplyWait* wait = nullptr);
    /// Takes one event of a stream of `kind` into `outcome`: its id, its retry time, and its data
    /// as a message.
    void takeEvent(eventsource::Event event, StreamKind kind, StreamOutcome& outcome);
    /// Once a stream of `kind` has ended with `failure`: drops a failure that leaves a reply stream
    /// to resume instead.
    void settleStream(StreamKind kind, const StreamOutcome& outcome, bool abandoned, std::exception_ptr& failure);
    /// `processSSE` for a reply stream of the request `wait` stands for, which a cancellation of
    /// that request or the end of its session ends. Throws "Session expired" for the latter.
    boost::asio::awaitable<StreamOutcome> readReplyStream(platform::http::ResponseBody body, ReplyWait& wait);
    /// Resumes a reply stream that ended (or was cut) before its response after `lastEventID`,
    /// after the retry interval, again while each resumption brings new events; throws when one
    /// brings neither the response nor anything new.
    boost::asio::awaitable<void> resumeReply(std::optional<std::string> lastEventID, ReplyWait& wait);
    /// One resumption of the reply stream of `wait`, from the GET to the end of its stream.
    boost::asio::awaitable<StreamOutcome> resumeReplyOnce(const std::string& lastEventID, ReplyWait& wait);
    /// `resumeReplyOnce`, with what it threw handed back instead.
    boost::asio::awaitable<std::pair<StreamOutcome, std::exception_ptr>> tryResumeReply(const std::string& lastEventID,
                                                                                       ReplyWait& wait);
    /// Throws "Session expired" once the session of `wait` has ended or another one was opened.
    void requireSession(const ReplyWait& wait) const;
    /// The retry interval before `wait` tries again, which a disconnect, the end of its session or
    /// a cancellation of its request ends early. False when its request was cancelled; throws
    /// when it was disconnected or its session is gone.
    boost::asio::awaitable<bool> pauseBeforeRetry(ReplyWait& wait);
    /// Ends the stream read or the pause of `wait` at once.
    static void interrupt(ReplyWait& wait);
    /// Lets go of the reply stream of the request `key`, which its client has cancelled.
    void abandonReply(const std::string& key);
    /// The handshake has settled its version (or failed): the first GET may go out.
    void endHandshakeWait();
    void storeSessionID(const platform::http::Response& response);
    void triggerInitialSessionIDSignal();
    /// A 404 to a request that carried the session id `sent`: the server no longer knows that
    /// session. Ends every reply wait in it, and forgets it when it is still the current one.
    /// False when the request carried no session id.
    bool expireSession(const std::optional<std::string>& sent);
    void completeInitialSessionIDSignal();

    static boost::asio::awaitable<void> startListeningForServerEvents(std::shared_ptr<HTTPClientTransport> self);
    boost::asio::awaitable<void> waitForInitialSessionID();
    boost::asio::awaitable<void> connectToEventStream();

    boost::asio::any_io_executor executor_;
    boost::urls::url endpoint_;
    std::unique_ptr<platform::http::Client> session_;
    std::optional<std::string> sessionID_;
    std::optional<std::string> protocolVersion_;
    bool streaming_;
    std::optional<platform::Task<void>> streamingTask_;
    logging::Logger logger_;
    double sseInitializationTimeout_;
    std::chrono::steady_clock::duration idleTimeout_;
    RequestModifier requestModifier_;
    std::shared_ptr<HTTPClientAuthorizer> authorizer_;
    bool connected_ = false;
    bool disconnected_ = false;
    platform::AsyncStream<std::string> messages_;
    // The initial-session-id signal: armed by connect, completed by the first session id or by
    // disconnect; the listener's initial wait registers here.
    bool signalArmed_ = false;
    bool signalPending_ = false;
    std::vector<platform::OneShot<bool>> signalWaiters_;
    std::optional<std::string> lastEventID_;
    // The server ended the session: sends other than "initialize" fail until a new one is opened.
    bool sessionEnded_ = false;
    std::int64_t retryInterval_ = 3000;
    std::optional<platform::http::ResponseBody> activeGETSessionTask_;
    // "initialize" is out and its version not yet set: the first GET waits for it.
    bool awaitingNegotiatedVersion_ = false;
    /// An entry of `replyWaits_` for as long as it lives.
    class ListedWait {
    public:
        ListedWait(std::list<ReplyWait>& waits, ReplyWait wait)
            : waits_(waits), wait_(waits.insert(waits.end(), std::move(wait))) {}
        ~ListedWait() { waits_.erase(wait_); }
        ListedWait(const ListedWait&) = delete;
        ListedWait& operator=(const ListedWait&) = delete;
        ReplyWait& operator*() const { return *wait_; }

    private:
        std::list<ReplyWait>& waits_;
        std::list<ReplyWait>::iterator wait_;
    };

    // One for each send that waits on the server; a list, so that each send keeps its own entry
    // while others come and go.
    std::list<ReplyWait> replyWaits_;
};

}  // namespace mcp
