// An MCP server that its client starts as a program and talks to over standard input and output,
// one JSON-RPC message per line. It serves the two tools of example_tools.cpp.
#include "example_tools.hpp"
#include "mcp/base/transports/stdio_transport.hpp"
#include "mcp/server/server.hpp"
#include "platform/async/task.hpp"
#include "platform/describe.hpp"

#include <boost/asio/io_context.hpp>
#include <iostream>
#include <unistd.h>

// Serves the tools until the client closes the server's standard input.
boost::asio::awaitable<void> serve() {
    auto server = mcp::Server::create("example-stdio-server", "1.0.0");
    examples::addTools(*server);
    co_await server->start(std::make_shared<mcp::StdioTransport>(STDIN_FILENO, STDOUT_FILENO));
    co_await server->waitUntilCompleted();
    co_await server->stop();
}

int main() {
    // Everything the server does runs on one thread: the one running this io_context.
    boost::asio::io_context io;
    auto served = platform::spawn(io.get_executor(), serve());
    io.run();
    try {
        served.get();  // rethrows what ended the server early
    } catch (...) {
        // Standard output belongs to the protocol: anything else goes to standard error.
        std::cerr << "example-stdio-server: " << platform::describe(std::current_exception()) << "\n";
        return 1;
    }
    return 0;
}
