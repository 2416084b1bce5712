/*
 * Sends raw HTTP requests to a started host and checks its JSON-RPC answers. Each client's
 * handshake fixture must get an initialize result that echoes the requested protocol version, and
 * the client must then be named in the status. Parameters of the wrong type must get error -32602,
 * and tool calls with optional members such as _meta and task must succeed.
 */
#include "host/host_exchange.hpp"

#include "host_harness.hpp"
#include "platform/json/parse.hpp"
#include "support/client_initialize_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace inkwarden {
namespace {

using testing::bodyOf;
using testing::HostHarness;
using testing::testToken;

/// `body` posted as an AI client posts it, with the test's token.
std::string post(std::uint16_t port, const std::string& body) {
    // Content-Length is the byte size of `body`, so the host reads exactly that body, and the Host
    // port follows the harness.
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer " + testToken() + "\r\nAccept: application/json, text/event-stream"
           "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Returns the text up to the first CRLF, e.g. "HTTP/1.1 200 OK", or the whole answer if there is
// no CRLF.
std::string statusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

TEST(ClientInitializeTest, EveryClientsHandshakeIsAnsweredWithAResult) {
    HostHarness harness;
    harness.start();
    for (auto fixture : testing_support::kClientInitializeFixtures) {
        SCOPED_TRACE(fixture);
        const auto line = testing_support::clientInitialize(fixture);
        // Reads the clientInfo object from the fixture so the test can predict the name the status
        // should show.
        const auto info = platform::json::parse(line).at("params").at("clientInfo").as_object();
        auto answer = harness.exchangeRaw(post(harness.port(), line));
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
        auto reply = platform::json::parse(bodyOf(answer)).as_object();
        ASSERT_TRUE(reply.contains("result")) << answer;
        // The reply's id is expected to be 0 for every fixture.
        EXPECT_EQ(reply.at("id"), 0);
        // The host answers with the protocol version the client asked for.
        EXPECT_EQ(reply.at("result").at("protocolVersion"),
                  platform::json::parse(line).at("params").at("protocolVersion"));
        EXPECT_EQ(reply.at("result").at("serverInfo").at("name"), "inkwarden");
        // The handshake reached the status: the client is named by its title, else its name.
        const auto* title = info.if_contains("title");
        const std::string shown(title ? title->as_string() : info.at("name").as_string());
        // Reads lastClient through harness.main.run rather than directly.
        EXPECT_EQ(harness.main.run([&] { return harness.status.lastClient(); }), shown);
    }
}

TEST(ClientInitializeTest, ParametersOfTheWrongKindAreAnsweredAsInvalidParams) {
    HostHarness harness;
    harness.start();
    struct Case {
        const char* name;
        std::string request;
    };
    // Each body is JSON-RPC with one member of the wrong type: text for listChanged, an array for
    // name, and an array for _meta.
    const Case cases[] = {
        {"Initialize",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"roots":{"listChanged":"yes"}}}})"},
        {"ToolsCall", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":["sign_document"]}})"},
        {"ToolsCallMeta", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","_meta":[1]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = harness.exchangeRaw(post(harness.port(), c.request));
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
        auto reply = platform::json::parse(bodyOf(answer));
        // The error carries the request's id, so the client can match it to its request.
        EXPECT_EQ(reply.at("id"), 1) << answer;
        EXPECT_EQ(reply.at("error").at("code"), -32602) << answer;
    }
}

TEST(ClientInitializeTest, ToolCallsCarryingWhatTheProtocolAllowsAreAnswered) {
    HostHarness harness;
    harness.start();
    // Members in any order, numeric and text ids and progress tokens, an extra namespaced _meta
    // entry and a task member must all be accepted.
    const std::string calls[] = {
        R"({"method":"tools/call","params":{"name":"get_company_profile","arguments":{},"_meta":{"progressToken":1}},"jsonrpc":"2.0","id":1})",
        R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"_meta":{"progressToken":"t","io.example/x":{"a":[1]}},"name":"get_company_profile","task":{"ttl":60000}}})",
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call);
        auto reply = platform::json::parse(bodyOf(harness.exchangeRaw(post(harness.port(), call))));
        ASSERT_TRUE(reply.as_object().contains("result")) << reply;
        // isError being false shows the tool itself succeeded, not only that a result envelope
        // came back.
        EXPECT_EQ(reply.at("result").at("isError"), false) << reply;
    }
}

}  // namespace
}  // namespace inkwarden
