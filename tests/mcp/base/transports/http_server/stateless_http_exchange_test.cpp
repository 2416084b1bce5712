// A server engine on a stateless HTTP transport, one fresh pair per HTTP request, as a local host
// serves them.
#include "mcp/base/transports/http_server/stateless_http_server_transport.hpp"

#include "mcp/base/initialize.hpp"
#include "mcp/methods/call_tool.hpp"
#include "mcp/methods/elicitation.hpp"
#include "mcp/methods/list_tools.hpp"
#include "mcp/methods/log_level.hpp"
#include "mcp/server/server.hpp"
#include "platform/async/cancellation.hpp"
#include "platform/async/one_shot.hpp"
#include "platform/async/task.hpp"
#include "platform/json/parse.hpp"
#include "support/capturing_log_handler.hpp"
#include "support/run_async.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mcp {
namespace {

namespace asio = boost::asio;
using testing_support::CapturingLogHandler;
using Headers = std::map<std::string, std::string>;

// Every default request carries these, and each one passes one of the transport's checks: an
// Accept that includes application/json, a JSON Content-Type, a local Host and a supported
// protocol version. A test replaces one of them to set off one specific refusal and leaves the
// rest passing.
const Headers kHeaders{
    {"Accept", "application/json, text/event-stream"},
    {"Content-Type", "application/json"},
    {"Host", "localhost:47292"},
    {"MCP-Protocol-Version", "2025-06-18"},
};

// Sends to /mcp with the default headers unless a test passes its own. The body is always present
// here, so even the "EmptyBody" case sends an empty string rather than no body.
HTTPRequest post(std::string body, Headers headers = kHeaders) {
    return HTTPRequest{"POST", std::move(headers), std::move(body), std::string("/mcp")};
}

// Bodies are compared as parsed values, so key order and spacing do not matter. The one test that
// checks the engine's exact text compares the strings instead.
boost::json::value json(std::string_view text) {
    return platform::json::parse(text);
}

/// What the tool handlers saw, for the checks after the exchange.
struct Seen {
    // Holds one entry per run of the tools/call handler: the HTTP request the handler context
    // exposed, or nullopt when there was no context or no HTTP request. When it stays empty, no
    // call reached a handler, which is what the refusal test relies on.
    std::vector<std::optional<HTTPRequest>> httpContexts;
    // Counted by the notifications/initialized handler. AcceptsNotificationsWith202 polls it,
    // because that handler runs after the 202 has already gone out.
    int initializedNotifications = 0;
};

// Owns the io_context and the log capture shared by every request of a test. Each call to handle
// builds a fresh server and transport, so nothing carries from one request to the next except seen
// and log.
struct Exchange {
    asio::io_context io;
    CapturingLogHandler log;
    Seen seen;
    // The "wait" tool suspends on this. Only the stopping test resumes it, after it has its
    // answer, so that the handler ends.
    platform::OneShot<void> neverReleased;
    /// What the "ask" tool asks the client.
    std::function<asio::awaitable<void>(Server&)> ask;

    // The server declares tools with listChanged true, which the initialize answer echoes as
    // {"tools":{"listChanged":true}}. It lists the one "echo" tool, and its tools/call handler
    // acts on the tool name.
    std::shared_ptr<Server> makeServer() {
        auto server = Server::create("inkwarden-test", "1.0", "Test", "Use it", Server::Capabilities{.tools = {{true}}});
        server->withMethodHandler<ListTools>([](ListTools::Parameters) -> asio::awaitable<ListTools::Result> {
            co_return ListTools::Result{{Tool("echo", std::nullopt, "Echoes its text",
                                              Value::object({{"type", Value("object")}}),
                                              Tool::Annotations(std::nullopt, true))},
                                        std::nullopt, std::nullopt};
        });
        // The handler holds a weak_ptr to the server, not a shared_ptr, so that the server does
        // not keep itself alive through its own handler. If the lock fails, the ask and log steps
        // are skipped.
        server->withMethodHandler<CallTool>(
            [this, weak = std::weak_ptr<Server>(server)](CallTool::Parameters params) -> asio::awaitable<CallTool::Result> {
                // The context is recorded before any branch. This makes every call visible,
                // including "wait", which the stopping test polls for before it stops the server.
                auto context = Server::currentHandlerContext();
                seen.httpContexts.push_back(context && context->httpContext() ? std::optional(*context->httpContext()) : std::nullopt);
                // After a release, "wait" falls through to the echo path and answers "?", because
                // its request has no arguments.
                if (params.name == "wait") co_await neverReleased.wait();
                // An MCPError thrown by the test's ask function becomes the tool's text. The
                // failure therefore travels inside a successful result, where the test can compare
                // it; with no error the text is "answered".
                if (params.name == "ask") {
                    std::string failure = "answered";
                    try {
                        if (auto self = weak.lock()) co_await ask(*self);
                    } catch (const MCPError& error) {
                        failure = error.what();
                    }
                    co_return CallTool::Result{{Tool::Content::text(failure)}};
                }
                if (params.name == "chatty") {
                    // A stateless transport has no channel for this; the answer still comes.
                    if (auto self = weak.lock()) co_await self->log(LogLevel::info, std::nullopt, Value("working"));
                }
                // The text stays "?" when the arguments are absent, have no "text" key, or hold a
                // non-string value. For example, {"text":"a/b"} yields "a/b".
                std::string text = "?";
                if (params.arguments) {
                    if (auto found = params.arguments->find("text"); found != params.arguments->end()) {
                        if (auto s = found->second.stringValue()) text = std::string(*s);
                    }
                }
                co_return CallTool::Result{{Tool::Content::text(text)}};
            });
        server->onNotification<InitializedNotification>([this](Message<InitializedNotification>) -> asio::awaitable<void> {
            ++seen.initializedNotifications;
            co_return;
        });
        return server;
    }

    /// One HTTP request through a fresh transport and server: start, hand over, stop.
    HTTPResponse handle(HTTPRequest request) {
        // The server must be started on the transport before handleRequest is called, because the
        // request waits for the server's reply to come back through that transport. The transport
        // gets a null pipeline, which the refusal cases show still runs the default checks, and
        // this log's logger, so that messages it drops show up in exchange.log.
        return testing_support::runAsync(io, [&]() -> asio::awaitable<HTTPResponse> {
            auto server = makeServer();
            auto transport = std::make_shared<StatelessHTTPServerTransport>(nullptr, log.logger());
            co_await server->start(transport);
            auto response = co_await transport->handleRequest(request);
            co_await server->stop();
            co_return response;
        });
    }
};

// A plain JSON answer has status 200 and exactly one header. The raw body is printed on a mismatch
// so the real text is visible.
void expectJSONBody(const HTTPResponse& response, std::string_view expected) {
    EXPECT_EQ(response.statusCode(), 200);
    EXPECT_EQ(response.headers(), (Headers{{"Content-Type", "application/json"}}));
    ASSERT_TRUE(response.bodyData());
    EXPECT_EQ(json(*response.bodyData()), json(expected)) << *response.bodyData();
}

TEST(StatelessHTTPExchangeTest, AnswersInitialize) {
    Exchange exchange;
    auto response = exchange.handle(post(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"client","version":"9"}}})",
        // An initialize request passes whatever version header it carries.
        [] {
            // With a version that the refusal cases reject for tools/call, the initialize request
            // below is still answered with 200.
            auto headers = kHeaders;
            headers["MCP-Protocol-Version"] = "1999-01-01";
            return headers;
        }()));
    // The name, title, version and instructions come from Server::create. The protocolVersion
    // equals the one in the request params, not the header.
    expectJSONBody(response, R"({"id":1,"jsonrpc":"2.0","result":{
        "capabilities":{"tools":{"listChanged":true}},"instructions":"Use it","protocolVersion":"2025-06-18",
        "serverInfo":{"name":"inkwarden-test","title":"Test","version":"1.0"}}})");
}

TEST(StatelessHTTPExchangeTest, AnswersToolsListWithTheEnginesExactText) {
    Exchange exchange;
    auto response = exchange.handle(post(R"({"jsonrpc":"2.0","id":"list-1","method":"tools/list"})"));
    // The engine's own writing: sorted keys, "/" unescaped.
    EXPECT_EQ(response.bodyData(),
              R"({"id":"list-1","jsonrpc":"2.0","result":{"tools":[{"annotations":{"readOnlyHint":true},"description":"Echoes its text","inputSchema":{"type":"object"},"name":"echo"}]}})");
    // A byte-for-byte match: this body is the engine's own writing, passed through untouched by
    // the transport.
    EXPECT_EQ(response.statusCode(), 200);
}

TEST(StatelessHTTPExchangeTest, AnswersToolsCallAndShowsTheHandlerItsHTTPRequest) {
    Exchange exchange;
    auto request = post(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a/b"}}})");
    // A copy is sent, so request still holds its body for the comparison below.
    auto response = exchange.handle(request);
    expectJSONBody(response, R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"a/b"}]}})");
    // Without the body, which the handler has as the request itself.
    request.body.reset();
    // Exactly one entry, because one tools/call ran one handler.
    EXPECT_EQ(exchange.seen.httpContexts, (std::vector<std::optional<HTTPRequest>>{request}));
}

TEST(StatelessHTTPExchangeTest, AnswersPingAndEngineErrors) {
    Exchange exchange;
    // Ping has no parameters and answers with an empty object as its result.
    expectJSONBody(exchange.handle(post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")),
                   R"({"id":2,"jsonrpc":"2.0","result":{}})");
    // The unknown-method error repeats its detail in both message and data. The id 3 is kept even
    // on the error, since the request itself was valid.
    expectJSONBody(exchange.handle(post(R"({"jsonrpc":"2.0","id":3,"method":"tools/unknown"})")),
                   R"({"id":3,"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: Unknown method: tools/unknown",
                                                         "data":{"detail":"Unknown method: tools/unknown"}}})");
}

TEST(StatelessHTTPExchangeTest, AcceptsNotificationsWith202) {
    Exchange exchange;
    // This test builds its own server and transport instead of calling handle, because stopping
    // must wait until the handler has run.
    auto response = testing_support::runAsync(exchange.io, [&]() -> asio::awaitable<HTTPResponse> {
        auto server = exchange.makeServer();
        auto transport = std::make_shared<StatelessHTTPServerTransport>();
        co_await server->start(transport);
        // The 202 comes back once the body is queued for the server, before any handler sees it.
        auto answer = co_await transport->handleRequest(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
        // Answered before the server reads it; give its receive loop the turn to.
        while (exchange.seen.initializedNotifications == 0) {
            co_await platform::sleepFor(std::chrono::milliseconds(1));
        }
        co_await server->stop();
        co_return answer;
    });
    // An accepted notification gets no headers and no body, and the handler ran exactly once.
    EXPECT_EQ(response.statusCode(), 202);
    EXPECT_TRUE(response.headers().empty());
    EXPECT_FALSE(response.bodyData());
    EXPECT_EQ(exchange.seen.initializedNotifications, 1);
}

TEST(StatelessHTTPExchangeTest, DropsWhatTheServerSendsOnItsOwnAndStillAnswers) {
    Exchange exchange;
    auto response = exchange.handle(
        post(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"chatty","arguments":{"text":"done"}}})"));
    expectJSONBody(response, R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"done"}]}})");
    // The log notification the handler sent was dropped at debug level, and the tool's answer
    // still came with 200.
    auto dropped = exchange.log.first(logging::Level::debug,
                                      "Server-initiated notification dropped in stateless mode (no GET SSE stream)");
    ASSERT_TRUE(dropped) << exchange.log.dump();
    // The dropped message is identified by its JSON-RPC method, which is kept as log metadata.
    EXPECT_EQ(dropped->metadataText("method"), "notifications/message");
}

// No exchange can carry a request to the client: the call fails at once in the handler, which
// answers all the same, rather than waiting for an answer that cannot come.
TEST(StatelessHTTPExchangeTest, ARequestToTheClientFailsInTheHandlerWhichStillAnswers) {
    // Each case pairs a method name with the server call that would send that method to the
    // client.
    struct Case {
        const char* method;
        std::function<asio::awaitable<void>(Server&)> ask;
    };
    const std::vector<Case> cases = {
        {"roots/list", [](Server& server) -> asio::awaitable<void> { co_await server.listRoots(); }},
        {"sampling/createMessage",
         [](Server& server) -> asio::awaitable<void> {
             // The arguments are empty except for 100; the request is refused before any of them
             // matter.
             co_await server.requestSampling({}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 100);
         }},
        {"elicitation/create",
         [](Server& server) -> asio::awaitable<void> {
             co_await server.requestElicitation("Who are you?", Elicitation::RequestSchema{});
         }},
    };
    // A fresh Exchange per case, because ask must be set before handle builds the server.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        Exchange exchange;
        exchange.ask = c.ask;
        auto response = exchange.handle(post(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"ask"}})"));
        // This is the text of the MCPError the handler caught, with the method name in
        // parentheses. For "roots/list" it reads "...cannot carry a request to the client
        // (roots/list); serve this over a transport with sessions".
        const auto failure = std::string("Internal error: A stateless HTTP exchange cannot carry a request to the client (") +
                             c.method + "); serve this over a transport with sessions";
        // The failure arrives as a tool result with status 200, not as a JSON-RPC error. The
        // string is spliced straight into the JSON, which works because it holds no quotes or
        // backslashes.
        expectJSONBody(response, R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"type":"text","text":")" + failure +
                                     R"("}]}})");
    }
}

TEST(StatelessHTTPExchangeTest, RefusalsNeverReachTheServer) {
    struct Case {
        const char* name;
        HTTPRequest request;
        int status;
        std::string body;
    };
    // Copies the default headers and overrides one, so each case differs from a valid request in
    // one header only.
    auto headersWith = [](std::string name, std::string value) {
        auto headers = kHeaders;
        headers[std::move(name)] = std::move(value);
        return headers;
    };
    // A valid echo call, so only the changed header or method can be the cause of a refusal.
    const std::string call = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo"}})";
    const std::vector<Case> cases = {
        {"Get", HTTPRequest{"GET", kHeaders, std::nullopt, std::string("/mcp")}, 405,
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: Method Not Allowed"},"id":null})"},
        {"EmptyBody", post("", headersWith("Accept", "text/html")), 400,
         R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: Invalid JSON: Empty request body"},"id":null})"},
        {"Batch", post("[" + call + "]"), 400,
         R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: Invalid JSON: Invalid JSON-RPC message"},"id":null})"},
        // The server would run it as a request while nobody waits for its answer.
        {"CallWithNullId", post(R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"echo"}})"), 400,
         R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: Invalid JSON: Invalid JSON-RPC message"},"id":null})"},
        {"ForeignHost", post(call, headersWith("Host", "attacker.example")), 421,
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: Misdirected Request: Host header not allowed"},"id":null})"},
        {"ForeignOrigin", post(call, headersWith("Origin", "https://localhost:47292")), 403,
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: Forbidden: Origin not allowed"},"id":null})"},
        {"WrongAccept", post(call, headersWith("Accept", "text/event-stream")), 406,
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: Not Acceptable: Client must accept application\/json"},"id":null})"},
        {"WrongContentType", post(call, headersWith("Content-Type", "text/plain")), 415,
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: Unsupported Media Type: Content-Type must be application\/json"},"id":null})"},
        {"UnsupportedVersion", post(call, headersWith("MCP-Protocol-Version", "1999-01-01")), 400,
         R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: Bad Request: Unsupported protocol version: 1999-01-01. Supported: 2024-11-05, 2025-03-26, 2025-06-18, 2025-11-25"},"id":null})"},
    };
    // One Exchange for every case. A refusal leaves no state behind, and httpContexts accumulates
    // across all of them.
    Exchange exchange;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = exchange.handle(c.request);
        EXPECT_EQ(response.statusCode(), c.status);
        // Refusal bodies escape "/" as "\/" (see WrongAccept), unlike the engine's own text, so
        // they are compared as exact strings.
        EXPECT_EQ(response.bodyData(), c.body);
    }
    // Still empty after nine refusals: not one of them reached a tool handler.
    EXPECT_TRUE(exchange.seen.httpContexts.empty());
}

TEST(StatelessHTTPExchangeTest, StoppingTheServerAnswersAWaitingRequest) {
    Exchange exchange;
    auto response = testing_support::runAsync(exchange.io, [&]() -> asio::awaitable<HTTPResponse> {
        auto server = exchange.makeServer();
        auto transport = std::make_shared<StatelessHTTPServerTransport>();
        co_await server->start(transport);
        auto executor = co_await asio::this_coro::executor;
        // Spawned so that the test can stop the server while the request is still waiting for its
        // answer.
        auto pending = platform::spawn(
            executor, transport->handleRequest(post(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"wait"}})")));
        // Stop once the handler runs.
        while (exchange.seen.httpContexts.empty()) {
            co_await platform::sleepFor(std::chrono::milliseconds(1));
        }
        // Stopping the server ends the transport, and the pending request is answered at once
        // instead of hanging.
        co_await server->stop();
        // The answer is a 500 with a null id and "Connection closed", not the tool's result.
        auto answer = co_await pending.value();
        // Let the handler end, so that nothing is left suspended.
        exchange.neverReleased.resume();
        co_return answer;
    });
    // runAsync has already returned with the answer, so io has stopped. restart is required before
    // run can drive what the resume queued, such as the released handler finishing.
    exchange.io.restart();
    exchange.io.run();
    EXPECT_EQ(response.statusCode(), 500);
    EXPECT_EQ(response.bodyData(),
              R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"Internal error: Error processing request: Connection closed"},"id":null})");
}

/// A request to the "slow" tool, which says its answer will take a while and waits until released.
HTTPRequest slowCall(std::string accept, std::string meta = "") {
    // The id is written "s\/1", the JSON escape for "/", so it parses to "s/1", the id the
    // expected answer carries. meta is spliced inside params: for example
    // `,"_meta":{"progressToken":"p/1"}` gives {"name":"slow","_meta":{...}}.
    auto headers = kHeaders;
    headers["Accept"] = std::move(accept);
    return post(R"({"jsonrpc":"2.0","id":"s\/1","method":"tools/call","params":{"name":"slow")" + meta + "}}",
                std::move(headers));
}

/// Everything the stream carries until it ends.
asio::awaitable<std::vector<std::string>> eventsOf(platform::AsyncStream<std::string> events) {
    // Reads until next yields nothing. A stream that never ends would keep this suspended.
    std::vector<std::string> read;
    while (auto event = co_await events.next()) read.push_back(std::move(*event));
    co_return read;
}

// The handler sets waiting after willTakeAWhile, sets handlerCancelled when a cancellation reaches
// it, and finishes once the test resumes released.
struct SlowExchange {
    asio::io_context io;
    platform::OneShot<void> released;
    bool waiting = false;
    bool handlerCancelled = false;

    std::shared_ptr<Server> makeServer() {
        auto server = Server::create("inkwarden-test", "1.0");
        server->withMethodHandler<CallTool>([this](CallTool::Parameters) -> asio::awaitable<CallTool::Result> {
            // Said first, so that by the time the test sees waiting, the transport has already
            // been told the answer will take a while.
            Server::currentHandlerContext()->willTakeAWhile("Waiting for the user");
            waiting = true;
            try {
                // Cancellable, unlike the release.
                while (!released.isResumed()) co_await platform::sleepFor(std::chrono::milliseconds(1));
            } catch (const platform::CancellationError&) {
                // Rethrown after noting it, so that the cancellation still ends the handler's
                // coroutine.
                handlerCancelled = true;
                throw;
            }
            co_return CallTool::Result{{Tool::Content::text("done")}};
        });
        return server;
    }
};

// A handler whose answer takes a while is answered as an event stream from then on, when the
// client takes one: a comment every while, the progress of the wait when the request asked for
// it, then the answer as the one message; the server outlives the exchange until then.
TEST(StatelessHTTPExchangeTest, ASlowAnswerComesAsAnEventStreamWhenTheClientTakesOne) {
    // Keys sorted as the engine writes them. The id is "s/1", unescaped, after parsing.
    const std::string answer = R"({"id":"s/1","jsonrpc":"2.0","result":{"content":[{"text":"done","type":"text"}]}})";
    // The progress a first beat carries: count 1 and no total.
    const std::string progress =
        R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"Waiting for the user",)"
        R"("progress":1,"progressToken":"p/1"}})";
    struct Case {
        const char* what;
        HTTPRequest request;
        /// The keep-alive read before the answer, or none for a plain JSON answer.
        std::optional<std::string> keepAlive;
    };
    // The first case accepts streams and asks for progress, so its first chunk is a keep-alive
    // comment followed by a progress message. The second accepts a stream only at q=0.5 and asks
    // for no progress, so it gets the bare comment. The third accepts only JSON and waits for a
    // plain answer.
    const std::vector<Case> cases = {
        {"progress asked for", slowCall("application/json, text/event-stream", R"(,"_meta":{"progressToken":"p/1"})"),
         ": keep-alive\n\nevent: message\ndata: " + progress + "\n\n"},
        {"no progress asked for", slowCall("text/event-stream;q=0.5, application/json"), ": keep-alive\n\n"},
        {"JSON alone accepted", slowCall("application/json", R"(,"_meta":{"progressToken":"p/1"})"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SlowExchange exchange;
        std::optional<HTTPResponse> response;
        std::vector<std::string> events;
        testing_support::runAsync(exchange.io, [&]() -> asio::awaitable<void> {
            auto server = exchange.makeServer();
            auto transport = std::make_shared<StatelessHTTPServerTransport>();
            // 20 ms, so the first beat comes soon after the handler says it is slow.
            transport->keepAliveInterval = std::chrono::milliseconds(20);
            co_await server->start(transport);
            auto executor = co_await asio::this_coro::executor;
            // Spawned, because in the stream cases handleRequest returns before the answer exists.
            auto handling = platform::spawn(executor, transport->handleRequest(c.request));
            if (!c.keepAlive) {
                // Nothing comes before the answer, a turn after the handler said it would take a while.
                while (!exchange.waiting) co_await platform::sleepFor(std::chrono::milliseconds(1));
                co_await platform::sleepFor(std::chrono::milliseconds(1));
                EXPECT_FALSE(handling.isFinished());
                exchange.released.resume();
                response = co_await handling.value();
                co_await server->stop();
                co_return;
            }
            // Returns while the handler is still waiting on released, with a response of stream
            // kind.
            response = co_await handling.value();
            EXPECT_EQ(response->kind(), HTTPResponse::Kind::stream);
            auto stream = *response->eventStream();
            // Read before the release, so this chunk can only be the keep-alive, plus the progress
            // when asked for.
            auto first = co_await stream.next();
            EXPECT_EQ(first, c.keepAlive);
            exchange.released.resume();
            events = co_await eventsOf(stream);
            // Waited on before stop: the server must outlive the stream until its answer has been
            // written.
            co_await transport->streamsEnded();
            co_await server->stop();
        });
        if (!c.keepAlive) {
            expectJSONBody(*response, answer);
            continue;
        }
        EXPECT_EQ(response->statusCode(), 200);
        // A stream response carries these two headers and no others.
        EXPECT_EQ(response->headers(), (Headers{{"Cache-Control", "no-cache"}, {"Content-Type", "text/event-stream"}}));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "event: message\ndata: " + answer + "\n\n");
        // The handler finished normally; ending the stream did not cancel it.
        EXPECT_FALSE(exchange.handlerCancelled);
    }
}

// The progress of a wait counts its beats, one more each time and with no total, which clients
// show as ongoing: a count of seconds made a bar that filled and emptied as it went.
TEST(StatelessHTTPExchangeTest, TheProgressOfAWaitCountsItsBeatsWithNoTotal) {
    SlowExchange exchange;
    std::vector<std::string> beats;
    testing_support::runAsync(exchange.io, [&]() -> asio::awaitable<void> {
        auto server = exchange.makeServer();
        auto transport = std::make_shared<StatelessHTTPServerTransport>();
        // 5 ms, so four beats come quickly. The progressToken is the number 7, and it is sent back
        // as a number.
        transport->keepAliveInterval = std::chrono::milliseconds(5);
        co_await server->start(transport);
        auto response = co_await transport->handleRequest(
            slowCall("application/json, text/event-stream", R"(,"_meta":{"progressToken":7})"));
        auto stream = *response.eventStream();
        // Four beats are read before the release, so none of them can be the answer.
        while (beats.size() < 4) {
            auto event = co_await stream.next();
            if (!event) break;
            beats.push_back(std::move(*event));
        }
        exchange.released.resume();
        co_await eventsOf(stream);
        co_await transport->streamsEnded();
        co_await server->stop();
    });
    ASSERT_EQ(beats.size(), 4u);
    for (std::size_t i = 0; i < beats.size(); ++i) {
        SCOPED_TRACE(beats[i]);
        const std::string head = ": keep-alive\n\nevent: message\ndata: ";
        ASSERT_TRUE(beats[i].starts_with(head) && beats[i].ends_with("\n\n"));
        // Cuts off the head and the trailing "\n\n", its last two characters, which leaves only
        // the notification JSON.
        const auto notification = json(beats[i].substr(head.size(), beats[i].size() - head.size() - 2));
        EXPECT_EQ(notification.at("method"), "notifications/progress");
        const auto& params = notification.at("params").as_object();
        EXPECT_EQ(params.at("progressToken"), 7);
        // The i-th beat counts i+1, giving 1, 2, 3, 4, with no total ever present.
        EXPECT_EQ(params.at("progress").to_number<double>(), static_cast<double>(i + 1));
        EXPECT_FALSE(params.contains("total"));
        EXPECT_EQ(params.at("message"), "Waiting for the user");
    }
}

// A client that leaves the stream before the answer wants none: its request's handler is
// cancelled, and the stream counts as ended, so the server can go.
TEST(StatelessHTTPExchangeTest, CancellingTheStreamCancelsTheHandler) {
    SlowExchange exchange;
    testing_support::runAsync(exchange.io, [&]() -> asio::awaitable<void> {
        auto server = exchange.makeServer();
        auto transport = std::make_shared<StatelessHTTPServerTransport>();
        co_await server->start(transport);
        auto response = co_await transport->handleRequest(slowCall("application/json, text/event-stream"));
        EXPECT_EQ(response.kind(), HTTPResponse::Kind::stream);
        // Cancelling from the client side ends the stream before any answer.
        response.eventStream()->cancel();
        co_await transport->streamsEnded();
        while (!exchange.handlerCancelled) co_await platform::sleepFor(std::chrono::milliseconds(1));
        co_await server->stop();
    });
    EXPECT_TRUE(exchange.handlerCancelled);
}

// A transport that terminates ends its streams: their clients hear the end, not a hang.
TEST(StatelessHTTPExchangeTest, TerminatingEndsTheStreams) {
    SlowExchange exchange;
    std::vector<std::string> events;
    testing_support::runAsync(exchange.io, [&]() -> asio::awaitable<void> {
        auto server = exchange.makeServer();
        auto transport = std::make_shared<StatelessHTTPServerTransport>();
        co_await server->start(transport);
        auto response = co_await transport->handleRequest(slowCall("text/event-stream, application/json"));
        // The server stops while the stream is still open and waiting for its answer.
        co_await server->stop();
        // The stream ends with nothing, not even a keep-alive, because the default interval has
        // not passed yet.
        events = co_await eventsOf(*response.eventStream());
        co_await transport->streamsEnded();
        // Resumed so that a handler still polling can leave its loop.
        exchange.released.resume();
    });
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace mcp
