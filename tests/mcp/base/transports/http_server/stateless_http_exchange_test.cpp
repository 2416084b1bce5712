// A server engine on a stateless HTTP transport, one fresh pair per HTTP request, as a local host
// serves them.
#include "mcp/base/transports/http_server/stateless_http_server_transport.hpp"

#include "mcp/base/initialize.hpp"
#include "mcp/methods/call_tool.hpp"
#include "mcp/methods/list_tools.hpp"
#include "mcp/methods/log_level.hpp"
#include "mcp/server/prepared_answer.hpp"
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

const Headers kHeaders{
    {"Accept", "application/json, text/event-stream"},
    {"Content-Type", "application/json"},
    {"Host", "localhost:47292"},
    {"MCP-Protocol-Version", "2025-06-18"},
};

HTTPRequest post(std::string body, Headers headers = kHeaders) {
    return HTTPRequest{"POST", std::move(headers), std::move(body), std::string("/mcp")};
}

boost::json::value json(std::string_view text) {
    return platform::json::parse(text);
}

/// What the tool handlers saw, for the checks after the exchange.
struct Seen {
    std::vector<std::optional<HTTPRequest>> httpContexts;
    int initializedNotifications = 0;
};

struct Exchange {
    asio::io_context io;
    CapturingLogHandler log;
    Seen seen;
    platform::OneShot<void> neverReleased;

    std::shared_ptr<Server> makeServer() {
        auto server = Server::create("inkwarden-test", "1.0", "Test", "Use it", Server::Capabilities{.tools = {{true}}});
        server->withMethodHandler<ListTools>([](ListTools::Parameters) -> asio::awaitable<ListTools::Result> {
            co_return ListTools::Result{{Tool("echo", std::nullopt, "Echoes its text",
                                              Value::object({{"type", Value("object")}}),
                                              Tool::Annotations(std::nullopt, true))},
                                        std::nullopt, std::nullopt};
        });
        server->withMethodHandler<CallTool>(
            [this, weak = std::weak_ptr<Server>(server)](CallTool::Parameters params) -> asio::awaitable<CallTool::Result> {
                auto context = Server::currentHandlerContext();
                seen.httpContexts.push_back(context && context->httpContext() ? std::optional(*context->httpContext()) : std::nullopt);
                if (params.name == "wait") co_await neverReleased.wait();
                if (params.name == "chatty") {
                    // A stateless transport has no channel for this; the answer still comes.
                    if (auto self = weak.lock()) co_await self->log(LogLevel::info, std::nullopt, Value("working"));
                }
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

/// One HTTP request answered by a fresh server alone, without its transport, or none.
std::optional<HTTPResponse> answerAlone(Exchange& exchange, HTTPRequest request) {
    return testing_support::runAsync(exchange.io, [&]() -> asio::awaitable<std::optional<HTTPResponse>> {
        auto server = exchange.makeServer();
        auto answer = co_await server->answerAlone(request, nullptr);
        // Whatever it gives, the server can still be started on the pair.
        EXPECT_EQ(server->connection(), nullptr);
        co_return answer;
    });
}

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
            auto headers = kHeaders;
            headers["MCP-Protocol-Version"] = "1999-01-01";
            return headers;
        }()));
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
    EXPECT_EQ(response.statusCode(), 200);
}

TEST(StatelessHTTPExchangeTest, AnswersToolsCallAndShowsTheHandlerItsHTTPRequest) {
    Exchange exchange;
    auto request = post(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a/b"}}})");
    auto response = exchange.handle(request);
    expectJSONBody(response, R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"a/b"}]}})");
    // Without the body, which the handler has as the request itself.
    request.body.reset();
    EXPECT_EQ(exchange.seen.httpContexts, (std::vector<std::optional<HTTPRequest>>{request}));
}

TEST(StatelessHTTPExchangeTest, AnswersPingAndEngineErrors) {
    Exchange exchange;
    expectJSONBody(exchange.handle(post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")),
                   R"({"id":2,"jsonrpc":"2.0","result":{}})");
    expectJSONBody(exchange.handle(post(R"({"jsonrpc":"2.0","id":3,"method":"tools/unknown"})")),
                   R"({"id":3,"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: Unknown method: tools/unknown",
                                                         "data":{"detail":"Unknown method: tools/unknown"}}})");
}

TEST(StatelessHTTPExchangeTest, AcceptsNotificationsWith202) {
    Exchange exchange;
    auto response = testing_support::runAsync(exchange.io, [&]() -> asio::awaitable<HTTPResponse> {
        auto server = exchange.makeServer();
        auto transport = std::make_shared<StatelessHTTPServerTransport>();
        co_await server->start(transport);
        auto answer = co_await transport->handleRequest(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
        // Answered before the server reads it; give its receive loop the turn to.
        while (exchange.seen.initializedNotifications == 0) {
            co_await platform::sleepFor(std::chrono::milliseconds(1));
        }
        co_await server->stop();
        co_return answer;
    });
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
    auto dropped = exchange.log.first(logging::Level::debug,
                                      "Server-initiated notification dropped in stateless mode (no GET SSE stream)");
    ASSERT_TRUE(dropped) << exchange.log.dump();
    EXPECT_EQ(dropped->metadataText("method"), "notifications/message");
}

TEST(StatelessHTTPExchangeTest, RefusalsNeverReachTheServer) {
    struct Case {
        const char* name;
        HTTPRequest request;
        int status;
        std::string body;
    };
    auto headersWith = [](std::string name, std::string value) {
        auto headers = kHeaders;
        headers[std::move(name)] = std::move(value);
        return headers;
    };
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
    Exchange exchange;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = exchange.handle(c.request);
        EXPECT_EQ(response.statusCode(), c.status);
        EXPECT_EQ(response.bodyData(), c.body);
    }
    EXPECT_TRUE(exchange.seen.httpContexts.empty());
}

TEST(StatelessHTTPExchangeTest, StoppingTheServerAnswersAWaitingRequest) {
    Exchange exchange;
    auto response = testing_support::runAsync(exchange.io, [&]() -> asio::awaitable<HTTPResponse> {
        auto server = exchange.makeServer();
        auto transport = std::make_shared<StatelessHTTPServerTransport>();
        co_await server->start(transport);
        auto executor = co_await asio::this_coro::executor;
        auto pending = platform::spawn(
            executor, transport->handleRequest(post(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"wait"}})")));
        // Stop once the handler runs.
        while (exchange.seen.httpContexts.empty()) {
            co_await platform::sleepFor(std::chrono::milliseconds(1));
        }
        co_await server->stop();
        auto answer = co_await pending.value();
        // Let the handler end, so that nothing is left suspended.
        exchange.neverReleased.resume();
        co_return answer;
    });
    exchange.io.restart();
    exchange.io.run();
    EXPECT_EQ(response.statusCode(), 500);
    EXPECT_EQ(response.bodyData(),
              R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"Internal error: Error processing request: Connection closed"},"id":null})");
}

// A prepared answer is the fresh engine's, byte for byte, for a result written straight to text
// (tools/list), one written through JSON (tools/call) and initialize, whose result follows the
// version asked for; whatever the engine would answer otherwise is left to it.
TEST(StatelessHTTPExchangeTest, APreparedAnswerIsTheEnginesOrNone) {
    const auto list = PreparedAnswer::of<ListTools>(ListTools::Result{
        {Tool("echo", std::nullopt, "Echoes its text", Value::object({{"type", Value("object")}}),
              Tool::Annotations(std::nullopt, true))},
        std::nullopt, std::nullopt});
    // The echo tool's answer to a call without arguments.
    const auto call = PreparedAnswer::of<CallTool>(CallTool::Result{{Tool::Content::text("?")}});
    // The echo tool's answer made for each call as its handler makes it; another tool's call, or
    // one the function fails to answer, is the engine's.
    const auto computed = PreparedAnswer::computing<CallTool>(
        [](const CallTool::Parameters& params) -> std::optional<CallTool::Result> {
            if (params.name == "left") return std::nullopt;
            if (params.name == "broken") throw std::runtime_error("broken");
            std::string text = "?";
            if (params.arguments) {
                if (auto found = params.arguments->find("text"); found != params.arguments->end()) {
                    if (auto s = found->second.stringValue()) text = std::string(*s);
                }
            }
            return CallTool::Result{{Tool::Content::text(text)}};
        });
    const auto initialize = PreparedAnswer::toInitialize(*Exchange().makeServer());
    auto initializing = [](std::string id, std::string params) {
        return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"initialize")" + params + "}";
    };
    const std::string kClient = R"("capabilities":{},"clientInfo":{"name":"c","version":"1"})";
    struct Case {
        const char* what;
        const PreparedAnswer& prepared;
        std::string body;
        bool prepares;
        Headers headers = kHeaders;
    };
    auto without = [](const char* name) {
        auto headers = kHeaders;
        headers.erase(name);
        return headers;
    };
    const std::vector<Case> cases = {
        {"a list", list, R"({"jsonrpc":"2.0","id":"a\/b","method":"tools/list"})", true},
        {"a list with a cursor", list, R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"c"}})", true},
        {"a list with a bad cursor", list, R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":3}})", false},
        {"a list without Accept", list, R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})", false, without("Accept")},
        {"a list as a notification", list, R"({"jsonrpc":"2.0","method":"tools/list"})", false},
        {"a list in a batch", list, R"([{"jsonrpc":"2.0","id":5,"method":"tools/list"}])", false},
        {"a ping asked of the list", list, R"({"jsonrpc":"2.0","id":6,"method":"ping"})", false},
        {"a call", call, R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo"}})", true},
        {"a call without parameters", call, R"({"jsonrpc":"2.0","id":8,"method":"tools/call"})", false},
        {"a call with a nameless tool", call, R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{}})", false},
        {"a computed call", computed,
         R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"echo","arguments":{"text":"\u00e9\"\/<"}}})", true},
        {"a computed call without arguments", computed, R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"echo"}})",
         true},
        {"a computed call the function leaves", computed,
         R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"left"}})", false},
        {"a computed call the function fails", computed,
         R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"broken"}})", false},
        {"a computed call with a nameless tool", computed, R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{}})",
         false},
        {"an initialize", initialize, initializing("10", R"(,"params":{"protocolVersion":"2025-06-18",)" + kClient + "}"), true},
        {"an initialize of an older version", initialize,
         initializing(R"("i")", R"(,"params":{"protocolVersion":"2024-11-05",)" + kClient + "}"), true},
        {"an initialize of an unknown version", initialize,
         initializing("11", R"(,"params":{"protocolVersion":"1999-01-01",)" + kClient + "}"), true},
        {"an initialize under an unknown version header", initialize,
         initializing("12", R"(,"params":{"protocolVersion":"2025-06-18",)" + kClient + "}"), true,
         [] {
             auto headers = kHeaders;
             headers["MCP-Protocol-Version"] = "1999-01-01";
             return headers;
         }()},
        {"an initialize with a client of the wrong kind", initialize,
         initializing("13", R"(,"params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":[]})"), false},
        {"an initialize without parameters", initialize, initializing("14", ""), false},
        {"a list asked of initialize", initialize, R"({"jsonrpc":"2.0","id":15,"method":"tools/list"})", false},
    };
    for (const auto& c : cases) {
        Exchange exchange;
        auto engine = exchange.handle(post(c.body, c.headers));
        auto prepared = c.prepared.answer(post(c.body, c.headers), *StatelessHTTPServerTransport::defaultValidationPipeline());
        EXPECT_EQ(prepared.has_value(), c.prepares) << c.what;
        if (!prepared) continue;
        EXPECT_EQ(prepared->statusCode(), engine.statusCode()) << c.what;
        EXPECT_EQ(prepared->headers(), engine.headers()) << c.what;
        EXPECT_EQ(prepared->bodyData(), engine.bodyData()) << c.what;
    }
}

}  // namespace
}  // namespace mcp

namespace mcp {
namespace {

// A server answering a plain request alone answers it as the pair does, its handler seeing the
// same HTTP context; whatever the pair answers otherwise (a refusal, initialize and ping, which
// starting registers, an unknown method, a notification or a batch) is left to it.
TEST(StatelessHTTPExchangeTest, AServerAloneAnswersAPlainRequestAsThePairDoesOrNotAtAll) {
    struct Case {
        const char* what;
        std::string body;
        bool alone;
        Headers headers = kHeaders;
        std::string method = "POST";
    };
    auto without = [](const char* name) {
        auto headers = kHeaders;
        headers.erase(name);
        return headers;
    };
    const std::vector<Case> cases = {
        {"a call", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})", true},
        {"a call with a text id", R"({"jsonrpc":"2.0","id":"a\/b","method":"tools/call","params":{"name":"echo"}})", true},
        {"a call that logs", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"chatty"}})", true},
        {"a call without a name", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{}})", true},
        {"a list", R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})", true},
        {"a call without Accept", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo"}})", false,
         without("Accept")},
        {"a lower-case post", R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo"}})", false, kHeaders,
         "post"},
        {"an initialize",
         R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})",
         false},
        {"a ping", R"({"jsonrpc":"2.0","id":8,"method":"ping"})", false},
        {"an unknown method", R"({"jsonrpc":"2.0","id":9,"method":"prompts/list"})", false},
        {"a notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false},
        {"a batch", R"([{"jsonrpc":"2.0","id":10,"method":"tools/list"}])", false},
        {"a null id", R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})", false},
        {"no JSON", "{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HTTPRequest request{c.method, c.headers, c.body, std::string("/mcp")};
        Exchange pair;
        auto expected = pair.handle(request);
        Exchange alone;
        auto answered = answerAlone(alone, request);
        EXPECT_EQ(answered.has_value(), c.alone);
        if (!answered) continue;
        EXPECT_EQ(answered->statusCode(), expected.statusCode());
        EXPECT_EQ(answered->headers(), expected.headers());
        EXPECT_EQ(answered->bodyData(), expected.bodyData());
        EXPECT_EQ(alone.seen.httpContexts, pair.seen.httpContexts);
    }
}

}  // namespace
}  // namespace mcp
