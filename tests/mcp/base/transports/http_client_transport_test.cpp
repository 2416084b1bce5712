/*
 * Drives HTTPClientTransport against a LoopbackHttpServer on one io_context. Each test builds a
 * Fixture whose handler scripts the server's reply to each request, runs connect, send, receive
 * and disconnect inside runAsync, then checks the requests the server recorded and the lines
 * CapturingLogHandler caught. The transport posts each message and turns each reply, by status and
 * media type, into messages on its receive stream or into a fixed error text. With streaming on it
 * also keeps a GET event stream open as a listener. Tests cover status mapping, session and
 * protocol version headers, session expiry, the authorizer's challenge loop, the listener's waits
 * and retries, and resumption of cut reply streams by Last-Event-ID.
 */
#include "mcp/base/transports/http_client_transport.hpp"

#include "platform/async/cancellation.hpp"
#include "platform/describe.hpp"
#include "platform/http/http_error.hpp"
#include "support/capturing_log_handler.hpp"
#include "support/loopback_http_server.hpp"
#include "support/eventually.hpp"
#include "support/run_async.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using mcp::HTTPClientTransport;
using mcp::MCPError;
using platform::http::Headers;
using testing_support::CapturingLogHandler;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::eventually;
using testing_support::runAsync;
using Exchange = std::shared_ptr<LoopbackHttpServer::Exchange>;
using Level = logging::Level;

// A request with id 1. A reply holding kResponse, which carries the same id, is what lets a send
// of it finish; a reply stream that ends without it fails that send.
constexpr std::string_view kRequest = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
constexpr std::string_view kResponse = R"({"jsonrpc":"2.0","id":1,"result":{}})";
// An initialize request: after a session is known gone it is still posted, with no session id, so
// its reply can open a new session.
constexpr std::string_view kInitialize = R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{}})";

// Keeps a handler, and any stream it holds open, waiting far longer than a test runs, so that
// stream never ends on its own.
asio::awaitable<void> stall() { co_await platform::sleepFor(1h); }

// The message the transport's stream gives next, or a failure after ten seconds.
asio::awaitable<std::optional<std::string>> nextMessage(platform::AsyncStream<std::string> stream) {
    // Running next() as its own task bounds the wait: eventually polls for it to finish, and on a
    // timeout the task is cancelled before throwing, so a missing message fails the test instead
    // of hanging it.
    auto task = platform::spawn(co_await asio::this_coro::executor, stream.next());
    bool finished = co_await eventually([&] { return task.isFinished(); });
    if (!finished) {
        task.cancel();
        throw std::runtime_error("no message arrived");
    }
    co_return task.get();
}

// The text the tests compare; every transport error here reads "Internal error: " followed by its
// description.
std::string errorOf(std::exception_ptr error) { return platform::describe(error); }

// Copies the recorded requests with the given method, in the order the server got them; tests use
// it to count POSTs and read each GET's Last-Event-ID.
std::vector<RecordedRequest> requestsWithMethod(const LoopbackHttpServer& server, std::string_view method) {
    std::vector<RecordedRequest> found;
    for (auto& request : server.requests())
        if (request.method == method) found.push_back(request);
    return found;
}

// Owns the io_context every coroutine runs on, the log capture and the server. The server is built
// on the context's executor, so its handler and the transport run on the same executor and share
// the test's captured locals.
struct Fixture {
    asio::io_context io;
    CapturingLogHandler log;
    std::unique_ptr<LoopbackHttpServer> server;

    explicit Fixture(LoopbackHttpServer::Handler handler)
        : server(std::make_unique<LoopbackHttpServer>(io.get_executor(), std::move(handler))) {}

    // Every transport logs into the fixture's capture and talks to the server's /mcp path; the
    // logger is set on the copy passed in, overriding any the caller gave.
    std::shared_ptr<HTTPClientTransport> transport(HTTPClientTransport::Options options = HTTPClientTransport::Options()) {
        options.logger = log.logger();
        return HTTPClientTransport::create(io.get_executor(), boost::urls::url(server->url("/mcp")), std::move(options));
    }

    // Turns off the GET listener, so only the POSTs a test makes reach the server and no listener
    // request disturbs the counts.
    static HTTPClientTransport::Options withoutStreaming() {
        HTTPClientTransport::Options options;
        options.streaming = false;
        return options;
    }
};

// --- Statuses and replies ---

struct StatusCase {
    int status;
    Headers headers;
    // Whether the GET listener is on; a 405 to a POST then reads as a server without streaming,
    // not as a refused method.
    bool streaming;
    // When set, a first POST is answered with session s1, so the refused POST carries a session
    // and a 404 reads as its expiry rather than a missing endpoint.
    bool sessionKnown;
    // The error text the refused send must fail with.
    std::string expected;
};

TEST(HTTPClientTransportTest, RefusedStatusesBecomeTheirFixedErrors) {
    const std::vector<StatusCase> cases{
        {400, {}, false, false, "Internal error: Bad request"},
        {401, {}, false, false, "Internal error: Authentication required"},
        {403, {}, false, false, "Internal error: Access forbidden"},
        {404, {}, false, false, "Internal error: Endpoint not found"},
        {404, {}, false, true, "Internal error: Session expired"},
        {405, {}, false, false, "Internal error: Method not allowed"},
        {405, {}, true, false, "Internal error: Server does not support streaming"},
        {408, {}, false, false, "Internal error: Request timeout"},
        {429, {}, false, false, "Internal error: Too many requests"},
        {503, {}, false, false, "Internal error: Server error: 503"},
        // Redirects are never followed, so they reach the table as they are.
        {302, {{"Content-Type", "text/html"}, {"Location", "/elsewhere"}}, false, false,
         "Internal error: Unexpected HTTP response: 302 (text/html)"},
        {418, {}, false, false, "Internal error: Unexpected HTTP response: 418 ()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected + " for " + std::to_string(c.status));
        // Counts POSTs so that only the first one opens the session.
        int posts = 0;
        Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
            // Every GET is refused with 405, which ends the listener after one request, so only
            // POSTs meet the status under test.
            if (exchange->request().method == "GET") {
                co_await exchange->respond(405, Headers(), std::string());
                co_return;
            }
            // With a session to lose, the first reply opens it.
            if (c.sessionKnown && posts++ == 0) {
                Headers replyHeaders{{"Content-Type", "application/json"}, {"MCP-Session-Id", "s1"}};
                co_await exchange->respond(200, replyHeaders, std::string(kResponse));
                co_return;
            }
            co_await exchange->respond(c.status, c.headers, std::string("refused"));
        });
        HTTPClientTransport::Options options;
        options.streaming = c.streaming;
        // A zero wait lets the listener start at once instead of waiting for a session id.
        options.sseInitializationTimeout = 0;
        auto transport = fixture.transport(options);
        runAsync(fixture.io, [&]() -> asio::awaitable<void> {
            co_await transport->connect();
            // This first send's reply brings s1; the next send carries it and meets the status.
            if (c.sessionKnown) co_await transport->send(std::string(kRequest));
            std::exception_ptr failure;
            try {
                co_await transport->send(std::string(kRequest));
            } catch (...) {
                failure = std::current_exception();
            }
            EXPECT_EQ(errorOf(failure), c.expected);
            if (c.sessionKnown) {
                // The 404 forgets the session and warns exactly once.
                EXPECT_EQ(transport->sessionID(), std::nullopt);
                EXPECT_EQ(fixture.log.countOf(Level::warning, "Session has expired"), 1u);
            }
            co_await transport->disconnect();
        });
    }
}

// A 400 whose body is a JSON-RPC error adds that error's message to the fixed text; a body that is
// not one adds nothing.
TEST(HTTPClientTransportTest, ABadRequestSaysWhatTheServerSaidAndThatABatchWasSent) {
    const std::string refusal =
        R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: Invalid JSON-RPC message"},"id":null})";
    struct Case {
        std::string posted;
        std::string body;
        std::string expected;
    };
    // The third posted text has a space before its bracket and still gets the batch note, so the
    // transport looks past leading whitespace to tell a batch.
    const std::vector<Case> cases{
        {std::string(kRequest), "refused", "Internal error: Bad request"},
        {std::string(kRequest), refusal, "Internal error: Bad request: Parse error: Invalid JSON-RPC message"},
        {" [" + std::string(kRequest) + "]", refusal,
         "Internal error: Bad request: Parse error: Invalid JSON-RPC message (a batch was sent; this server takes "
         "one message per request)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posted + " answered " + c.body);
        Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
            Headers headers{{"Content-Type", "application/json"}};
            // Every POST gets the same 400 with a JSON content type; only the body differs between
            // cases.
            co_await exchange->respond(400, headers, c.body);
        });
        auto transport = fixture.transport(Fixture::withoutStreaming());
        runAsync(fixture.io, [&]() -> asio::awaitable<void> {
            co_await transport->connect();
            std::exception_ptr failure;
            try {
                co_await transport->send(c.posted);
            } catch (...) {
                failure = std::current_exception();
            }
            EXPECT_EQ(errorOf(failure), c.expected);
            co_await transport->disconnect();
        });
    }
}

// A reply's content type decides what it yields. A JSON body becomes one message, even when empty.
// An event stream gives one message per data field. Any other type gives nothing, and fails the
// send only when that send was waiting for an answer.
TEST(HTTPClientTransportTest, RepliesBecomeMessagesByTheirMediaType) {
    struct Case {
        std::string name;
        int status;
        std::string contentType;
        std::string body;
        std::vector<std::string> messages;
        // The text posted; kRequest waits for an answer, while a notification or an accepted
        // message does not.
        std::string posted = std::string(kRequest);
        // The send's failure; a reply that brings no answer to a request fails it, naming what came.
        std::string error = "no error";
    };
    // A server notification inside a reply stream. It is not the answer, so on its own it cannot
    // end a send of kRequest.
    const std::string second = R"({"jsonrpc":"2.0","method":"notifications/progress"})";
    const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
    // In the event stream case, the event and id lines carry no data: only the two data fields
    // come out, in order, and the second one, kResponse, answers the send.
    const std::vector<Case> cases{
        {"json with a character set", 200, "application/json; charset=utf-8", std::string(kResponse),
         {std::string(kResponse)}},
        {"empty json", 200, "application/json", "", {""}},
        // Media types are case-insensitive.
        {"json in capitals", 200, "Application/JSON", std::string(kResponse), {std::string(kResponse)}},
        {"event stream", 200, "text/event-stream",
         "event: message\ndata: " + second + "\n\nid: 7\ndata: " + std::string(kResponse) + "\n\n",
         {second, std::string(kResponse)}},
        {"event stream in capitals", 200, "Text/Event-Stream", "data: " + second + "\n\n", {second}, notification},
        // Without the GET listener a reply stream that ends before the answer fails the request,
        // as nothing else would ever bring that answer.
        {"event stream ending before the answer", 200, "text/event-stream", "data: " + second + "\n\n", {second},
         std::string(kRequest), "Internal error: The server ended the response stream before the response"},
        {"accepted without a body", 202, "", "", {}, notification},
        {"accepted request", 202, "", "", {}},
        {"plain text for a notification", 200, "text/plain", "hello", {}, notification},
        {"plain text for a request", 200, "text/plain", "hello", {}, std::string(kRequest),
         "Internal error: Unexpected content type: text/plain"},
        {"no content type for a request", 200, "", "", {}, std::string(kRequest),
         "Internal error: Unexpected content type: none"},
        {"html for a batch", 200, "text/html", "<p>", {}, "[" + std::string(kRequest) + "]",
         "Internal error: Unexpected content type: text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
            Headers headers;
            // An empty content type sends no Content-Type header at all, which the transport
            // reports as "none".
            if (!c.contentType.empty()) headers.set("Content-Type", c.contentType);
            co_await exchange->respond(c.status, headers, c.body);
        });
        auto transport = fixture.transport(Fixture::withoutStreaming());
        runAsync(fixture.io, [&]() -> asio::awaitable<void> {
            co_await transport->connect();
            std::exception_ptr failure;
            try {
                co_await transport->send(c.posted);
            } catch (...) {
                failure = std::current_exception();
            }
            EXPECT_EQ(failure ? errorOf(failure) : "no error", c.error);
            // Disconnecting first ends the receive stream, so the loop below drains only what the
            // reply delivered, then stops.
            co_await transport->disconnect();
            std::vector<std::string> received;
            auto stream = transport->receive();
            while (auto message = co_await stream.next()) received.push_back(*message);
            EXPECT_EQ(received, c.messages);
        });
        // Replies that yield no messages are either accepted with 202, which log nothing, or of an
        // unreadable media type, which log one warning.
        if (c.messages.empty()) {
            // An accepted message has no reply to read: nothing unexpected about it.
            EXPECT_EQ(fixture.log.countOf(Level::warning, "Unexpected content type: " + c.contentType),
                      c.status == 202 ? 0u : 1u);
        }
    }
}

struct ExpiryCase {
    std::string name;
    /// The GET listener runs and meets the 404 first; else a POST does.
    bool byGET;
    /// The first reply ends after an event, before its response, to be resumed in the session.
    bool stranded;
};

TEST(HTTPClientTransportTest, ASessionTheServerNoLongerKnowsIsForgottenAndTheNextRequestOpensAnother) {
    // The answer the server gives in session s2, to initialize and to later requests alike. Each
    // is a JSON reply, so each send ends with it.
    const std::string second = R"({"jsonrpc":"2.0","id":2,"result":{}})";
    const std::vector<ExpiryCase> cases{
        {"the GET meets it", true, false},
        {"a POST meets it", false, false},
        {"the GET meets it while a reply awaits resuming", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server forgets session "s1" once it has answered the first POST; a request without a
        // session id opens "s2".
        bool forgotten = false;
        // Checks run in order. A forgotten s1 gets 404 whatever the method. Other GETs get 400
        // when the listener is on, which it retries after a pause, and 405 otherwise. The first
        // POST without a session opens s1, and every later POST gets s2.
        Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
            const auto session = exchange->request().headers.get("MCP-Session-Id");
            if (session == std::optional<std::string>("s1") && forgotten) {
                co_await exchange->respond(404, Headers(), std::string());
                co_return;
            }
            if (exchange->request().method == "GET") {
                co_await exchange->respond(c.byGET ? 400 : 405, Headers(), std::string());
                co_return;
            }
            if (!session && !forgotten) {
                forgotten = true;
                Headers replyHeaders{{"Content-Type", "text/event-stream"}, {"MCP-Session-Id", "s1"}};
                std::string body = "data: " + std::string(kResponse) + "\n\n";
                // A stranded reply brings only an event id and ends, so the send waits to resume
                // it with a GET that carries s1 and gets the 404.
                if (c.stranded) body = "id: e1\n\n";
                co_await exchange->respond(200, replyHeaders, body);
                co_return;
            }
            Headers replyHeaders{{"Content-Type", "application/json"}, {"MCP-Session-Id", "s2"}};
            co_await exchange->respond(200, replyHeaders, second);
        });
        HTTPClientTransport::Options options;
        options.streaming = c.byGET;
        // The listener waits up to ten seconds for the first reply's session id, so its GET
        // carries s1 and, once s1 is forgotten, meets the 404.
        options.sseInitializationTimeout = 10;
        auto transport = fixture.transport(options);
        // Returns the send's error text, or "sent" when it succeeds.
        auto sendFailure = [&]() -> asio::awaitable<std::string> {
            try {
                co_await transport->send(std::string(kRequest));
            } catch (...) {
                co_return errorOf(std::current_exception());
            }
            co_return "sent";
        };
        // POSTs the server has seen once the expiry is known; set inside the run and checked after
        // it.
        std::size_t postsAfterExpiry = 0;
        runAsync(fixture.io, [&]() -> asio::awaitable<void> {
            co_await transport->connect();
            auto stream = transport->receive();
            if (c.stranded) {
                // Its answer will never come: the send fails as soon as the session is known gone.
                EXPECT_EQ(co_await sendFailure(), "Internal error: Session expired");
            } else {
                co_await transport->send(std::string(kRequest));
                EXPECT_EQ(co_await nextMessage(stream), std::string(kResponse));
            }
            if (c.byGET) {
                // No send is involved: the listener's 404 alone clears the session id.
                EXPECT_TRUE(co_await eventually([&] { return !transport->sessionID(); }));
            } else {
                // The POST carrying s1 gets the 404 and fails, and the session id goes with it.
                EXPECT_EQ(co_await sendFailure(), "Internal error: Session expired");
                EXPECT_EQ(transport->sessionID(), std::nullopt);
            }
            // Whoever met the end, the next call learns of it too, without a request the server
            // would refuse for want of a session.
            postsAfterExpiry = requestsWithMethod(*fixture.server, "POST").size();
            EXPECT_EQ(co_await sendFailure(), "Internal error: Session expired");
            // The unchanged count shows the refused send never left the transport.
            EXPECT_EQ(requestsWithMethod(*fixture.server, "POST").size(), postsAfterExpiry);
            // The stream goes on: "initialize" opens a new session, its reply arrives, and later
            // requests go in it.
            co_await transport->send(std::string(kInitialize));
            EXPECT_EQ(co_await nextMessage(stream), second);
            EXPECT_EQ(transport->sessionID(), "s2");
            co_await transport->send(std::string(kRequest));
            EXPECT_EQ(co_await nextMessage(stream), second);
            co_await transport->disconnect();
        });
        // Exactly two POSTs follow the expiry: the initialize without a session, then kRequest
        // carrying s2.
        auto posts = requestsWithMethod(*fixture.server, "POST");
        ASSERT_EQ(posts.size(), postsAfterExpiry + 2);
        EXPECT_EQ(posts[postsAfterExpiry].body, kInitialize);
        EXPECT_EQ(posts[postsAfterExpiry].headers.get("MCP-Session-Id"), std::nullopt);
        EXPECT_EQ(posts.back().headers.get("MCP-Session-Id"), "s2");
        EXPECT_GE(fixture.log.countOf(Level::warning, "Session has expired"), 1u);
    }
}

// A send whose reply is an event stream returns only when the server ends that stream, not at the
// first event.
TEST(HTTPClientTransportTest, AnEventStreamReplyHoldsTheSendUntilTheServerEndsIt) {
    bool ended = false;
    Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
        Headers replyHeaders{{"Content-Type", "text/event-stream"}};
        co_await exchange->startStream(200, replyHeaders);
        co_await exchange->sendChunk(std::string("data: {\"first\":1}\n\n"));
        // The pause leaves room for an early return: ended is set only before the last chunk, so a
        // send that returned after the first event would see it false.
        co_await platform::sleepFor(50ms);
        ended = true;
        co_await exchange->sendChunk("data: " + std::string(kResponse) + "\n\n");
        co_await exchange->endStream();
    });
    auto transport = fixture.transport(Fixture::withoutStreaming());
    runAsync(fixture.io, [&]() -> asio::awaitable<void> {
        co_await transport->connect();
        co_await transport->send(std::string(kRequest));
        EXPECT_TRUE(ended);
        auto stream = transport->receive();
        // Both events reach the receive stream in the order sent, including the first, which is
        // not a JSON-RPC message.
        EXPECT_EQ(co_await stream.next(), "{\"first\":1}");
        EXPECT_EQ(co_await stream.next(), std::string(kResponse));
        co_await transport->disconnect();
    });
}

// Five POSTs: the first three are answered with session-1, the fourth is refused with 404, and the
// fifth is the initialize that follows.
TEST(HTTPClientTransportTest, CarriesTheSessionIDAndProtocolVersionOfTheMomentInEveryPost) {
    int posts = 0;
    Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
        ++posts;
        if (posts == 4) {
            // The session ends: the next request must go without it.
            co_await exchange->respond(404, Headers(), std::string());
            co_return;
        }
        // The header's name in lower case is still the session id.
        Headers replyHeaders{{"Content-Type", "application/json"}, {"mcp-session-id", "session-1"}};
        co_await exchange->respond(200, replyHeaders, std::string(kResponse));
    });
    HTTPClientTransport::Options options = Fixture::withoutStreaming();
    // The starting protocol version header, sent from the very first POST, before any session
    // exists.
    options.protocolVersion = "2025-03-26";
    auto transport = fixture.transport(options);
    runAsync(fixture.io, [&]() -> asio::awaitable<void> {
        co_await transport->connect();
        co_await transport->send(std::string(kRequest));
        // Changes the header for later POSTs, so the second one carries the new version.
        co_await transport->setProtocolVersion(std::string("2025-06-18"));
        co_await transport->send(std::string(kRequest));
        // Clearing the version drops the header altogether from the third POST on.
        transport->assignProtocolVersion(std::nullopt);
        co_await transport->send(std::string(kRequest));
        std::exception_ptr failure;
        try {
            co_await transport->send(std::string(kRequest));
        } catch (...) {
            failure = std::current_exception();
        }
        // The fourth POST carried session-1 and got 404, which fails it as an expired session and
        // clears the id.
        EXPECT_EQ(errorOf(failure), "Internal error: Session expired");
        // Initialize is still posted after the expiry, and goes without a session id.
        co_await transport->send(std::string(kInitialize));
        co_await transport->disconnect();
    });
    auto& requests = fixture.server->requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].headers.get("MCP-Session-Id"), std::nullopt);
    EXPECT_EQ(requests[0].headers.get("MCP-Protocol-Version"), "2025-03-26");
    EXPECT_EQ(requests[1].headers.get("MCP-Session-Id"), "session-1");
    EXPECT_EQ(requests[1].headers.get("MCP-Protocol-Version"), "2025-06-18");
    EXPECT_EQ(requests[2].headers.get("MCP-Protocol-Version"), std::nullopt);
    EXPECT_EQ(requests[3].headers.get("MCP-Session-Id"), "session-1");
    EXPECT_EQ(requests[4].headers.get("MCP-Session-Id"), std::nullopt);
    // Every request is a POST with the same Accept and Content-Type headers and carries the text
    // sent; only the last one is the initialize.
    for (auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.headers.get("Accept"), "application/json, text/event-stream");
        EXPECT_EQ(request.headers.get("Content-Type"), "application/json");
        EXPECT_EQ(request.body, &request == &requests.back() ? kInitialize : kRequest);
    }
}

// The modifier gets the request after the transport has set its own headers, so it sees
// MCP-Protocol-Version, and whatever it returns is what goes out, even a replaced Accept.
TEST(HTTPClientTransportTest, TheRequestModifierSeesTheFinishedRequestAndMayReplaceAnything) {
    Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
        co_await exchange->respond(202, Headers(), std::string());
    });
    HTTPClientTransport::Options options = Fixture::withoutStreaming();
    options.requestModifier = [](platform::http::Request request) {
        EXPECT_TRUE(request.headers.contains("MCP-Protocol-Version"));
        request.headers.set("Accept", "application/json");
        request.headers.set("X-Trace", "1");
        return request;
    };
    auto transport = fixture.transport(options);
    runAsync(fixture.io, [&]() -> asio::awaitable<void> {
        co_await transport->connect();
        co_await transport->send(std::string(kRequest));
        co_await transport->disconnect();
    });
    // One request only: the 202 ends the send.
    ASSERT_EQ(fixture.server->requests().size(), 1u);
    EXPECT_EQ(fixture.server->requests()[0].headers.get("Accept"), "application/json");
    EXPECT_EQ(fixture.server->requests()[0].headers.get("X-Trace"), "1");
}

// A send fails before connect and after disconnect without reaching the server. A repeated connect
// or disconnect logs once. Once disconnected, the transport refuses to connect again and its
// receive stream is finished.
TEST(HTTPClientTransportTest, ConnectAndDisconnectBoundWhatTheTransportAccepts) {
    Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> { co_await exchange->respond(202, Headers(), std::string()); });
    auto transport = fixture.transport(Fixture::withoutStreaming());
    runAsync(fixture.io, [&]() -> asio::awaitable<void> {
        std::exception_ptr beforeConnect;
        try {
            co_await transport->send(std::string(kRequest));
        } catch (...) {
            beforeConnect = std::current_exception();
        }
        EXPECT_EQ(errorOf(beforeConnect), "Internal error: Transport not connected");
        co_await transport->connect();
        // A second connect has no effect: the connected line is logged once.
        co_await transport->connect();
        EXPECT_EQ(fixture.log.countOf(Level::debug, "HTTP transport connected"), 1u);
        co_await transport->disconnect();
        co_await transport->disconnect();
        EXPECT_EQ(fixture.log.countOf(Level::debug, "HTTP clienttransport disconnected"), 1u);
        // The receive stream ends at once after disconnect.
        EXPECT_EQ(co_await transport->receive().next(), std::nullopt);
        std::exception_ptr afterDisconnect;
        try {
            co_await transport->send(std::string(kRequest));
        } catch (...) {
            afterDisconnect = std::current_exception();
        }
        EXPECT_EQ(errorOf(afterDisconnect), "Internal error: Transport not connected");
        std::exception_ptr reconnect;
        try {
            co_await transport->connect();
        } catch (...) {
            reconnect = std::current_exception();
        }
        EXPECT_EQ(errorOf(reconnect), "Internal error: Transport was disconnected");
    });
    // Nothing left the transport at any point, not even a listener GET, since streaming is off.
    EXPECT_TRUE(fixture.server->requests().empty());
}

TEST(HTTPClientTransportTest, DisconnectCancelsAPostWhoseReplyIsStillStreaming) {
    Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
        Headers replyHeaders{{"Content-Type", "text/event-stream"}};
        co_await exchange->startStream(200, replyHeaders);
        co_await exchange->sendChunk(std::string("data: {\"early\":1}\n\n"));
        co_await stall();
    });
    auto transport = fixture.transport(Fixture::withoutStreaming());
    runAsync(fixture.io, [&]() -> asio::awaitable<void> {
        co_await transport->connect();
        auto executor = co_await asio::this_coro::executor;
        // The send runs as its own task because it is held until the reply stream ends, which here
        // never happens.
        auto sending = platform::spawn(executor, transport->send(std::string(kRequest)));
        // The early event arrives while the send is still held.
        EXPECT_EQ(co_await nextMessage(transport->receive()), "{\"early\":1}");
        co_await transport->disconnect();
        // Disconnect ends the held send with an exception and finishes the receive stream.
        EXPECT_TRUE(co_await eventually([&] { return sending.isFinished(); }));
        EXPECT_THROW(sending.get(), std::exception);
        EXPECT_EQ(co_await transport->receive().next(), std::nullopt);
    });
}

// --- Operation keys ---

TEST(HTTPClientTransportTest, TheOperationKeyIsTheTrimmedMethodOfARequestOrNotification) {
    // The method is trimmed of surrounding whitespace. No key comes from a method that is blank
    // after trimming or not a string, from a batch, from a response with no method, or from text
    // that is not JSON.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {R"({"jsonrpc":"2.0","id":1,"method":" tools/call\n"})", "tools/call"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "notifications/initialized"},
        {R"({"jsonrpc":"2.0","id":1,"method":" \n\t"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"method":7})", std::nullopt},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"result":{}})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [message, key] : cases) {
        EXPECT_EQ(HTTPClientTransport::jsonRPCOperationKey(message), key) << message;
    }
}

// --- Authorization ---

class FakeAuthorizer final : public mcp::HTTPClientAuthorizer {
public:
    // Returned as maxAuthorizationAttempts: the most times one message is sent, counting the
    // first.
    int limit = 3;
    // What handleChallenge reports; true asks the transport to send again.
    bool answer = true;
    // These three flags make the endpoint check, the preparation or the challenge throw.
    bool refuseEndpoint = false;
    bool failPreparation = false;
    bool failChallenge = false;
    // Counts header requests and numbers each token by that count, so each sending's Authorization
    // header can be told apart: the first is token-1.
    int headerCalls = 0;
    int preparations = 0;
    // Operation key, status and WWW-Authenticate value of each challenge, in the order they came.
    std::vector<std::optional<std::string>> operationKeys;
    std::vector<int> statuses;
    std::vector<std::optional<std::string>> challengeHeaders;

    int maxAuthorizationAttempts() const override { return limit; }
    void validateEndpointSecurity(boost::urls::url_view) const override {
        if (refuseEndpoint) throw std::runtime_error("endpoint must use https");
    }
    std::optional<std::string> authorizationHeader(boost::urls::url_view) override {
        ++headerCalls;
        return "Bearer token-" + std::to_string(headerCalls);
    }
    asio::awaitable<bool> handleChallenge(int statusCode, Headers headers, boost::urls::url, std::optional<std::string> key,
                                          platform::http::Client&) override {
        // Recorded before any throw, so a failing challenge still leaves its trace.
        statuses.push_back(statusCode);
        operationKeys.push_back(std::move(key));
        challengeHeaders.push_back(headers.get("WWW-Authenticate"));
        if (failChallenge) throw std::runtime_error("token endpoint unreachable");
        co_return answer;
    }
    asio::awaitable<void> prepareAuthorization(boost::urls::url, platform::http::Client&) override {
        ++preparations;
        if (failPreparation) throw std::runtime_error("refresh failed");
        co_return;
    }
};

// Each challenge goes to the authorizer. While it answers true and the limit allows, the message
// is sent again with a fresh header; when either stops, the status becomes its fixed error.
TEST(HTTPClientTransportTest, AChallengeIsAnsweredAndResentWithinTheAuthorizersLimit) {
    struct Case {
        std::string name;
        int status;
        int limit;
        bool answer;
        int acceptOnRequest;  // 0: never
        std::size_t expectedRequests;
        std::string expected;  // empty: success
    };
    const std::vector<Case> cases{
        {"limit used up", 401, 3, true, 0, 3, "Internal error: Authentication required"},
        {"accepted on the second sending", 401, 3, true, 2, 2, ""},
        {"authorizer gives up", 403, 3, false, 0, 1, "Internal error: Access forbidden"},
        {"a limit of one never resends", 401, 1, true, 0, 1, "Internal error: Authentication required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int posts = 0;
        Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
            ++posts;
            // From the acceptOnRequest-th POST on, the answer comes; before that, each POST gets
            // the status with a Bearer challenge.
            if (c.acceptOnRequest != 0 && posts >= c.acceptOnRequest) {
                Headers replyHeaders{{"Content-Type", "application/json"}};
                co_await exchange->respond(200, replyHeaders, std::string(kResponse));
                co_return;
            }
            Headers replyHeaders{{"WWW-Authenticate", "Bearer scope=\"files\""}};
            co_await exchange->respond(c.status, replyHeaders, std::string());
        });
        auto authorizer = std::make_shared<FakeAuthorizer>();
        authorizer->limit = c.limit;
        authorizer->answer = c.answer;
        HTTPClientTransport::Options options = Fixture::withoutStreaming();
        options.authorizer = authorizer;
        auto transport = fixture.transport(options);
        runAsync(fixture.io, [&]() -> asio::awaitable<void> {
            co_await transport->connect();
            std::exception_ptr failure;
            try {
                // A tools/call request, so the challenge's operation key is that method.
                co_await transport->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})");
            } catch (...) {
                failure = std::current_exception();
            }
            EXPECT_EQ(failure ? errorOf(failure) : "", c.expected);
            co_await transport->disconnect();
        });
        auto& requests = fixture.server->requests();
        ASSERT_EQ(requests.size(), c.expectedRequests);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            // Each sending asks for its header afresh.
            EXPECT_EQ(requests[i].headers.get("Authorization"), "Bearer token-" + std::to_string(i + 1));
        }
        // Preparation runs once per send, not once per sending.
        EXPECT_EQ(authorizer->preparations, 1);
        // Every case meets at least one challenge, so its first record can be read.
        ASSERT_FALSE(authorizer->operationKeys.empty());
        EXPECT_EQ(authorizer->operationKeys[0], "tools/call");
        EXPECT_EQ(authorizer->statuses[0], c.status);
        EXPECT_EQ(authorizer->challengeHeaders[0], "Bearer scope=\"files\"");
    }
}

// A refused endpoint stops the send before any request, and a throwing challenge stops it after
// the 401. A failed preparation is passed over, and the request still goes.
TEST(HTTPClientTransportTest, AuthorizationFlowFailuresStopTheSendButAFailedPreparationDoesNot) {
    struct Case {
        std::string name;
        bool refuseEndpoint;
        bool failPreparation;
        bool failChallenge;
        std::size_t expectedRequests;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"endpoint refused", true, false, false, 0, "Internal error: Authorization flow failed: endpoint must use https"},
        {"preparation fails", false, true, false, 1, ""},
        {"challenge fails", false, false, true, 1, "Internal error: Authorization flow failed: token endpoint unreachable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
            // Only the challenge case meets a 401; the others are accepted with 202.
            if (c.failChallenge) co_await exchange->respond(401, Headers(), std::string());
            else co_await exchange->respond(202, Headers(), std::string());
        });
        auto authorizer = std::make_shared<FakeAuthorizer>();
        authorizer->refuseEndpoint = c.refuseEndpoint;
        authorizer->failPreparation = c.failPreparation;
        authorizer->failChallenge = c.failChallenge;
        HTTPClientTransport::Options options = Fixture::withoutStreaming();
        options.authorizer = authorizer;
        auto transport = fixture.transport(options);
        runAsync(fixture.io, [&]() -> asio::awaitable<void> {
            co_await transport->connect();
            std::exception_ptr failure;
            try {
                co_await transport->send(std::string(kRequest));
            } catch (...) {
                failure = std::current_exception();
            }
            EXPECT_EQ(failure ? errorOf(failure) : "", c.expected);
            co_await transport->disconnect();
        });
        EXPECT_EQ(fixture.server->requests().size(), c.expectedRequests);
    }
}

TEST(HTTPClientTransportTest, AnUnansweredChallengeMapsByItsStatus) {
    // Only 401 and 403 have named texts; any other challenge status, such as 407, is reported by
    // its number.
    const std::vector<std::pair<int, std::string>> cases{
        {401, "Internal error: Authentication required"},
        {403, "Internal error: Access forbidden"},
        {407, "Internal error: HTTP authorization error: 407"},
    };
    for (const auto& [status, text] : cases) {
        auto error = HTTPClientTransport::mapAuthenticationChallengeError(mcp::HTTPAuthenticationChallengeError(status, {}));
        EXPECT_EQ(error.errorDescription(), text);
    }
}

// --- The server event stream ---

TEST(HTTPClientTransportTest, TheEventStreamWaitsForTheSessionThenResumesFromTheLastEventID) {
    // GET requests as the server got them. The first gets one event with an id and a retry
    // interval, then ends; the second resumes and stays open.
    std::vector<RecordedRequest> gets;
    Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
        if (exchange->request().method == "POST") {
            Headers replyHeaders{{"Content-Type", "application/json"}, {"MCP-Session-Id", "s-42"}};
            co_await exchange->respond(200, replyHeaders, std::string(kResponse));
            co_return;
        }
        gets.push_back(exchange->request());
        Headers replyHeaders{{"Content-Type", "text/event-stream"}};
        co_await exchange->startStream(200, replyHeaders);
        if (gets.size() == 1) {
            co_await exchange->sendChunk(std::string("retry: 20\nid: 42\ndata: {\"pushed\":1}\n\n"));
            co_await exchange->endStream();
            co_return;
        }
        co_await exchange->sendChunk(std::string("data: {\"pushed\":2}\n\n"));
        co_await stall();
    });
    HTTPClientTransport::Options options;
    // Long enough that the listener is still waiting for a session when the POST brings one, so
    // the timeout warning must not appear.
    options.sseInitializationTimeout = 30;
    auto transport = fixture.transport(options);
    runAsync(fixture.io, [&]() -> asio::awaitable<void> {
        co_await transport->connect();
        // The listener waits for the session the first reply brings.
        co_await platform::sleepFor(20ms);
        EXPECT_TRUE(gets.empty());
        co_await transport->send(std::string(kRequest));
        auto stream = transport->receive();
        EXPECT_EQ(co_await nextMessage(stream), kResponse);
        EXPECT_EQ(co_await nextMessage(stream), "{\"pushed\":1}");
        EXPECT_EQ(co_await nextMessage(stream), "{\"pushed\":2}");
        // The retry field on the listener's stream set the transport's retry interval to 20.
        EXPECT_EQ(transport->retryInterval(), 20);
        co_await transport->disconnect();
    });
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].headers.get("MCP-Session-Id"), "s-42");
    EXPECT_EQ(gets[0].headers.get("Accept"), "text/event-stream");
    EXPECT_EQ(gets[0].headers.get("Cache-Control"), "no-cache");
    EXPECT_EQ(gets[0].headers.get("Last-Event-ID"), std::nullopt);
    // The second GET resumes from the id the first stream ended on.
    EXPECT_EQ(gets[1].headers.get("Last-Event-ID"), "42");
    EXPECT_EQ(fixture.log.countOf(Level::info, "→ Connecting to SSE stream (no last event ID to resume from)"), 1u);
    auto resumed = fixture.log.first(Level::info, "→ Resuming SSE stream with Last-Event-ID");
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->metadataText("lastEventID"), "42");
    EXPECT_EQ(fixture.log.countOf(Level::warning,
                                  "⏱️ Timeout waiting for session ID (30.0s). SSE stream will proceed anyway."),
              0u);
}

TEST(HTTPClientTransportTest, WithoutASessionTheFirstGetGoesOutAfterTheTimeout) {
    Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
        Headers replyHeaders{{"Content-Type", "text/event-stream"}};
        co_await exchange->startStream(200, replyHeaders);
        co_await stall();
    });
    HTTPClientTransport::Options options;
    // A wait of 0.05 s with no session ever coming: the GET goes out when it ends, and the warning
    // prints the wait as given.
    options.sseInitializationTimeout = 0.05;
    auto transport = fixture.transport(options);
    runAsync(fixture.io, [&]() -> asio::awaitable<void> {
        co_await transport->connect();
        // No POST is made, so the listener's GET is the only request.
        EXPECT_TRUE(co_await eventually([&] { return fixture.server->requests().size() == 1; }));
        co_await transport->disconnect();
    });
    EXPECT_EQ(fixture.server->requests()[0].headers.get("MCP-Session-Id"), std::nullopt);
    EXPECT_EQ(fixture.log.countOf(Level::warning,
                                  "⏱️ Timeout waiting for session ID (0.05s). SSE stream will proceed anyway."),
              1u);
}

TEST(HTTPClientTransportTest, AGetRefusedWith405EndsTheListenerAfterOneRequest) {
    Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> { co_await exchange->respond(405, Headers(), std::string()); });
    HTTPClientTransport::Options options;
    // No wait, so the GET goes out at once.
    options.sseInitializationTimeout = 0;
    auto transport = fixture.transport(options);
    runAsync(fixture.io, [&]() -> asio::awaitable<void> {
        co_await transport->connect();
        EXPECT_TRUE(co_await eventually([&] { return fixture.log.countOf("⏹️ SSE retry loop exited") == 1; }));
        // This pause would let a second GET appear if the listener had not stopped after the 405.
        co_await platform::sleepFor(30ms);
        co_await transport->disconnect();
    });
    EXPECT_EQ(fixture.server->requests().size(), 1u);
    // A 405 is not logged as an error.
    EXPECT_EQ(fixture.log.countOf(Level::error), 0u) << fixture.log.dump();
    EXPECT_EQ(fixture.log.countOf(Level::debug, "⏹️ SSE task cancelled"), 1u);
    auto exited = fixture.log.first(Level::debug, "⏹️ SSE retry loop exited");
    ASSERT_TRUE(exited);
    // The listener made exactly one attempt.
    EXPECT_EQ(exited->metadataText("totalAttempts"), "1");
}

// A 500 is logged as an error with its attempt number, then the listener waits before trying
// again; disconnect during that wait ends the loop.
TEST(HTTPClientTransportTest, AFailingGetIsRetriedAfterThePauseWithTheErrorLogged) {
    Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> { co_await exchange->respond(500, Headers(), std::string()); });
    HTTPClientTransport::Options options;
    options.sseInitializationTimeout = 0;
    auto transport = fixture.transport(options);
    runAsync(fixture.io, [&]() -> asio::awaitable<void> {
        co_await transport->connect();
        EXPECT_TRUE(co_await eventually([&] { return fixture.log.countOf("⏳ Waiting before SSE reconnection") == 1; }));
        co_await transport->disconnect();
        EXPECT_TRUE(co_await eventually([&] { return fixture.log.countOf("⏹️ SSE retry loop exited") == 1; }));
    });
    // The default pause is three seconds: disconnect cut it short, so no second request went out.
    EXPECT_EQ(fixture.server->requests().size(), 1u);
    EXPECT_EQ(fixture.log.countOf(Level::error, "❌ SSE connection error (attempt #1): [-32603] Internal error: HTTP error: 500"),
              1u)
        << fixture.log.dump();
    EXPECT_EQ(fixture.log.countOf(Level::debug, "⏹️ SSE task cancelled"), 1u);
    // The loop reports that it exited while disconnected.
    EXPECT_EQ(fixture.log.first(Level::debug, "⏹️ SSE retry loop exited")->metadataText("isConnected"), "false");
}

TEST(HTTPClientTransportTest, APostStreamWithoutDataRestartsTheGetStream) {
    int gets = 0;
    Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
        if (exchange->request().method == "POST") {
            Headers replyHeaders{{"Content-Type", "text/event-stream"}, {"MCP-Session-Id", "s"}};
            // The POST's reply stream holds only an id and no data, and brings session s.
            co_await exchange->respond(200, replyHeaders, std::string("id: only-an-id\n\n"));
            co_return;
        }
        ++gets;
        Headers replyHeaders{{"Content-Type", "text/event-stream"}};
        co_await exchange->startStream(200, replyHeaders);
        // The listener's own stream has event id g1 and a retry interval of 10.
        co_await exchange->sendChunk(std::string("id: g1\nretry: 10\n\n"));
        co_await stall();
    });
    HTTPClientTransport::Options options;
    options.sseInitializationTimeout = 0;
    auto transport = fixture.transport(options);
    runAsync(fixture.io, [&]() -> asio::awaitable<void> {
        co_await transport->connect();
        EXPECT_TRUE(co_await eventually([&] { return gets == 1 && transport->retryInterval() == 10; }));
        // A notification, so the send does not wait for an answer.
        co_await transport->send(R"({"jsonrpc":"2.0","method":"notifications/progress"})");
        // The reply stream that closed without data makes the listener open a second GET.
        EXPECT_TRUE(co_await eventually([&] { return gets == 2; }));
        co_await transport->disconnect();
    });
    EXPECT_EQ(fixture.log.countOf(Level::debug, "POST SSE stream closed without data, triggering GET reconnection"), 1u);
    // The listener resumes its own stream: a reply's event ids are its request's alone.
    auto secondGet = requestsWithMethod(*fixture.server, "GET").at(1);
    EXPECT_EQ(secondGet.headers.get("Last-Event-ID"), "g1");
}

struct ManyCutCase {
    std::string name;
    // Whether the GET listener is on; resumption must work with or without it.
    bool streaming;
    /// The server drops each reply's connection after its first event; else it ends the reply.
    bool dropped;
    // How many requests are sent at once.
    int calls;
};

// The id is spliced in as digits; the handler reads back one character, so ids stay below 10.
std::string requestWithID(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call"})";
}

std::string responseWithID(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})";
}

TEST(HTTPClientTransportTest, EveryReplyStreamEndedBeforeItsResponseIsResumedFromItsOwnLastEvent) {
    // Twelve cases: listener on or off, each reply ended or dropped after its priming event, and
    // one, two or five concurrent calls. Each reply must be resumed once, by a GET whose
    // Last-Event-ID is that reply's own last id, and the resumed stream brings the matching
    // response.
    std::vector<ManyCutCase> cases;
    for (bool streaming : {true, false}) {
        for (bool dropped : {false, true}) {
            for (int calls : {1, 2, 5}) {
                cases.push_back({std::string(streaming ? "listener, " : "no listener, ") +
                                     (dropped ? "dropped, " : "ended, ") + std::to_string(calls),
                                 streaming, dropped, calls});
            }
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> resumedFrom;
        Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
            const auto& request = exchange->request();
            Headers streamHeaders{{"Content-Type", "text/event-stream"}, {"MCP-Session-Id", "s"}};
            if (request.method == "POST") {
                // Event ids name the request: "p3" is the reply stream of request 3.
                const auto id = request.body.substr(request.body.find("\"id\":") + 5, 1);
                co_await exchange->startStream(200, streamHeaders);
                // A priming event with an id and a retry interval but no data, so no response
                // comes on this stream.
                co_await exchange->sendChunk("id: p" + id + "\nretry: 10\n\n");
                if (c.dropped) {
                    exchange->close();
                } else {
                    co_await exchange->endStream();
                }
                co_return;
            }
            // A GET without Last-Event-ID is the listener; one with it is a resumption.
            auto from = request.headers.get("Last-Event-ID");
            co_await exchange->startStream(200, streamHeaders);
            // The server's own stream stays open and quiet.
            if (!from) co_await stall();
            resumedFrom.push_back(*from);
            // The resumed stream answers the request the id names: from p3 it sends
            // responseWithID(3) under id r3, then ends.
            co_await exchange->sendChunk("id: r" + from->substr(1) + "\ndata: " + responseWithID(std::stoi(from->substr(1))) +
                                         "\n\n");
            co_await exchange->endStream();
        });
        HTTPClientTransport::Options options;
        options.streaming = c.streaming;
        options.sseInitializationTimeout = 0;
        auto transport = fixture.transport(options);
        std::vector<std::string> answers;
        runAsync(fixture.io, [&]() -> asio::awaitable<void> {
            co_await transport->connect();
            std::vector<platform::Task<void>> sends;
            for (int id = 1; id <= c.calls; ++id) {
                // The sends run as concurrent tasks, so all replies are cut and resumed side by
                // side.
                sends.push_back(platform::spawn(fixture.io.get_executor(), transport->send(requestWithID(id))));
            }
            // Every send must succeed; a failure is reported along with the log.
            for (auto& send : sends) {
                try {
                    co_await send.value();
                } catch (...) {
                    ADD_FAILURE() << errorOf(std::current_exception()) << "\n" << fixture.log.dump();
                }
            }
            // Collects one answer per call from the receive stream; priming events bring no
            // messages.
            while (answers.size() < static_cast<std::size_t>(c.calls)) {
                auto message = co_await nextMessage(transport->receive());
                if (message) answers.push_back(*message);
            }
            co_await transport->disconnect();
        });
        // Concurrent sends finish in any order, so both lists are sorted before comparing.
        std::sort(resumedFrom.begin(), resumedFrom.end());
        std::sort(answers.begin(), answers.end());
        std::vector<std::string> expectedFrom;
        std::vector<std::string> expectedAnswers;
        for (int id = 1; id <= c.calls; ++id) {
            expectedFrom.push_back("p" + std::to_string(id));
            expectedAnswers.push_back(responseWithID(id));
        }
        EXPECT_EQ(resumedFrom, expectedFrom) << fixture.log.dump();
        EXPECT_EQ(answers, expectedAnswers);
    }
}

struct ResumptionBoundCase {
    std::string name;
    std::string eventID;
    /// The server drops every resumption before its head; else it never gets one.
    bool unreachable;
    // How many GETs are expected, each carrying eventID.
    std::size_t resumptions;
    // The send's outcome: its error text, "dropped" for a lost connection, or "answered".
    std::string expected;
};

// A reply that ends after an id and no response is resumed by a GET carrying that id. An id longer
// than 1024 characters is not kept, and a server that drops every resumption is tried 10 times
// before the lost connection ends the send.
TEST(HTTPClientTransportTest, AReplyIsResumedWithinItsBounds) {
    const std::vector<ResumptionBoundCase> cases{
        // An id too long to send back is not kept: the stream cannot be resumed.
        {"an event id over 1 KiB", std::string(1025, 'x'), false, 0,
         "Internal error: The server ended the response stream before the response"},
        {"an event id of 1 KiB", std::string(1024, 'x'), false, 1,
         "Internal error: The server ended the response stream before the response"},
        {"a server that drops every resumption", "p1", true, 10, "dropped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
            Headers streamHeaders{{"Content-Type", "text/event-stream"}};
            if (exchange->request().method == "POST") {
                // The reply is an id and a short retry interval, then ends with no response.
                co_await exchange->respond(200, streamHeaders, "id: " + c.eventID + "\nretry: 5\n\n");
                co_return;
            }
            if (c.unreachable) {
                exchange->close();
                co_return;
            }
            // Resumed, the stream brings nothing new.
            co_await exchange->respond(200, streamHeaders, std::string());
        });
        auto transport = fixture.transport(Fixture::withoutStreaming());
        std::string outcome;
        runAsync(fixture.io, [&]() -> asio::awaitable<void> {
            co_await transport->connect();
            try {
                co_await transport->send(std::string(kRequest));
                outcome = "answered";
            } catch (const platform::http::HttpError& e) {
                // A lost connection becomes "dropped"; any other HTTP error gives its own text.
                outcome = e.kind == platform::http::HttpError::Kind::networkConnectionLost ? "dropped" : e.what();
            } catch (...) {
                outcome = errorOf(std::current_exception());
            }
            co_await transport->disconnect();
        });
        EXPECT_EQ(outcome, c.expected);
        auto gets = requestsWithMethod(*fixture.server, "GET");
        EXPECT_EQ(gets.size(), c.resumptions);
        // Every resumption sends back the one id the reply gave.
        for (const auto& get : gets) EXPECT_EQ(get.headers.get("Last-Event-ID"), c.eventID);
    }
}

struct AnswerResendCase {
    std::string name;
    std::string message;
    /// The POSTs of it the server drops before it answers; -1 for every one.
    int drops;
    /// The status of the answer to the first POST it does not drop.
    int status;
    // The outcome of sending the message.
    std::string expected;
    // How many times the message was posted.
    std::size_t posts;
};

// A message with an id and a result is the client's answer to a server request: when its POST's
// connection drops, it is posted again after the retry interval, up to 10 times in all. A refused
// answer is not posted again, and a request is never posted twice.
TEST(HTTPClientTransportTest, AnAnswerToTheServerThatDoesNotGetThroughIsSentAgainWithinTheBoundsOfAResumption) {
    const std::string answer = R"({"jsonrpc":"2.0","id":"server-1","result":{"action":"decline"}})";
    const std::vector<AnswerResendCase> cases{
        {"an answer dropped twice", answer, 2, 202, "sent", 3},
        {"an answer dropped every time", answer, -1, 0, "dropped", 10},
        // The server refused it: sending it again would change nothing.
        {"an answer the server refuses", answer, 0, 500, "Internal error: Server error: 500", 1},
        // The server may have acted on a request: it is never sent twice.
        {"a request dropped", requestWithID(5), -1, 0, "dropped", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int dropped = 0;
        Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
            const auto& request = exchange->request();
            // Anything other than the message under test is the first call.
            if (request.body != c.message) {
                // The first call's reply sets a short retry interval.
                Headers streamHeaders{{"Content-Type", "text/event-stream"}};
                co_await exchange->respond(200, streamHeaders, "retry: 5\ndata: " + responseWithID(1) + "\n\n");
                co_return;
            }
            // Drops the first drops POSTs of the message, or all of them when drops is negative,
            // by closing the connection unanswered.
            if (c.drops < 0 || dropped < c.drops) {
                ++dropped;
                exchange->close();
                co_return;
            }
            co_await exchange->respond(c.status, Headers(), std::string());
        });
        auto transport = fixture.transport(Fixture::withoutStreaming());
        std::string outcome;
        runAsync(fixture.io, [&]() -> asio::awaitable<void> {
            co_await transport->connect();
            co_await transport->send(requestWithID(1));
            // The first call's reply stream set the retry interval to 5.
            EXPECT_EQ(transport->retryInterval(), 5);
            try {
                co_await transport->send(c.message);
                outcome = "sent";
            } catch (const platform::http::HttpError& e) {
                outcome = e.kind == platform::http::HttpError::Kind::networkConnectionLost ? "dropped" : e.what();
            } catch (...) {
                outcome = errorOf(std::current_exception());
            }
            co_await transport->disconnect();
        });
        EXPECT_EQ(outcome, c.expected);
        std::size_t posts = 0;
        // Counts only the POSTs whose body is the message, leaving out the first call's.
        for (const auto& request : requestsWithMethod(*fixture.server, "POST")) posts += request.body == c.message;
        EXPECT_EQ(posts, c.posts);
        // Each repost logs once, so the count is one fewer than the posts.
        EXPECT_EQ(fixture.log.countOf(Level::info, "Answer to the server did not get through, sending it again"),
                  c.posts - 1);
    }
}

TEST(HTTPClientTransportTest, AnAnswerWaitingToBeSentAgainEndsAtOnceOnDisconnect) {
    const std::string answer = R"({"jsonrpc":"2.0","id":"server-1","result":{}})";
    Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
        if (exchange->request().body == answer) {
            exchange->close();
            co_return;
        }
        // The first call's reply asks for a minute between tries, longer than the test may run.
        Headers streamHeaders{{"Content-Type", "text/event-stream"}};
        co_await exchange->respond(200, streamHeaders, "retry: 60000\ndata: " + responseWithID(1) + "\n\n");
    });
    auto transport = fixture.transport(Fixture::withoutStreaming());
    runAsync(fixture.io, [&]() -> asio::awaitable<void> {
        co_await transport->connect();
        co_await transport->send(requestWithID(1));
        // The answer's send runs as a task so it can be cut off while it waits to post again.
        auto send = platform::spawn(fixture.io.get_executor(), transport->send(answer));
        EXPECT_TRUE(co_await eventually([&] {
            return fixture.log.countOf(Level::info, "Answer to the server did not get through, sending it again") == 1;
        }));
        // Disconnect must end the waiting send with a cancellation, not a repost or another error.
        co_await transport->disconnect();
        std::string outcome = "sent";
        try {
            co_await send.value();
        } catch (const platform::CancellationError&) {
            outcome = "cancelled";
        } catch (...) {
            outcome = errorOf(std::current_exception());
        }
        EXPECT_EQ(outcome, "cancelled");
    });
    std::size_t posts = 0;
    for (const auto& request : requestsWithMethod(*fixture.server, "POST")) posts += request.body == answer;
    // The answer was posted once; the repost never went out.
    EXPECT_EQ(posts, 1u);
}

// For one to three concurrent calls, a later request that meets the session's end makes every send
// still awaiting an answer fail at once with the same error. That includes sends paused a minute
// before resuming and one still reading its open stream.
TEST(HTTPClientTransportTest, EverySendAwaitingAnAnswerInASessionThatEndsFailsAtOnce) {
    for (int calls : {1, 2, 3}) {
        SCOPED_TRACE(calls);
        bool ended = false;
        Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
            const auto& request = exchange->request();
            // Once ended is set, every request carrying a session id gets 404; before that, GETs
            // get 405, which stops the listener.
            if (ended && request.headers.get("MCP-Session-Id")) {
                co_await exchange->respond(404, Headers(), std::string());
                co_return;
            }
            if (request.method == "GET") {
                co_await exchange->respond(405, Headers(), std::string());
                co_return;
            }
            // Each reply ends before its response and asks for a resumption a minute away; the
            // third waits on its stream.
            Headers streamHeaders{{"Content-Type", "text/event-stream"}, {"MCP-Session-Id", "s"}};
            co_await exchange->startStream(200, streamHeaders);
            // Each reply brings event id e, a one-minute retry interval and one notification, then
            // ends, unless it belongs to request 3.
            co_await exchange->sendChunk(std::string("id: e\nretry: 60000\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"n\"}\n\n"));
            if (request.body.find("\"id\":3") != std::string::npos) co_await stall();
            co_await exchange->endStream();
        });
        auto transport = fixture.transport();
        runAsync(fixture.io, [&]() -> asio::awaitable<void> {
            co_await transport->connect();
            std::vector<platform::Task<void>> sends;
            for (int id = 1; id <= calls; ++id) {
                sends.push_back(platform::spawn(fixture.io.get_executor(), transport->send(requestWithID(id))));
            }
            // Every reply is being read, and those that ended await their resumption.
            for (int id = 1; id <= calls; ++id) (void)co_await nextMessage(transport->receive());
            // The replies to requests 1 and 2 end and pause; the third stays open, so at most two
            // pauses are logged.
            const auto paused = static_cast<std::size_t>(std::min(calls, 2));
            EXPECT_TRUE(co_await eventually([&] {
                return fixture.log.countOf(Level::debug, "Reply stream ended before its response, resuming after a pause") == paused;
            }));
            // One more request meets the end of the session for them all.
            ended = true;
            std::vector<std::string> outcomes;
            try {
                // Request 7 carries session s, gets 404 and fails as expired.
                co_await transport->send(requestWithID(7));
            } catch (...) {
                outcomes.push_back(errorOf(std::current_exception()));
            }
            for (auto& send : sends) {
                try {
                    co_await send.value();
                    outcomes.push_back("answered");
                } catch (...) {
                    outcomes.push_back(errorOf(std::current_exception()));
                }
            }
            // Request 7's failure comes first, then each earlier send's, all the same
            // expired-session error.
            EXPECT_EQ(outcomes, std::vector<std::string>(calls + 1, "Internal error: Session expired"));
            co_await transport->disconnect();
        }, 20s);
        // None waited for its resumption a minute away, and none was resumed.
        EXPECT_TRUE(requestsWithMethod(*fixture.server, "GET").size() <= 1u) << fixture.log.dump();
    }
}

}  // namespace

namespace {

struct CutCase {
    std::string name;
    // Whether the GET listener is on.
    bool streaming;
    /// What the reply stream brings before its connection drops.
    std::string beforeCut;
};

TEST(HTTPClientTransportTest, AReplyStreamCutBeforeItsResponseIsResumedUntilTheResponseComes) {
    const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/message"})";
    // In every case the POST's reply is cut after its priming event, with or without a
    // notification. The resumption from p1 is cut again after event p2, and the one from p2 brings
    // the response, so the send succeeds after two resumptions.
    const std::vector<CutCase> cases{
        {"cut after the priming event, no GET listener", false, "id: p1\nretry: 10\n\n"},
        {"cut after the priming event, with the GET listener", true, "id: p1\nretry: 10\n\n"},
        {"cut after a notification, with the GET listener", true, "id: p1\nretry: 10\ndata: " + notification + "\n\n"},
        {"cut after a notification, no GET listener", false, "id: p1\nretry: 10\ndata: " + notification + "\n\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<std::optional<std::string>> resumedFrom;
        Fixture fixture([&](Exchange exchange) -> asio::awaitable<void> {
            Headers streamHeaders{{"Content-Type", "text/event-stream"}, {"MCP-Session-Id", "s"}};
            if (exchange->request().method == "POST") {
                co_await exchange->startStream(200, streamHeaders);
                co_await exchange->sendChunk(testCase.beforeCut);
                exchange->close();
                co_return;
            }
            // No Last-Event-ID marks the listener, which stays quiet; any other GET is a
            // resumption and is recorded.
            auto from = exchange->request().headers.get("Last-Event-ID");
            co_await exchange->startStream(200, streamHeaders);
            // The server's own stream stays open and quiet.
            if (!from) co_await stall();
            resumedFrom.push_back(from);
            if (from == "p1") {
                // The resumed stream is cut too, after one more event.
                co_await exchange->sendChunk("id: p2\ndata: " + notification + "\n\n");
                exchange->close();
                co_return;
            }
            // A resumption from p2 brings the response and ends cleanly.
            co_await exchange->sendChunk("id: p3\ndata: " + std::string(kResponse) + "\n\n");
            co_await exchange->endStream();
        });
        HTTPClientTransport::Options options;
        options.streaming = testCase.streaming;
        options.sseInitializationTimeout = 0;
        auto transport = fixture.transport(options);
        runAsync(fixture.io, [&]() -> asio::awaitable<void> {
            co_await transport->connect();
            std::exception_ptr failure;
            try {
                co_await transport->send(std::string(kRequest));
            } catch (...) {
                failure = std::current_exception();
            }
            // The send ends without error once the response arrives on a resumed stream.
            EXPECT_FALSE(failure) << errorOf(failure);
            std::optional<std::string> message;
            try {
                // Notifications from the cut streams may come first, so messages are read until
                // kResponse appears.
                do {
                    message = co_await nextMessage(transport->receive());
                } while (message && *message != kResponse);
            } catch (...) {
                ADD_FAILURE() << errorOf(std::current_exception()) << "\n" << fixture.log.dump();
            }
            EXPECT_EQ(message, std::optional<std::string>(kResponse));
            co_await transport->disconnect();
        });
        // Each cut stream is resumed from its own last id: first p1, then p2.
        EXPECT_EQ(resumedFrom, (std::vector<std::optional<std::string>>{"p1", "p2"})) << fixture.log.dump();
        // One log line per resumption.
        EXPECT_EQ(fixture.log.countOf(Level::info, "Reply stream cut before its response, resuming"), 2u);
    }
}

}  // namespace
