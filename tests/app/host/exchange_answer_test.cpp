/*
 * Compares, case by case, the HTTP answer of the host's exchange with the answer of a freshly
 * assembled MCP server on a stateless transport, and requires the status, headers and body to be
 * equal. Each Case starts from a request that passes every check, then changes the body, the
 * method or single headers. Together the cases cover ids, parameters, malformed JSON, each
 * validator's refusal and recorded client handshakes. For every case a new plain engine is
 * started, asked once and stopped, and then the shared harness's exchange answers the same request
 * with the same token, all inside one harness.run.
 */
#include "host/bearer_token_validator.hpp"
#include "host/server_description.hpp"
#include "tools/tool_catalog.hpp"
#include "host_harness.hpp"
#include "mcp/base/transports/http_server/accept_header_validator.hpp"
#include "mcp/base/transports/http_server/content_type_validator.hpp"
#include "mcp/base/transports/http_server/origin_validator.hpp"
#include "mcp/base/transports/http_server/protocol_version_validator.hpp"
#include "mcp/base/transports/http_server/standard_validation_pipeline.hpp"
#include "mcp/base/transports/http_server/stateless_http_server_transport.hpp"
#include "mcp/methods/call_tool.hpp"
#include "mcp/methods/list_tools.hpp"
#include "mcp/server/server.hpp"
#include "platform/describe.hpp"
#include "support/client_initialize_fixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace inkwarden {
namespace {

using testing::HostHarness;
namespace asio = boost::asio;

// Headers that pass every validator in plainEngine, including the token "secret" that both engines
// are given; each case edits its own copy of them.
const std::map<std::string, std::string> kGoodHeaders = {
    {"Authorization", "Bearer secret"},
    {"Host", "127.0.0.1:47292"},
    {"Accept", "application/json, text/event-stream"},
    {"Content-Type", "application/json"},
};

// One request to send to both engines: what labels failures, body is sent verbatim, and each
// headers entry either overrides the matching kGoodHeaders entry or, when empty, removes that
// header.
struct Case {
    const char* what;
    std::string body;
    std::map<std::string, std::optional<std::string>> headers = {};
    std::string method = "POST";
};

// Starts from a fresh copy of kGoodHeaders, so one case's edits never leak into another;
// {"Authorization", nullopt} erases the token, and {"Origin", ...} adds a header that is absent by
// default. The path is always /mcp.
mcp::HTTPRequest requestOf(const Case& c) {
    auto headers = kGoodHeaders;
    for (const auto& [name, value] : c.headers) {
        if (value) headers[name] = *value;
        else headers.erase(name);
    }
    return mcp::HTTPRequest{c.method, headers, c.body, std::string("/mcp")};
}

// Splices id and rest in unquoted, so id may be any JSON text, even an invalid id, and rest must
// begin with a comma: list("2", R"(,"params":{})") gives
// {"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}}.
std::string list(const std::string& id, const std::string& rest = "") {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/list")" + rest + "}";
}

// The id is spliced raw and the version quoted, with empty capabilities and a fixed client name
// and title.
std::string initialize(const std::string& id, const std::string& version) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"initialize","params":{"protocolVersion":")" + version +
           R"(","capabilities":{},"clientInfo":{"name":"cli","title":"Client","version":"1"}}})";
}

// Byte-for-byte equality of the three parts of a response, with each failure labelled by its case.
void expectSame(const mcp::HTTPResponse& expected, const mcp::HTTPResponse& actual, const char* what) {
    EXPECT_EQ(expected.statusCode(), actual.statusCode()) << what;
    EXPECT_EQ(expected.headers(), actual.headers()) << what;
    EXPECT_EQ(expected.bodyData(), actual.bodyData()) << what;
}

/// The answer of a fresh engine built the plain way, as the exchange is described: a server of its
/// own with handlers giving the catalog and calling the tools, on a transport of its own checking
/// the token "secret", then stopped.
asio::awaitable<mcp::HTTPResponse> plainEngine(mcp::HTTPRequest request, const Tools& tools) {
    // Tools are switched on as a capability, so the initialize answers of both engines can be
    // compared.
    auto server = mcp::Server::create("inkwarden", serverVersion(), "Inkwarden", serverInstructions(),
                                      mcp::Server::Capabilities{.tools = {{true}}});
    server->withMethodHandler<mcp::ListTools>([](mcp::ListTools::Parameters) -> asio::awaitable<mcp::ListTools::Result> {
        co_return mcp::ListTools::Result{tool::catalog(), std::nullopt, std::nullopt};
    });
    // A throwing tool becomes a result with isError set and the failure described as text, not a
    // JSON-RPC error; tools is captured by reference, so it must outlive this call.
    server->withMethodHandler<mcp::CallTool>(
        [&tools](mcp::CallTool::Parameters parameters) -> asio::awaitable<mcp::CallTool::Result> {
            // The exception is kept, and the error result is built after the try block.
            std::exception_ptr failure;
            try {
                // Missing arguments become an empty tool::Arguments, and no progress token is
                // passed.
                auto contents = co_await tools.call(parameters.name, parameters.arguments.value_or(tool::Arguments{}),
                                                    std::nullopt);
                co_return mcp::CallTool::Result(std::move(contents), std::nullopt, false);
            } catch (...) {
                failure = std::current_exception();
            }
            co_return mcp::CallTool::Result({mcp::Tool::Content::text(platform::describe(failure))}, std::nullopt, true);
        });
    // The validators the exchange is compared against; a case that breaks several of them, such as
    // an initialize with the wrong token, also compares which refusal is given.
    auto transport = std::make_shared<mcp::StatelessHTTPServerTransport>(
        std::make_shared<mcp::StandardValidationPipeline>(std::vector<std::shared_ptr<const mcp::HTTPRequestValidator>>{
            std::make_shared<BearerTokenValidator>("secret"),
            std::make_shared<mcp::OriginValidator>(mcp::OriginValidator::localhost()),
            std::make_shared<mcp::AcceptHeaderValidator>(mcp::AcceptHeaderValidator::Mode::jsonOnly),
            std::make_shared<mcp::ContentTypeValidator>(),
            std::make_shared<mcp::ProtocolVersionValidator>(),
        }));
    // Starting before the request and stopping after it gives each case a server with nothing left
    // from earlier cases.
    co_await server->start(transport);
    auto response = co_await transport->handleRequest(std::move(request));
    co_await server->stop();
    co_return response;
}

// What the exchange answers is what a fresh engine built the plain way answers, byte for byte,
// whatever the request: plain requests of each method, ids and parameters of every shape, and
// every refusal.
TEST(ExchangeAnswerTest, AnswersAsAFreshPlainEngineDoes) {
    // Ids cover the signed 64-bit bounds and one past the maximum, fractions, exponents, minus
    // zero, null and non-number ids; later cases vary the parameters, the envelope, each
    // validator's refusal, the HTTP method, and tools/call and initialize outcomes.
    const std::vector<Case> cases = {
        {"an integer id", list("1")},
        {"a text id", list(R"("abc")")},
        {"a text id with escapes", list(R"("\u00e9\"\\/\n")")},
        {"the largest id", list("9223372036854775807")},
        {"the smallest id", list("-9223372036854775808")},
        {"an id past the range", list("9223372036854775808")},
        {"an integral fraction", list("1.0")},
        {"an exponent", list("1e2")},
        {"minus zero", list("-0")},
        {"a null id", list("null")},
        {"a fractional id", list("1.5")},
        {"an id that is true", list("true")},
        {"a request carrying a result", list("1", R"(,"result":{})")},
        {"empty parameters", list("2", R"(,"params":{})")},
        {"a cursor", list("3", R"(,"params":{"cursor":"x"})")},
        {"a progress token", list("4", R"(,"params":{"_meta":{"progressToken":"p"}})")},
        {"a cursor that is no text", list("5", R"(,"params":{"cursor":5})")},
        {"parameters that are a list", list("6", R"(,"params":[])")},
        {"null parameters", list("7", R"(,"params":null)")},
        {"an unknown member", list("8", R"(,"extra":true)")},
        {"blanks around", " \n" + list("9") + " \n"},
        {"a body past 64 KiB", list("10", R"(,"params":{"cursor":")" + std::string(65536, 'x') + R"("})")},
        {"no version", R"({"id":1,"method":"tools/list"})"},
        {"another version", R"({"jsonrpc":"1.0","id":1,"method":"tools/list"})"},
        // A repeated member counts once, its last, for the engine and the transport alike.
        {"the id twice", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"tools/list"})"},
        {"the method twice", R"({"jsonrpc":"2.0","id":1,"method":"ping","method":"tools/list"})"},
        {"a batch", "[" + list("1") + "]"},
        {"a notification", R"({"jsonrpc":"2.0","method":"tools/list"})"},
        {"another method", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
        {"the method's name with escapes", R"({"jsonrpc":"2.0","id":1,"method":"tools\/list"})"},
        {"no JSON", "{"},
        {"a wrong token", list("1"), {{"Authorization", "Bearer other"}}},
        {"no token", list("1"), {{"Authorization", std::nullopt}}},
        {"a foreign origin", list("1"), {{"Origin", "http://example.com"}}},
        {"a local origin", list("1"), {{"Origin", "http://localhost:3000"}}},
        {"no JSON accepted", list("1"), {{"Accept", "text/event-stream"}}},
        {"a text body", list("1"), {{"Content-Type", "text/plain"}}},
        {"an unknown protocol version", list("1"), {{"MCP-Protocol-Version", "1999-01-01"}}},
        {"a known protocol version", list("1"), {{"MCP-Protocol-Version", "2025-06-18"}}},
        {"a GET", list("1"), {}, "GET"},
        {"a lower-case post", list("1"), {}, "post"},
        {"a call", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_company_profile","arguments":{}}})"},
        {"a call with a text id", R"({"jsonrpc":"2.0","id":"c\/1","method":"tools/call","params":{"name":"get_company_profile"}})"},
        {"a call of an unknown tool", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"nothing"}})"},
        {"a call without a name", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{}})"},
        {"a call under an unknown version header",
         R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_company_profile"}})",
         {{"MCP-Protocol-Version", "1999-01-01"}}},
        {"a ping", R"({"jsonrpc":"2.0","id":5,"method":"ping"})"},
        {"an unknown method", R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})"},
        {"an initialize", initialize("1", "2025-06-18")},
        {"an initialize of an unknown version", initialize(R"("x")", "1999-01-01")},
        {"an initialize under an unknown version header", initialize("2", "2025-06-18"),
         {{"MCP-Protocol-Version", "1999-01-01"}}},
        {"an initialize with the wrong token", initialize("3", "2025-06-18"), {{"Authorization", "Bearer other"}}},
        {"an initialize with parameters of the wrong kind",
         R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"capabilities":{"roots":{"listChanged":"yes"}}}})"},
    };
    // And the handshakes real clients send.
    std::vector<Case> all = cases;
    // Each recorded client handshake is added as a case, labelled by its fixture name.
    for (auto fixture : testing_support::kClientInitializeFixtures) {
        all.push_back({fixture.data(), testing_support::clientInitialize(fixture)});
    }

    // One harness serves every case; only the plain engine is rebuilt each time.
    HostHarness harness;
    for (const auto& c : all) {
        // Optionals, because the responses only exist once the coroutine has produced them.
        std::optional<mcp::HTTPResponse> engine, handled;
        // The plain engine answers first and the exchange second, each with its own request built
        // anew by requestOf.
        harness.run([&]() -> asio::awaitable<void> {
            engine.emplace(co_await plainEngine(requestOf(c), harness.tools));
            handled.emplace(co_await harness.exchange.handle(requestOf(c), "secret"));
        });
        expectSame(*engine, *handled, c.what);
    }
}

}  // namespace
}  // namespace inkwarden
