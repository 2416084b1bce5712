/*
 * Tests the server's side of the initialize handshake. The areas covered are version negotiation,
 * keeping the client's info and capabilities, and rejecting malformed params. The tests also check
 * that a second or concurrent handshake is refused, that the server recovers after a failing hook,
 * that the reply carries capabilities as they stand at handshake time, that ping is answered and
 * strict mode gates other methods, and that a warning is logged for list handlers whose capability
 * is not announced. initializeRequest builds request lines and errorReply builds the exact bytes
 * of an error reply, so most checks compare whole strings. Each case builds its own ServerHarness,
 * so no server state carries from one case to the next.
 */
#include "mcp/server/server.hpp"

#include "mcp/base/version.hpp"
#include "server_harness.hpp"
#include "support/client_initialize_fixtures.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mcp::test {
namespace {

// versionMember is spliced in verbatim just before "capabilities", so it must be empty or end with
// a comma, for example R"("protocolVersion":"x",)". clientName is inserted without escaping.
std::string initializeRequest(int id, std::string_view versionMember, std::string_view clientName = "client") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"initialize","params":{)" +
           std::string(versionMember) + R"("capabilities":{"roots":{}},"clientInfo":{"name":")" +
           std::string(clientName) + R"(","version":"9"}}})";
}

// The key order here (error, id, jsonrpc) matches the alphabetical order of the server's own
// replies, so whole-string comparison works.
std::string errorReply(int id, const MCPError& error) {
    return R"({"error":)" + text(error.toJSON()) + R"(,"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0"})";
}

TEST(ServerInitializeTest, NegotiatesTheVersionAndRecordsTheClient) {
    struct Case {
        const char* name;
        std::string versionMember;
        std::string answered;
    };
    // Known versions are echoed back. An empty, unknown or absent version is answered with
    // Version::latest().
    const Case cases[] = {
        {"Supported", R"("protocolVersion":"2025-06-18",)", "2025-06-18"},
        {"Oldest", R"("protocolVersion":"2024-11-05",)", "2024-11-05"},
        {"Empty", R"("protocolVersion":"",)", Version::latest()},
        {"Unknown", R"("protocolVersion":"2099-01-01",)", Version::latest()},
        {"Absent", "", Version::latest()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness h;
        auto reply = h.runStarted(
            [&]() -> asio::awaitable<std::string> { co_return co_await h.exchange(initializeRequest(1, c.versionMember)); });
        EXPECT_EQ(reply, R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{},"instructions":"Use it for tests",)"
                         R"("protocolVersion":")" + c.answered +
                             R"(","serverInfo":{"name":"test-server","title":"Test Server","version":"1.2.3"}}})");
        EXPECT_TRUE(h.server->isInitialized());
        EXPECT_EQ(h.server->protocolVersion(), c.answered);
        ASSERT_TRUE(h.server->clientInfo());
        EXPECT_EQ(h.server->clientInfo()->name, "client");
        ASSERT_TRUE(h.server->clientCapabilities());
        // The request sends roots as {}, so the stored capabilities must keep roots present even
        // though it is empty.
        EXPECT_TRUE(h.server->clientCapabilities()->roots);
    }
}

TEST(ServerInitializeTest, CompletesTheHandshakeOfEachClientAndKeepsWhatItOffers) {
    for (auto fixture : testing_support::kClientInitializeFixtures) {
        SCOPED_TRACE(fixture);
        const auto line = testing_support::clientInitialize(fixture);
        // The params are kept as parsed JSON, so each stored value can be compared with what the
        // fixture sent.
        const auto params = json(line).at("params");
        std::vector<ClientCapabilities> hookSaw;
        Server::InitializeHook hook = [&hookSaw](ClientInfo, ClientCapabilities offered) -> asio::awaitable<void> {
            hookSaw.push_back(std::move(offered));
            co_return;
        };
        ServerHarness h;
        auto reply = h.run([&]() -> asio::awaitable<std::string> {
            co_await h.server->start(h.transport, hook);
            co_return co_await h.exchange(line);
        });
        auto answer = json(reply).as_object();
        ASSERT_TRUE(answer.contains("result")) << reply;
        EXPECT_EQ(answer.at("id"), 0);
        // The server must echo the fixture's version, which requires every fixture to request a
        // version the server supports.
        EXPECT_EQ(answer.at("result").at("protocolVersion"), params.at("protocolVersion"));
        EXPECT_TRUE(h.server->isInitialized());
        EXPECT_EQ(h.server->clientInfo()->toJSON(), params.at("clientInfo"));
        const auto expected = ClientCapabilities::fromJSON(params.at("capabilities"));
        EXPECT_EQ(h.server->clientCapabilities(), expected);
        // The hook must run once and see exactly the capabilities the server stored.
        EXPECT_EQ(hookSaw, std::vector<ClientCapabilities>{expected});
        // Experimental content is compared as serialized text, so it must come back unchanged,
        // beyond mere equality of the decoded capabilities.
        if (const auto* experimental = params.at("capabilities").as_object().if_contains("experimental")) {
            EXPECT_EQ(text(h.server->clientCapabilities()->toJSON().at("experimental")), text(*experimental));
        }
    }
}

TEST(ServerInitializeTest, ParametersOfTheWrongKindAreInvalidParamsAndInitializeNothing) {
    struct Case {
        const char* name;
        std::string params;
        std::string detail;
    };
    // Every wrongly typed field, and params given as a string, yields "Invalid params field". Only
    // params set to null is reported as missing.
    const Case cases[] = {
        {"FlagAsText", R"({"capabilities":{"roots":{"listChanged":"yes"}}})", "Invalid params field"},
        {"ExperimentalAsList", R"({"capabilities":{"experimental":["codex/auth-change"]}})", "Invalid params field"},
        {"VersionAsNumber", R"({"protocolVersion":20250618})", "Invalid params field"},
        {"InfoWithoutVersion", R"({"clientInfo":{"name":"c"}})", "Invalid params field"},
        {"ParamsAsText", R"("initialize")", "Invalid params field"},
        {"ParamsNull", "null", "Missing required params field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness h;
        auto reply = h.runStarted([&]() -> asio::awaitable<std::string> {
            co_return co_await h.exchange(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + c.params + "}");
        });
        EXPECT_EQ(reply, errorReply(1, MCPError::invalidParams(c.detail)));
        // Pinning the numeric code guards against a change in what MCPError::invalidParams
        // produces.
        EXPECT_EQ(json(reply).at("error").at("code"), -32602);
        // A rejected initialize must leave the server uninitialized.
        EXPECT_FALSE(h.server->isInitialized());
    }
}

TEST(ServerInitializeTest, ASecondInitializeIsRefusedInEveryConfiguration) {
    // The refusal must hold in both the default and the strict configuration.
    for (auto configuration : {Server::Configuration::default_, Server::Configuration::strict_}) {
        SCOPED_TRACE(configuration.strict);
        ServerHarness h(configuration);
        auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
            auto first = co_await h.exchange(initializeRequest(1, "", "first"));
            // The second request asks for a different version and name. The checks below show that
            // the first handshake's name and its default version (it sent no version) stay in
            // place.
            auto second = co_await h.exchange(initializeRequest(2, R"("protocolVersion":"2024-11-05",)", "second"));
            co_return std::vector<std::string>{first, second};
        });
        EXPECT_EQ(replies[1], errorReply(2, MCPError::invalidRequest("Server is already initialized")));
        EXPECT_EQ(h.server->clientInfo()->name, "first");
        EXPECT_EQ(h.server->protocolVersion(), Version::latest());
    }
}

// A hook that throws MCPError has that error sent as is, while any other exception becomes an
// internal error with its message. Either way the server stays uninitialized, so a later attempt
// can still succeed.
TEST(ServerInitializeTest, AFailingHookLeavesTheServerUninitializedForAnotherTry) {
    ServerHarness h;
    std::vector<std::string> hookSaw;
    Server::InitializeHook hook = [&hookSaw](ClientInfo info, ClientCapabilities) -> asio::awaitable<void> {
        hookSaw.push_back(info.name);
        if (info.name == "refused") throw MCPError::invalidParams("not you");
        if (info.name == "broken") throw std::runtime_error("hook broke");
        co_return;
    };
    auto replies = h.run([&]() -> asio::awaitable<std::vector<std::string>> {
        co_await h.server->start(h.transport, hook);
        auto refused = co_await h.exchange(initializeRequest(1, "", "refused"));
        auto broken = co_await h.exchange(initializeRequest(2, "", "broken"));
        auto accepted = co_await h.exchange(initializeRequest(3, "", "welcome"));
        co_return std::vector<std::string>{refused, broken, accepted};
    });
    EXPECT_EQ(replies[0], errorReply(1, MCPError::invalidParams("not you")));
    EXPECT_EQ(replies[1], errorReply(2, MCPError::internalError("hook broke")));
    EXPECT_TRUE(json(replies[2]).as_object().contains("result"));
    // The hook runs on each attempt, including the refused ones.
    EXPECT_EQ(hookSaw, (std::vector<std::string>{"refused", "broken", "welcome"}));
    EXPECT_EQ(h.server->clientInfo()->name, "welcome");
}

TEST(ServerInitializeTest, TwoConcurrentHandshakesInitializeOnce) {
    ServerHarness h;
    // Each client waits on its own gate, so the test decides which handshake finishes first.
    std::map<std::string, platform::OneShot<void>> gates{{"a", {}}, {"b", {}}};
    platform::OneShot<void> bothInHooks;
    int inHooks = 0;
    Server::InitializeHook hook = [&](ClientInfo info, ClientCapabilities) -> asio::awaitable<void> {
        // This resumes only when the second hook is entered, which proves that both handshakes got
        // past the initialized check before either one finished.
        if (++inHooks == 2) bothInHooks.resume();
        co_await gates.at(info.name).wait();
    };
    auto replies = h.run([&]() -> asio::awaitable<std::vector<std::string>> {
        co_await h.server->start(h.transport, hook);
        h.transport->push(initializeRequest(1, R"("protocolVersion":"2025-06-18",)", "a"));
        h.transport->push(initializeRequest(2, R"("protocolVersion":"2024-11-05",)", "b"));
        co_await bothInHooks.wait();  // both found the server uninitialized
        // Releasing "a" first makes it the winner. When "b" finishes its hook, it finds the server
        // initialized and is refused, even though its hook ran.
        gates.at("a").resume();
        auto first = co_await h.transport->nextSent();
        gates.at("b").resume();
        auto second = co_await h.transport->nextSent();
        co_return std::vector<std::string>{first, second};
    });
    EXPECT_TRUE(json(replies[0]).as_object().contains("result"));
    EXPECT_EQ(replies[1], errorReply(2, MCPError::invalidRequest("Server is already initialized")));
    EXPECT_EQ(h.server->clientInfo()->name, "a");
    // The negotiated version is the one "a" asked for, not "b"'s.
    EXPECT_EQ(h.server->protocolVersion(), "2025-06-18");
}

TEST(ServerInitializeTest, AnswersWithTheCapabilitiesOfTheMoment) {
    ServerHarness h;
    auto reply = h.runStarted([&]() -> asio::awaitable<std::string> {
        ServerCapabilities capabilities;
        capabilities.tools = ServerCapabilities::Tools{true};
        capabilities.logging = ServerCapabilities::Logging{};
        // The capabilities are set after start but before initialize, and the reply must reflect
        // them.
        h.server->setCapabilities(capabilities);
        co_return co_await h.exchange(initializeRequest(1, ""));
    });
    // Keys are sorted, and logging, which has no members, serializes as an empty object.
    EXPECT_EQ(text(json(reply).at("result").at("capabilities")), R"({"logging":{},"tools":{"listChanged":true}})");
}

TEST(ServerInitializeTest, PingIsAnsweredBeforeAndAfterTheHandshakeInEveryConfiguration) {
    for (auto configuration : {Server::Configuration::default_, Server::Configuration::strict_}) {
        SCOPED_TRACE(configuration.strict);
        ServerHarness h(configuration);
        auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
            auto before = co_await h.exchange(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
            co_await h.exchange(initializeRequest(2, ""));
            // Params given as null must be accepted just as absent params are.
            auto after = co_await h.exchange(R"({"jsonrpc":"2.0","id":3,"method":"ping","params":null})");
            co_return std::vector<std::string>{before, after};
        });
        EXPECT_EQ(replies[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
        EXPECT_EQ(replies[1], R"({"id":3,"jsonrpc":"2.0","result":{}})");
    }
}

TEST(ServerInitializeTest, StrictModeLetsOtherRequestsThroughOnlyAfterTheHandshake) {
    ServerHarness h(Server::Configuration::strict_);
    auto replies = h.runStarted([&]() -> asio::awaitable<std::vector<std::string>> {
        auto before = co_await h.exchange(R"({"jsonrpc":"2.0","id":1,"method":"test/echo","params":1})");
        // The initialized notification alone does not open the gate, so request id 2 is still
        // refused.
        h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        auto stillBefore = co_await h.exchange(R"({"jsonrpc":"2.0","id":2,"method":"test/echo","params":2})");
        co_await h.exchange(initializeRequest(3, ""));
        auto after = co_await h.exchange(R"({"jsonrpc":"2.0","id":4,"method":"test/echo","params":4})");
        co_return std::vector<std::string>{before, stillBefore, after};
    });
    EXPECT_EQ(replies[0], errorReply(1, MCPError::invalidRequest("Server is not initialized")));
    EXPECT_EQ(replies[1], errorReply(2, MCPError::invalidRequest("Server is not initialized")));
    // test/echo returns its params, so the reply's result equals 4.
    EXPECT_EQ(replies[2], R"({"id":4,"jsonrpc":"2.0","result":4})");
}

}  // namespace
}  // namespace mcp::test

namespace mcp::test {
namespace {

// Each method name becomes a distinct method type with Value parameters and results, so one
// handler can be registered under three names. A pointer non-type template argument must refer to
// an object with linkage, which is why the names are constexpr arrays at namespace scope.
template <const char* Name>
struct ListMethod : BasicMethod<ListMethod<Name>> {
    static constexpr std::string_view name = Name;
    using Parameters = Value;
    using Result = Value;
};
constexpr char kToolsList[] = "tools/list";
constexpr char kPromptsList[] = "prompts/list";
constexpr char kResourcesList[] = "resources/list";

TEST(ServerInitializeTest, AListMethodServedWithoutItsCapabilityIsWarnedOfAtTheHandshake) {
    struct Case {
        const char* name;
        ServerCapabilities capabilities;
        std::vector<std::string> warnedMethods;
    };
    ServerCapabilities toolsOnly;
    // Only tools is announced, with listChanged set to false.
    toolsOnly.tools = ServerCapabilities::Tools{false};
    ServerCapabilities all = toolsOnly;
    all.prompts = ServerCapabilities::Prompts{};
    all.resources = ServerCapabilities::Resources{};
    // One warning is expected for each list method whose capability is absent, in registration
    // order: tools, prompts, resources.
    const std::vector<Case> cases{
        {"nothing announced", ServerCapabilities{}, {"tools/list", "prompts/list", "resources/list"}},
        {"tools announced", toolsOnly, {"prompts/list", "resources/list"}},
        {"everything announced", all, {}},
    };
    const std::string warning = "A handler is registered for a method whose capability is not announced: clients will not call it";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness h;
        auto empty = [](Value) -> asio::awaitable<Value> { co_return Value::object({}); };
        h.server->withMethodHandler<ListMethod<kToolsList>>(empty)
            .withMethodHandler<ListMethod<kPromptsList>>(empty)
            .withMethodHandler<ListMethod<kResourcesList>>(empty);
        h.server->setCapabilities(c.capabilities);
        // The warnings are checked after the handshake has been answered.
        h.runStarted([&]() -> asio::awaitable<std::string> { co_return co_await h.exchange(initializeRequest(1, "")); });
        std::vector<std::string> warned;
        // The "method" metadata of each matching warning is collected, with an empty string
        // standing in when an event lacks it.
        for (const auto& event : h.logs.events(logging::Level::warning, warning)) warned.push_back(event.metadataText("method").value_or(""));
        EXPECT_EQ(warned, c.warnedMethods) << h.logs.dump();
    }
}

}  // namespace
}  // namespace mcp::test
