/*
 * Drives one full session through the harness's transport and compares every reply byte for byte:
 * an initialize handshake with a hook, the initialized notification, a tool listing, and three
 * tool calls. catalog supplies the listing that listTools returns. callTool answers in one of
 * three ways: an unknown name gets an isError result, a missing path makes it throw, and a valid
 * call gets text plus image content. The expected strings show that object keys come out in
 * alphabetical order and that unset optional fields, such as a nullopt title or description, are
 * left out.
 */
#include "mcp/server/server.hpp"

#include "mcp/methods/call_tool.hpp"
#include "mcp/methods/list_tools.hpp"
#include "server_harness.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace mcp::test {
namespace {

// A server set up as the application sets up its own: the tools capability, two tool handlers.
std::vector<Tool> catalog() {
    // The schema requires "path", but only callTool enforces that. The description appears in the
    // listing, and the nullopt title does not.
    Tool sign("sign_document", std::nullopt, "Signs a PDF at /inbox",
              Value::object({{"type", "object"},
                             {"properties", Value::object({{"path", Value::object({{"type", "string"}})}})},
                             {"required", Value::array({"path"})}}));
    // Both hints are set to false, and the expected listing shows that false hints are still
    // serialized under "annotations".
    sign.annotations.readOnlyHint = false;
    sign.annotations.openWorldHint = false;
    // get_profile has no title or description, so its listed entry holds only inputSchema and
    // name.
    return {sign, Tool("get_profile", std::nullopt, std::nullopt, Value::object({{"type", "object"}}))};
}

// The parameters are ignored, so every tools/list call returns the same two tools, rebuilt on each
// call.
asio::awaitable<ListTools::Result> listTools(ListTools::Parameters) {
    co_return ListTools::Result{catalog()};
}

asio::awaitable<CallTool::Result> callTool(CallTool::Parameters parameters) {
    // When arguments are absent, they are treated as an empty map, so request id 4 (with arguments
    // {}) and a call with no arguments both reach the missing-path throw.
    auto arguments = parameters.arguments.value_or(std::map<std::string, Value>{});
    // An unknown tool is answered as a normal result with isError set to true, not as a JSON-RPC
    // error, as the reply for id 3 shows.
    if (parameters.name != "sign_document") {
        co_return CallTool::Result({Tool::Content::text("Unknown tool: " + parameters.name)}, std::nullopt, true);
    }
    // If the key is absent, or stringValue yields no value, path stays empty and the call throws.
    auto path = arguments.count("path") ? arguments.at("path").stringValue() : std::nullopt;
    // The expected reply for id 4 shows this exception becoming a -32603 error whose message and
    // detail both carry the exception text.
    if (!path) throw std::invalid_argument("path is missing");
    // The text is JSON built by hand. For "/inbox/a.pdf" it yields a files list holding
    // "/inbox/a.pdf.signed.pdf", which the reply carries escaped inside the text field.
    co_return CallTool::Result({Tool::Content::text(R"({"files":[")" + std::string(*path) + R"(.signed.pdf"]})"),
                                Tool::Content::image("iVBORw0KGgo=", "image/png")},
                               std::nullopt, false);
}

TEST(ServerEndToEndTest, ListsAndCallsToolsWithExactlyTheseBytes) {
    ServerHarness h;
    ServerCapabilities capabilities;
    // listChanged set to true is what the handshake reply reports under capabilities.tools.
    capabilities.tools = ServerCapabilities::Tools{true};
    h.server->setCapabilities(capabilities);
    h.server->withMethodHandler<ListTools>(listTools).withMethodHandler<CallTool>(callTool);
    std::vector<std::string> clientInfo;
    // The hook records each client name, so the final check proves that it ran exactly once, with
    // the name from the initialize request.
    Server::InitializeHook hook = [&clientInfo](ClientInfo info, ClientCapabilities) -> asio::awaitable<void> {
        clientInfo.push_back(info.name);
        co_return;
    };

    const std::vector<std::string> requests = {
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"desk","version":"1"}}})",
        R"({"jsonrpc":"2.0","id":"list-1","method":"tools/list"})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"sign_document","arguments":{"path":"/inbox/a.pdf"}}})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"erase_disk"}})",
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"sign_document","arguments":{}}})",
    };
    auto replies = h.run([&]() -> asio::awaitable<std::vector<std::string>> {
        co_await h.server->start(h.transport, hook);
        std::vector<std::string> replies;
        // The handshake reply is collected before the initialized notification is pushed, which
        // keeps the order a client follows.
        auto handshake = co_await h.exchange(requests[0]);
        replies.push_back(handshake);
        // The notification gets no reply, so it adds nothing to replies.
        h.transport->push(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        for (std::size_t i = 1; i < requests.size(); ++i) {
            auto reply = co_await h.exchange(requests[i]);
            replies.push_back(reply);
        }
        co_return replies;
    });
    const std::vector<std::string> expected = {
        R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":true}},"instructions":"Use it for tests",)"
        R"("protocolVersion":"2025-06-18","serverInfo":{"name":"test-server","title":"Test Server","version":"1.2.3"}}})",
        R"({"id":"list-1","jsonrpc":"2.0","result":{"tools":[{"annotations":{"openWorldHint":false,"readOnlyHint":false},)"
        R"("description":"Signs a PDF at /inbox","inputSchema":{"properties":{"path":{"type":"string"}},"required":["path"],)"
        R"("type":"object"},"name":"sign_document"},{"inputSchema":{"type":"object"},"name":"get_profile"}]}})",
        R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"files\":[\"/inbox/a.pdf.signed.pdf\"]}","type":"text"},)"
        R"({"data":"iVBORw0KGgo=","mimeType":"image/png","type":"image"}],"isError":false}})",
        R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: erase_disk","type":"text"}],"isError":true}})",
        R"({"error":{"code":-32603,"data":{"detail":"path is missing"},"message":"Internal error: path is missing"},"id":4,"jsonrpc":"2.0"})",
    };
    // The size is asserted first so that the indexed loop below cannot read past either vector.
    ASSERT_EQ(replies.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(replies[i], expected[i]) << "reply " << i;
    EXPECT_EQ(clientInfo, std::vector<std::string>{"desk"});
    // Equal counts show that nothing beyond the five replies was sent, not even for the
    // notification.
    EXPECT_EQ(h.sent().size(), expected.size());
}

}  // namespace
}  // namespace mcp::test
