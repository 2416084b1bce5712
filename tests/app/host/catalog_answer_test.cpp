/*
 * Checks that the prepared tools/list answer built from the tool catalog is the engine's answer
 * byte for byte, and that it is given only where the engine would answer that way. Each case goes
 * through the engine alone and then through the full exchange, and the two answers must agree. If
 * the exchange can answer at once, that answer must match as well. The catalog's own answer,
 * checked against a pipeline of bearer token, origin, Accept, Content-Type and protocol-version
 * validators, must exist exactly for the cases marked fromCatalog and must match an engine answer
 * with status 200.
 */
#include "host/bearer_token_validator.hpp"
#include "host_harness.hpp"
#include "mcp/base/transports/http_server/accept_header_validator.hpp"
#include "mcp/base/transports/http_server/content_type_validator.hpp"
#include "mcp/base/transports/http_server/origin_validator.hpp"
#include "mcp/base/transports/http_server/protocol_version_validator.hpp"
#include "mcp/base/transports/http_server/standard_validation_pipeline.hpp"
#include "mcp/server/prepared_answer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace inkwarden {
namespace {

using testing::HostHarness;
namespace asio = boost::asio;

// These headers pass every check. A case's headers override or remove entries by name, and the
// token matches the "secret" given to the validator and to each exchange call.
const std::map<std::string, std::string> kGoodHeaders = {
    {"Authorization", "Bearer secret"},
    {"Host", "127.0.0.1:47292"},
    {"Accept", "application/json, text/event-stream"},
    {"Content-Type", "application/json"},
};

// Holds one request under test (its body, method and header changes) and whether the catalog is
// expected to answer it.
struct Case {
    const char* what;
    std::string body;
    /// Answered from the catalog's text rather than by the engine.
    bool fromCatalog;
    // A name mapped to text adds or replaces that header; a name mapped to nullopt drops it, as in
    // the "no token" case.
    std::map<std::string, std::optional<std::string>> headers = {};
    std::string method = "POST";
};

// Builds the request anew on each call, so every path gets the same input, always at /mcp. Names
// in the std::map match by exact spelling, so a case must use the capitalization of kGoodHeaders
// to replace one of them.
mcp::HTTPRequest requestOf(const Case& c) {
    auto headers = kGoodHeaders;
    for (const auto& [name, value] : c.headers) {
        if (value) headers[name] = *value;
        else headers.erase(name);
    }
    return mcp::HTTPRequest{c.method, headers, c.body, std::string("/mcp")};
}

// Splices `id` in as raw JSON, so a case can pass numbers, strings or literals, and `rest` adds
// members before the closing brace. For example, list("2", R"(,"params":{})") gives
// {"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}}.
std::string list(const std::string& id, const std::string& rest = "") {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/list")" + rest + "}";
}

// Builds an initialize request with a raw `id` and the protocol version quoted as text.
std::string initialize(const std::string& id, const std::string& version) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"initialize","params":{"protocolVersion":")" + version +
           R"(","capabilities":{},"clientInfo":{"name":"cli","title":"Client","version":"1"}}})";
}

// Compares status, headers and body, so the answers must match byte for byte and not only in
// meaning; `what` names the failing case.
void expectSame(const mcp::HTTPResponse& expected, const mcp::HTTPResponse& actual, const char* what) {
    EXPECT_EQ(expected.statusCode(), actual.statusCode()) << what;
    EXPECT_EQ(expected.headers(), actual.headers()) << what;
    EXPECT_EQ(expected.bodyData(), actual.bodyData()) << what;
}

// The catalog's answer is the engine's, byte for byte, and every request the engine would answer
// otherwise (a refusal, other parameters, an id it reads otherwise) is left to it; what the
// exchange answers is the engine's answer throughout.
TEST(CatalogAnswerTest, AnswersAsTheEngineDoesAndLeavesTheRestToIt) {
    // Per this table, the catalog answers an integer id within the signed 64-bit range, a whole
    // number written with a fraction or an exponent, and a text id. It leaves null, 1.5, true and
    // 2^63 to the engine.
    const std::vector<Case> cases = {
        {"an integer id", list("1"), true},
        {"a text id", list(R"("abc")"), true},
        {"a text id with escapes", list(R"("\u00e9\"\\/\n")"), true},
        {"the largest id", list("9223372036854775807"), true},
        {"the smallest id", list("-9223372036854775808"), true},
        {"an id past the range", list("9223372036854775808"), false},
        {"an integral fraction", list("1.0"), true},
        {"an exponent", list("1e2"), true},
        {"minus zero", list("-0"), true},
        {"a null id", list("null"), false},
        {"a fractional id", list("1.5"), false},
        {"an id that is true", list("true"), false},
        {"a request carrying a result", list("1", R"(,"result":{})"), false},
        {"empty parameters", list("2", R"(,"params":{})"), true},
        {"a cursor", list("3", R"(,"params":{"cursor":"x"})"), true},
        {"a progress token", list("4", R"(,"params":{"_meta":{"progressToken":"p"}})"), true},
        {"a cursor that is no text", list("5", R"(,"params":{"cursor":5})"), false},
        {"parameters that are a list", list("6", R"(,"params":[])"), false},
        {"null parameters", list("7", R"(,"params":null)"), true},
        {"an unknown member", list("8", R"(,"extra":true)"), true},
        {"blanks around", " \n" + list("9") + " \n", true},
        {"a body past 64 KiB", list("10", R"(,"params":{"cursor":")" + std::string(65536, 'x') + R"("})"), false},
        {"no version", R"({"id":1,"method":"tools/list"})", false},
        {"another version", R"({"jsonrpc":"1.0","id":1,"method":"tools/list"})", false},
        // A repeated member counts once, its last, for the engine and the transport alike.
        {"the id twice", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"tools/list"})", true},
        {"the method twice", R"({"jsonrpc":"2.0","id":1,"method":"ping","method":"tools/list"})", true},
        {"a batch", "[" + list("1") + "]", false},
        {"a notification", R"({"jsonrpc":"2.0","method":"tools/list"})", false},
        {"another method", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", false},
        {"the method's name with escapes", R"({"jsonrpc":"2.0","id":1,"method":"tools\/list"})", false},
        {"no JSON", "{", false},
        {"a wrong token", list("1"), false, {{"Authorization", "Bearer other"}}},
        {"no token", list("1"), false, {{"Authorization", std::nullopt}}},
        {"a foreign origin", list("1"), false, {{"Origin", "http://example.com"}}},
        {"a local origin", list("1"), true, {{"Origin", "http://localhost:3000"}}},
        {"no JSON accepted", list("1"), false, {{"Accept", "text/event-stream"}}},
        {"a text body", list("1"), false, {{"Content-Type", "text/plain"}}},
        {"an unknown protocol version", list("1"), false, {{"MCP-Protocol-Version", "1999-01-01"}}},
        {"a known protocol version", list("1"), true, {{"MCP-Protocol-Version", "2025-06-18"}}},
        {"a GET", list("1"), false, {}, "GET"},
        {"a lower-case post", list("1"), false, {}, "post"},
        // Calls are the engine's to answer.
        {"a call", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_company_profile","arguments":{}}})", false},
        {"a call with a text id", R"({"jsonrpc":"2.0","id":"c\/1","method":"tools/call","params":{"name":"get_company_profile"}})", false},
        {"a call of an unknown tool", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"nothing"}})", false},
        {"a call without a name", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{}})", false},
        {"a call under an unknown version header",
         R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_company_profile"}})", false,
         {{"MCP-Protocol-Version", "1999-01-01"}}},
        {"a ping", R"({"jsonrpc":"2.0","id":5,"method":"ping"})", false},
        {"an unknown method", R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})", false},
        // Initialize has prepared answers of its own.
        {"an initialize", initialize("1", "2025-06-18"), false},
        {"an initialize of an unknown version", initialize(R"("x")", "1999-01-01"), false},
        {"an initialize under an unknown version header", initialize("2", "2025-06-18"), false,
         {{"MCP-Protocol-Version", "1999-01-01"}}},
        {"an initialize with the wrong token", initialize("3", "2025-06-18"), false, {{"Authorization", "Bearer other"}}},
        {"an initialize with parameters of the wrong kind",
         R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"capabilities":{"roots":{"listChanged":"yes"}}}})", false},
    };

    // One harness serves every case. The answers are read right after run, so run must carry the
    // coroutine to its end before returning.
    HostHarness harness;
    // Builds the catalog's prepared tools/list answer from tool::catalog(), with both optional
    // parts left empty.
    const auto catalog = mcp::PreparedAnswer::of<mcp::ListTools>({tool::catalog(), std::nullopt, std::nullopt});
    // These are the checks the catalog applies before answering. The cases expect no catalog
    // answer for a wrong or missing token, a foreign origin, a wrong Accept or Content-Type, or an
    // unknown version header.
    const mcp::StandardValidationPipeline pipeline({
        std::make_shared<BearerTokenValidator>("secret"),
        std::make_shared<mcp::OriginValidator>(mcp::OriginValidator::localhost()),
        std::make_shared<mcp::AcceptHeaderValidator>(mcp::AcceptHeaderValidator::Mode::jsonOnly),
        std::make_shared<mcp::ContentTypeValidator>(),
        std::make_shared<mcp::ProtocolVersionValidator>(),
    });
    for (const auto& c : cases) {
        std::optional<mcp::HTTPResponse> engine, handled;
        // The engine path and the full exchange get the same request and token in turn, and both
        // results are kept outside the coroutine so they can be compared.
        harness.run([&]() -> asio::awaitable<void> {
            engine.emplace(co_await harness.exchange.handleThroughEngine(requestOf(c), "secret"));
            handled.emplace(co_await harness.exchange.handle(requestOf(c), "secret"));
        });
        expectSame(*engine, *handled, c.what);
        // Whatever is answered without waiting is the engine's answer too.
        if (auto atOnce = harness.exchange.answerAtOnce(requestOf(c), "secret")) expectSame(*engine, *atOnce, c.what);
        else EXPECT_FALSE(c.fromCatalog) << c.what << ": not at once";
        // The catalog answers synchronously, from the request and the pipeline alone.
        auto answered = catalog.answer(requestOf(c), pipeline);
        // Fails if the catalog answers a case meant for the engine, or stays silent on a case
        // marked fromCatalog.
        EXPECT_EQ(answered.has_value(), c.fromCatalog) << c.what;
        if (answered) {
            // Only successful answers are prepared, so a catalog answer must match an engine
            // answer with status 200.
            EXPECT_EQ(engine->statusCode(), 200) << c.what;
            expectSame(*engine, *answered, c.what);
        }
    }
}

}  // namespace
}  // namespace inkwarden
