// The library's client on the HTTP client transport against the library's server engine behind
// its HTTP server transports, over real HTTP on 127.0.0.1: a long session between the two, with
// the timing fields shortened.
#include "mcp/client/client.hpp"

#include "mcp/base/transports/http_client_transport.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"
#include "mcp/base/transports/http_server/stateful_http_server_transport.hpp"
#include "mcp/base/transports/http_server/stateless_http_server_transport.hpp"
#include "mcp/base/version.hpp"
#include "mcp/server/server.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/task.hpp"
#include "support/conformance_http_listener.hpp"
#include "support/eventually.hpp"
#include "support/run_async.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mcp::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing_support::eventually;

/// "notifications/tools/list_changed", which the server sends outside any request.
struct ToolListChanged : BasicNotification<ToolListChanged> {
    // The method string the client's `onNotification<ToolListChanged>` handler is registered
    // under, so a server `notify(ToolListChanged::message())` carrying no parameters reaches it.
    static constexpr std::string_view name = "notifications/tools/list_changed";
    using Parameters = Empty;
};

using ToolBody = std::function<asio::awaitable<CallTool::Result>(CallTool::Parameters)>;

// Wraps the string as the result's single text part, which `textOf` below reads back, so a tool
// body's string is what each test compares.
CallTool::Result textResult(std::string text) {
    return CallTool::Result({Tool::Content::text(std::move(text))});
}

// Joins only the text parts, in order, and skips every other kind of content. For example, parts
// "a", a non-text part and "b" give "ab", and an empty list gives "".
std::string textOf(const std::vector<Tool::Content>& contents) {
    std::string text;
    for (const auto& content : contents) {
        if (const auto* part = std::get_if<Tool::Content::Text>(&content.value)) text += part->text;
    }
    return text;
}

// Reads the content list of what `callTool` returns, so tests compare an outcome with the tool
// body's text directly.
std::string textOf(const Client::ToolOutcome& outcome) {
    return textOf(outcome.content);
}

/// One server engine per session behind the stateful transport (or one per request behind the
/// stateless one), on a loopback listener that counts its connections. Every tool call runs
/// `tool`.
class LoopbackServer {
public:
    // The listener's handler captures `this`, so a `LoopbackServer` must stay where it was built.
    // `start` runs before any test code, so the port is known when `clientTransport` builds its
    // URL.
    explicit LoopbackServer(bool stateful = true)
        : stateful_(stateful), listener_(io.get_executor(), [this](HTTPRequest request) { return handle(std::move(request)); }) {
        listener_.start();
    }

    // The listener, every server engine and the test's client all run on this one context, which
    // `runAsync` drives.
    asio::io_context io;
    // The handler that `makeServer` installs calls this member at call time, so a test replaces it
    // after construction and before any call.
    ToolBody tool = [](CallTool::Parameters) -> asio::awaitable<CallTool::Result> { co_return textResult("done"); };
    /// Written into every stream's priming event: how soon the client comes back for a stream.
    std::int64_t retryMilliseconds = 50;
    // Copied into each new stateful transport in `handle`, so a test changes it before the client
    // connects.
    std::chrono::steady_clock::duration keepAliveInterval = 15s;
    /// The client's longest wait for a session id before its first GET.
    double sseInitializationTimeout = 5;
    /// Every HTTP request, as it came.
    std::vector<HTTPRequest> requests;

    // Lets the tests check that cancelled or refused exchanges give back their connections.
    std::size_t openConnections() const { return listener_.openConnections(); }
    // Returns the session with the smallest id in the map, which is the only one while a test
    // opens a single session. Returns null once `forgetSessions` has emptied the map.
    std::shared_ptr<Server> session() const { return sessions_.empty() ? nullptr : sessions_.begin()->second.server; }
    std::shared_ptr<StatefulHTTPServerTransport> sessionTransport() const {
        return sessions_.empty() ? nullptr : sessions_.begin()->second.transport;
    }

    // Returns copies, so the result stays usable while `handle` keeps appending to `requests`.
    std::vector<HTTPRequest> requestsWithMethod(std::string_view method) const {
        std::vector<HTTPRequest> found;
        for (const auto& request : requests) {
            if (request.method == method) found.push_back(request);
        }
        return found;
    }

    // `sseInitializationTimeout` is read from the member at this call, so a test sets it first.
    // Each call builds a separate client transport aimed at this listener's "/mcp" path.
    std::shared_ptr<HTTPClientTransport> clientTransport(bool streaming,
                                                         std::chrono::steady_clock::duration idleTimeout = 60s,
                                                         std::optional<std::string> protocolVersion = Version::latest()) {
        HTTPClientTransport::Options options;
        options.streaming = streaming;
        options.sseInitializationTimeout = sseInitializationTimeout;
        options.idleTimeout = idleTimeout;
        options.protocolVersion = std::move(protocolVersion);
        return HTTPClientTransport::create(
            io.get_executor(), boost::urls::url("http://127.0.0.1:" + std::to_string(listener_.port()) + "/mcp"), options);
    }

    // The listener stops taking connections before the sessions' servers are stopped.
    asio::awaitable<void> stop() {
        listener_.stop();
        co_await forgetSessions();
    }

    /// As a restart does: every session ends and its id is unknown from then on.
    asio::awaitable<void> forgetSessions() {
        // The map is emptied before the first `co_await`, so a request that arrives while the
        // servers stop finds no session and is answered 404.
        auto sessions = std::exchange(sessions_, {});
        // Each forgotten server is stopped in turn, which ends the tool calls still running on it.
        for (auto& [id, session] : sessions) co_await session.server->stop();
    }

private:
    // Keeps a session's engine and its transport alive together between requests.
    struct Session {
        std::shared_ptr<Server> server;
        std::shared_ptr<StatefulHTTPServerTransport> transport;
    };

    // Declares the tools capability and routes every tool call to the member `tool`, whatever tool
    // name the client asks for.
    std::shared_ptr<Server> makeServer() {
        ServerCapabilities capabilities;
        capabilities.tools = ServerCapabilities::Tools{};
        auto server = Server::create("desk", "1.0", std::nullopt, std::nullopt, capabilities);
        server->withMethodHandler<CallTool>([this](CallTool::Parameters parameters) { return tool(std::move(parameters)); });
        return server;
    }

    asio::awaitable<HTTPResponse> handle(HTTPRequest request) {
        // Recorded before dispatch, so refused and 404 requests appear in `requests` too.
        requests.push_back(request);
        // The stateless mode builds a transport and an engine for this request alone and stops the
        // engine once the response is ready, so nothing outlives the request.
        if (!stateful_) {
            auto transport = std::make_shared<StatelessHTTPServerTransport>();
            auto server = makeServer();
            co_await server->start(transport);
            auto response = co_await transport->handleRequest(std::move(request));
            co_await server->stop();
            co_return response;
        }
        // A request naming a session id the map lacks gets 404. The forgotten-session test expects
        // the client to report that as "Session expired".
        if (auto sessionID = request.header(HTTPHeaderName::sessionID)) {
            auto found = sessions_.find(*sessionID);
            if (found == sessions_.end()) {
                co_return HTTPResponse::error(404, MCPError::invalidRequest("Not Found: Invalid or expired session ID"));
            }
            // The copied pointer keeps the transport alive across the `co_await`, even if
            // `forgetSessions` erases its entry meanwhile.
            auto transport = found->second.transport;
            auto response = co_await transport->handleRequest(std::move(request));
            co_return response;
        }
        // A request without a session id gets a new transport and engine. `retryMilliseconds` goes
        // into each stream's priming event.
        auto transport = std::make_shared<StatefulHTTPServerTransport>(nullptr, nullptr, retryMilliseconds);
        transport->keepAliveInterval = keepAliveInterval;
        auto server = makeServer();
        co_await server->start(transport);
        auto response = co_await transport->handleRequest(std::move(request));
        // Only a response that produced a session id, as a successful handshake does, keeps its
        // engine. Any other request without an id has its engine stopped after the one response.
        if (transport->sessionID()) {
            sessions_.emplace(*transport->sessionID(), Session{server, transport});
        } else {
            co_await server->stop();
        }
        co_return response;
    }

    bool stateful_;
    testing_support::ConformanceHTTPListener listener_;
    std::map<std::string, Session> sessions_;
};

std::shared_ptr<Client> makeClient() {
    return Client::create("desk-client", "1.0");
}

/// The id of the request whose tool call is running, as its stream is keyed.
std::string runningRequestKey() {
    // Meaningful only inside a running tool handler. The description of the request id is the key
    // that `closeSSEStream` takes for that call's reply stream.
    return Server::currentHandlerContext()->id().description();
}

TEST(ClientHTTPSessionTest, AToolCallLongerThanTheIdleLimitSucceedsOnKeepAlives) {
    // The server's work takes several times the client's idle limit; its keep-alive comments
    // are the only bytes the client hears meanwhile.
    LoopbackServer served;
    // Keep-alives every 50ms against a 1s idle limit give the client about twenty comments per
    // idle second during the 3s of work.
    served.keepAliveInterval = 50ms;
    served.tool = [](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
        co_await platform::sleepFor(3s);
        co_return textResult("signed");
    };
    auto outcome = testing_support::runAsync(served.io, [&]() -> asio::awaitable<std::string> {
        auto client = makeClient();
        // Streaming on, with a 1s idle limit.
        co_await client->connect(served.clientTransport(true, 1s));
        std::string text;
        // A failure becomes its message, so the `EXPECT_EQ` below prints why the call did not
        // return "signed".
        try {
            auto result = co_await client->callTool("sign");
            text = textOf(result);
        } catch (const std::exception& e) {
            text = e.what();
        }
        co_await client->disconnect();
        co_await served.stop();
        co_return text;
    });
    EXPECT_EQ(outcome, "signed");
}

TEST(ClientHTTPSessionTest, ASilentServerStillEndsTheCallAndLearnsNobodyWaits) {
    LoopbackServer served;
    // With no event stream and this setting, the test expects nothing to reach the client while
    // the tool sleeps.
    served.keepAliveInterval = 0s;
    bool toolCancelled = false;
    served.tool = [&](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
        try {
            // The hour never elapses within the test, so only cancellation ends this sleep. It is
            // recorded and rethrown so the engine still sees the call cancelled.
            co_await platform::sleepFor(1h);
        } catch (const platform::CancellationError&) {
            toolCancelled = true;
            throw;
        }
        co_return textResult("too late");
    };
    auto outcome = testing_support::runAsync(served.io, [&]() -> asio::awaitable<std::pair<bool, bool>> {
        auto client = makeClient();
        // No event stream and a 1s idle limit: only that limit can end the call.
        co_await client->connect(served.clientTransport(false, 1s));
        bool failed = false;
        try {
            co_await client->callTool("sign");
        } catch (const std::exception&) {
            failed = true;
        }
        // After the client gives up, waits for the server side to observe the cancellation that
        // the client sends.
        bool heard = co_await eventually([&] { return toolCancelled; });
        co_await client->disconnect();
        co_await served.stop();
        co_return std::pair{failed, heard};
    });
    EXPECT_TRUE(outcome.first) << "the idle limit must still end a call the server is silent on";
    EXPECT_TRUE(outcome.second) << "the server must be told that the call was abandoned";
}

TEST(ClientHTTPSessionTest, AResumedReplyStreamEndsAndTheListenerReturnsToTheServersStream) {
    // The tool lets go of its reply stream and answers before the client comes back for it: the
    // resumed stream replays the answer and must end there, or the client's one GET listener
    // stays on it and never hears the server's own messages.
    LoopbackServer served;
    served.tool = [&](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
        // The reply stream closes before the answer exists, so the client only gets the answer by
        // resuming the stream, which replays it.
        served.sessionTransport()->closeSSEStream(runningRequestKey());
        co_return textResult("answered");
    };
    auto outcome = testing_support::runAsync(served.io, [&]() -> asio::awaitable<std::pair<std::string, bool>> {
        auto client = makeClient();
        std::size_t changes = 0;
        // Counts the notifications that reach the client, which can only arrive on its GET stream.
        client->onNotification<ToolListChanged>([&](Message<ToolListChanged>) -> asio::awaitable<void> {
            ++changes;
            co_return;
        });
        co_await client->connect(served.clientTransport(true));
        auto result = co_await client->callTool("sign");
        auto text = textOf(result);
        // Sent outside any request after the call returned, so it travels on the server's own
        // stream. The client hears it only if its listener left the resumed stream.
        co_await served.session()->notify(ToolListChanged::message());
        // Waits up to five seconds for exactly one notification.
        bool heard = co_await eventually([&] { return changes == 1; }, 5s);
        co_await client->disconnect();
        co_await served.stop();
        co_return std::pair{text, heard};
    });
    EXPECT_EQ(outcome.first, "answered");
    EXPECT_TRUE(outcome.second) << "notifications/tools/list_changed never reached the client";
}

TEST(ClientHTTPSessionTest, WithoutTheEventStreamAReplyCutShortIsResumedOnce) {
    LoopbackServer served;
    // Without the event stream, the client must resume the cut reply once to get an answer
    // produced 100ms after the cut.
    served.tool = [&](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
        served.sessionTransport()->closeSSEStream(runningRequestKey());
        co_await platform::sleepFor(100ms);
        co_return textResult("answered later");
    };
    auto text = testing_support::runAsync(served.io, [&]() -> asio::awaitable<std::string> {
        auto client = makeClient();
        co_await client->connect(served.clientTransport(false));
        // `startToolCall` does not wait for the answer, so the test polls for the request to
        // finish with a bound rather than hanging if the resume never happens.
        auto call = client->startToolCall("sign");
        std::string text;
        bool ended = co_await eventually([&] { return call.requestTask.isFinished(); }, 5s);
        if (ended) {
            try {
                // Runs only if the call ended; otherwise `text` stays empty and the check below
                // fails.
                auto result = co_await call.value();
                text = textOf(result.content);
            } catch (const std::exception& e) {
                text = e.what();
            }
        }
        co_await client->disconnect();
        co_await served.stop();
        co_return text;
    });
    EXPECT_EQ(text, "answered later");
}

TEST(ClientHTTPSessionTest, WithoutTheEventStreamAStoppedServerFailsTheCall) {
    LoopbackServer served;
    // Lets the test stop the session only once the tool is really running.
    platform::OneShot<void> started;
    served.tool = [&](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
        started.resume();
        co_await platform::sleepFor(1h);
        co_return textResult("never");
    };
    auto ended = testing_support::runAsync(served.io, [&]() -> asio::awaitable<bool> {
        auto client = makeClient();
        co_await client->connect(served.clientTransport(false));
        auto call = client->startToolCall("sign");
        co_await started.wait();
        // Stops the session's engine only: the listener still accepts, so the call must end
        // because its session went away.
        co_await served.session()->stop();
        // Waits for the call to end by any outcome, success or failure, bounded at five seconds.
        bool ended = co_await eventually([&] { return call.requestTask.isFinished(); }, 5s);
        co_await client->disconnect();
        co_await served.stop();
        co_return ended;
    });
    EXPECT_TRUE(ended) << "the call kept waiting for a server that had stopped";
}

TEST(ClientHTTPSessionTest, CancelledCallsFreeTheirConnectionsAndStreams) {
    LoopbackServer served;
    // Shared with the tool body, which runs on the same context, so the test's waits observe these
    // counts directly.
    std::size_t started = 0;
    std::size_t cancelled = 0;
    served.tool = [&](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
        ++started;
        try {
            co_await platform::sleepFor(1h);
        } catch (const platform::CancellationError&) {
            ++cancelled;
            throw;
        }
        co_return textResult("never");
    };
    auto counts = testing_support::runAsync(served.io, [&]() -> asio::awaitable<std::vector<std::size_t>> {
        auto client = makeClient();
        co_await client->connect(served.clientTransport(true));
        // Waits for the GET stream so that its connection is already counted in `before`.
        co_await eventually([&] { return !served.requestsWithMethod("GET").empty(); });
        auto before = served.openConnections();
        // One call at a time: each cancel is sent only after its tool has started, so all five
        // cancel running work. Calls cancelled before they start would not raise `cancelled`.
        for (std::size_t i = 1; i <= 5; ++i) {
            auto call = client->startToolCall("wait");
            co_await eventually([&] { return started == i; });
            co_await client->cancelRequest(call.requestID, "changed my mind");
        }
        // All five tool bodies must have seen cancellation before connections are counted.
        co_await eventually([&] { return cancelled == 5; });
        // Both ends let go: the client of its reply connections, the server of the streams.
        co_await eventually([&] { return served.openConnections() <= before + 1; }, 5s);
        auto after = served.openConnections();
        co_await client->disconnect();
        co_await served.stop();
        co_return std::vector<std::size_t>{before, after, cancelled};
    });
    EXPECT_EQ(counts[2], 5u);
    EXPECT_LE(counts[1], counts[0] + 1) << "connections before: " << counts[0] << ", after: " << counts[1];
}

TEST(ClientHTTPSessionTest, TheFirstGETCarriesTheNegotiatedVersion) {
    LoopbackServer served;
    auto version = testing_support::runAsync(served.io, [&]() -> asio::awaitable<std::string> {
        auto client = makeClient();
        // Sent until the handshake settles another: an older version the server also knows.
        co_await client->connect(served.clientTransport(true, 60s, "2025-06-18"));
        co_await eventually([&] { return !served.requestsWithMethod("GET").empty(); });
        auto gets = served.requestsWithMethod("GET");
        // "no GET" and "none" make the failure message say which part was missing.
        std::string version = gets.empty() ? "no GET" : gets.front().header(HTTPHeaderName::protocolVersion).value_or("none");
        co_await client->disconnect();
        co_await served.stop();
        co_return version;
    });
    // The transport began with the older version, so a pass means the client handed the settled
    // version to its transport before its first GET.
    EXPECT_EQ(version, Version::latest());
}

TEST(ClientHTTPSessionTest, ARefusedGETLetsGoOfItsConnection) {
    // The stateless transport refuses the GET with 405: the listener stops, and the refused reply
    // must not keep its connection for the rest of the session.
    LoopbackServer served(false);
    // The stateless transport gives no session id, so a short wait keeps the client from spending
    // five seconds before its GET.
    served.sseInitializationTimeout = 0.1;
    auto counts = testing_support::runAsync(served.io, [&]() -> asio::awaitable<std::pair<std::size_t, bool>> {
        auto client = makeClient();
        co_await client->connect(served.clientTransport(true));
        co_await eventually([&] { return !served.requestsWithMethod("GET").empty(); });
        // A request after the refusal needs a connection: the refused GET's must not stay taken.
        co_await client->ping();
        // At most one connection may stay open once the ping is answered.
        bool released = co_await eventually([&] { return served.openConnections() <= 1; }, 5s);
        auto open = served.openConnections();
        co_await client->disconnect();
        co_await served.stop();
        co_return std::pair{open, released};
    });
    EXPECT_TRUE(counts.second) << "connections still open: " << counts.first;
}

TEST(ClientHTTPSessionTest, InitializingAgainOnTheSameTransportOpensANewSessionOnceTheServerForgotTheOld) {
    // Runs the whole scenario both without and with the GET event stream.
    for (bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "with the event stream" : "without the event stream");
        LoopbackServer served;
        auto seen = testing_support::runAsync(served.io, [&]() -> asio::awaitable<std::vector<std::string>> {
            auto client = makeClient();
            auto transport = served.clientTransport(streaming);
            co_await client->connect(transport);
            std::vector<std::string> seen;
            auto before = co_await client->callTool("sign");
            seen.push_back(textOf(before));
            // Kept to check that the session after re-initializing has a different id.
            const auto first = transport->sessionID();
            // The server drops the session and answers 404 to its id from then on.
            co_await served.forgetSessions();
            // With the event stream, its GET learns first; the next call learns it all the same.
            if (streaming) {
                // The GET on the forgotten session learns of the loss and clears the transport's
                // session id before any call does.
                EXPECT_TRUE(co_await eventually([&] { return !transport->sessionID(); }));
            }
            // The expected failure is recorded as its message, "Internal error: Session expired",
            // so the vector compares both outcomes.
            try {
                auto lost = co_await client->callTool("sign");
                seen.push_back(textOf(lost));
            } catch (const std::exception& e) {
                seen.push_back(e.what());
            }
            // Re-initializes on the same transport, which must send the handshake without the dead
            // session id.
            co_await client->initialize();
            auto after = co_await client->callTool("sign");
            seen.push_back(textOf(after));
            // "new session" needs both a present id and one that differs from the first.
            seen.push_back(transport->sessionID() && transport->sessionID() != first ? "new session" : "same session");
            co_await client->disconnect();
            co_await served.stop();
            co_return seen;
        });
        EXPECT_EQ(seen, (std::vector<std::string>{"done", "Internal error: Session expired", "done", "new session"}));
        // The handshake that opened the new session carried no session id.
        auto posts = served.requestsWithMethod("POST");
        // Counts POST bodies that contain the initialize method: one for the first session and one
        // for the second.
        auto handshakes = std::count_if(posts.begin(), posts.end(), [](const HTTPRequest& post) {
            return post.body && post.body->find("\"initialize\"") != std::string::npos;
        });
        EXPECT_EQ(handshakes, 2);
        for (const auto& post : posts) {
            if (post.body && post.body->find("\"initialize\"") != std::string::npos) {
                // Neither handshake may carry a session id, not even after a session had been
                // established.
                EXPECT_EQ(post.header(HTTPHeaderName::sessionID), std::nullopt);
            }
        }
    }
}

}  // namespace
}  // namespace mcp::test
