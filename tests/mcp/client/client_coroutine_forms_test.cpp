// Calls written as a program would write them, compiled by the suite's compiler (g++ 12 on
// Debian 12, whose coroutines mishandle some temporaries that live across a co_await).
#include "mcp/client/client.hpp"

#include "mcp/base/cancelled_notification.hpp"
#include "mcp/base/transports/in_memory_transport.hpp"
#include "mcp/methods/call_tool.hpp"
#include "mcp/methods/resource_methods.hpp"
#include "mcp/server/server.hpp"
#include "support/run_async.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mcp {
namespace {

namespace asio = boost::asio;

/// A server with an echo tool and resource subscriptions, and a client connected to it in memory.
struct Peers {
    std::shared_ptr<Server> server = Server::create("forms-server", "1.0");
    std::shared_ptr<Client> client = Client::create("forms-client", "1.0");
    std::vector<std::string> unsubscribed;

    Peers() {
        ServerCapabilities capabilities;
        capabilities.tools = ServerCapabilities::Tools{false};
        capabilities.resources = ServerCapabilities::Resources{true, false};
        server->setCapabilities(capabilities);
        server->withMethodHandler<CallTool>([](CallTool::Parameters call) -> asio::awaitable<CallTool::Result> {
            const Value* message = nullptr;
            if (call.arguments) {
                auto found = call.arguments->find("message");
                if (found != call.arguments->end()) message = &found->second;
            }
            auto text = message && message->stringValue() ? std::string(*message->stringValue()) : "no message";
            co_return CallTool::Result({Tool::Content::text(text)});
        });
        server->withMethodHandler<ResourceUnsubscribe>([this](ResourceParameters resource) -> asio::awaitable<Empty> {
            unsubscribed.push_back(resource.uri);
            co_return Empty{};
        });
    }

    asio::awaitable<void> connect() {
        auto pair = InMemoryTransport::createConnectedPair();
        co_await server->start(pair.server);
        (void)co_await client->connect(pair.client);
    }

    asio::awaitable<void> stop() {
        co_await client->disconnect();
        co_await server->stop();
    }
};

std::vector<Tool::Content> hello() { return {Tool::Content::text("hello")}; }

TEST(ClientCoroutineFormsTest, ArgumentsBuiltBeforeTheAwaitOrTheCallAwaitedApart) {
    Peers peers;
    testing_support::runAsync([&]() -> asio::awaitable<void> {
        co_await peers.connect();
        // Named before the co_await: no braced list lives across the suspension.
        std::map<std::string, Value> arguments{{"message", "hello"}};
        EXPECT_EQ((co_await peers.client->callTool("echo", arguments)).content, hello());
        // Called in one statement, awaited in the next: the call took its arguments by value, so
        // the temporary map may be gone by the time the call runs.
        auto call = peers.client->callTool("echo", std::map<std::string, Value>{{"message", "hello"}});
        EXPECT_EQ((co_await std::move(call)).content, hello());
        co_await peers.stop();
    });
}

TEST(ClientCoroutineFormsTest, ParametersBuiltInsideTheAwaitInACoroutineLambda) {
    Peers peers;
    const std::string uri = "file:///watched";
    testing_support::runAsync([&]() -> asio::awaitable<void> {
        co_await peers.connect();
        // A braced aggregate built in a co_await is destroyed twice by g++ 12: the parameters
        // have a constructor, so this natural form is safe.
        auto unsubscribe = [client = peers.client, uri]() -> asio::awaitable<void> {
            co_await client->sendAndAwait(ResourceUnsubscribe::request(ID::random(), ResourceParameters{uri}));
        };
        co_await unsubscribe();
        co_await unsubscribe();
        // The same for a notification's parameters.
        co_await peers.client->notify(CancelledNotification::message(
            CancelledNotification::Parameters{ID("no such request"), std::string(40, 'r')}));
        co_await peers.stop();
    });
    EXPECT_EQ(peers.unsubscribed, (std::vector<std::string>{uri, uri}));
}

}  // namespace
}  // namespace mcp
