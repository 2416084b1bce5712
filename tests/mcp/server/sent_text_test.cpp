/*
 * Checks that strings shaped like data URLs pass through a tool call unchanged. The handler sees
 * them as plain text, and the reply carries them back as text content. Each case starts a fresh
 * server on an in-memory connected pair, sends one tools/call, waits for its single reply, then
 * stops the server.
 */
#include "mcp/server/server.hpp"

#include "mcp/base/transports/in_memory_transport.hpp"
#include "mcp/methods/call_tool.hpp"
#include "platform/json/parse.hpp"
#include "support/run_async.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mcp {
namespace {

namespace asio = boost::asio;

/// The texts a tool's handler read from its "text" and "list" arguments, in order.
std::vector<std::string> textsOf(const CallTool::Parameters& parameters) {
    std::vector<std::string> texts;
    // Every case sends an arguments object, so arguments is set here.
    const auto& arguments = *parameters.arguments;
    if (auto found = arguments.find("text"); found != arguments.end()) {
        // A non-string value is recorded as (no text) instead of failing.
        texts.emplace_back(found->second.stringValue().value_or("(no text)"));
    }
    if (auto found = arguments.find("list"); found != arguments.end()) {
        // A missing or non-array list gives an empty span and adds no texts.
        auto list = found->second.arrayValue().value_or(std::span<const Value>());
        for (const auto& element : list) texts.emplace_back(element.stringValue().value_or("(no text)"));
    }
    return texts;
}

TEST(SentTextTest, TextThatReadsAsADataURLReachesAToolAndGoesBackAsItWasSent) {
    struct Case {
        const char* name;
        std::string arguments;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"PlainDataURL", R"({"text":"data:,Ann"})", {"data:,Ann"}},
        {"Base64", R"({"text":"data:text/plain;base64,QW5u"})", {"data:text/plain;base64,QW5u"}},
        {"PathInAList", R"({"list":["data:,x.pdf","data:;charset=utf-8,hi%20there"]})",
         {"data:,x.pdf", "data:;charset=utf-8,hi%20there"}},
        // A whole double among the arguments takes the parameters through their JSON form.
        {"BesideAWholeDouble", R"({"text":"data:,ACME Ltd","scale":2.0})", {"data:,ACME Ltd"}},
        {"NoDataURL", R"({"text":"data:no comma"})", {"data:no comma"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        // A fresh server per case keeps seen and the reply to that case alone.
        auto server = Server::create("text-server", "1.0");
        server->withMethodHandler<CallTool>([&seen](CallTool::Parameters parameters) -> asio::awaitable<CallTool::Result> {
            seen = textsOf(parameters);
            std::vector<Tool::Content> content;
            for (const auto& text : seen) content.push_back(Tool::Content::text(text));
            co_return CallTool::Result(std::move(content));
        });
        auto answer = testing_support::runAsync([&]() -> asio::awaitable<std::string> {
            auto pair = InMemoryTransport::createConnectedPair();
            co_await server->start(pair.server);
            co_await pair.client->connect();
            // The receive stream is taken before the request is sent, and its next item is read as
            // the reply.
            auto replies = pair.client->receive();
            co_await pair.client->send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":)" +
                                       c.arguments + "}}");
            auto reply = co_await replies.next();
            co_await server->stop();
            // If no reply comes, (none) is returned and the parse below fails the case.
            co_return reply.value_or("(none)");
        });
        // The handler saw exactly the sent strings, text first and then the list in its order.
        EXPECT_EQ(seen, c.texts);
        auto result = platform::json::parse(answer).at("result");
        const auto& content = result.at("content").as_array();
        // There must be one text item per string, each equal to what was sent.
        ASSERT_EQ(content.size(), c.texts.size()) << answer;
        for (std::size_t i = 0; i < content.size(); ++i) {
            EXPECT_EQ(content[i].at("text").as_string(), c.texts[i]);
        }
    }
}

}  // namespace
}  // namespace mcp
