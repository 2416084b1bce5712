// A server built on the library, over standard input and output, whose tools an MCP client lists
// and calls: one tool with a description, one without.
#include "mcp/base/transports/stdio_transport.hpp"
#include "mcp/methods/call_tool.hpp"
#include "mcp/methods/list_tools.hpp"
#include "mcp/server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <unistd.h>

namespace asio = boost::asio;
using namespace mcp;

namespace {

asio::awaitable<ListTools::Result> listTools(ListTools::Parameters) {
    co_return ListTools::Result{{
        Tool("described", std::nullopt, "Says what it does", Value::object({{"type", "object"}})),
        Tool("bare", std::nullopt, std::nullopt, Value::object({{"type", "object"}})),
    }};
}

asio::awaitable<CallTool::Result> callTool(CallTool::Parameters parameters) {
    co_return CallTool::Result({Tool::Content::text("called " + parameters.name)});
}

asio::awaitable<void> serve(std::shared_ptr<Server> server) {
    auto transport = std::make_shared<StdioTransport>(STDIN_FILENO, STDOUT_FILENO);
    co_await server->start(transport);
    // The client ending its input ends the session.
    co_await server->waitUntilCompleted();
    co_await server->stop();
}

}  // namespace

int main() {
    asio::io_context io;
    auto server = Server::create("stdio-tool-server", "1.0");
    ServerCapabilities capabilities;
    capabilities.tools = ServerCapabilities::Tools{false};
    server->setCapabilities(capabilities);
    server->withMethodHandler<ListTools>(listTools).withMethodHandler<CallTool>(callTool);
    asio::co_spawn(io, serve(server), asio::detached);
    io.run();
    return 0;
}
