// An MCP client that starts a server program and talks to it over the program's standard input
// and output: `client ./stdio_server`. It lists the server's tools, calls them, and lends the
// server its "model" when the server asks for one (a sampling request).
#include "mcp/base/transports/stdio_transport.hpp"
#include "mcp/client/client.hpp"
#include "platform/async/task.hpp"
#include "platform/describe.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace asio = boost::asio;
using mcp::CreateSamplingMessage;
using mcp::Sampling;

// The server's process and our ends of its standard input and output.
struct ServerProcess {
    pid_t pid = -1;
    int toServer = -1;
    int fromServer = -1;
};

// Starts `argv[0]` with pipes for its standard input and output; its standard error stays ours.
ServerProcess startServer(char** argv) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    ServerProcess server;
    const int error = posix_spawn(&server.pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (error != 0) throw std::runtime_error(std::string("cannot start ") + argv[0]);
    server.toServer = input[1];
    server.fromServer = output[0];
    return server;
}

// The text blocks of a tool's result, one after another.
std::string textOf(const mcp::Client::ToolOutcome& outcome) {
    std::string text;
    for (const auto& block : outcome.content) {
        if (const auto* piece = std::get_if<mcp::Tool::Content::Text>(&block.value)) text += piece->text;
    }
    if (outcome.isError.value_or(false)) throw std::runtime_error("the tool failed: " + text);
    return text;
}

// Answers the server's sampling requests. A real client would run its language model on the
// messages (after asking its user); this stand-in counts the words of the last one.
asio::awaitable<CreateSamplingMessage::Result> standInModel(CreateSamplingMessage::Parameters request) {
    std::size_t words = 0;
    for (const auto& block : request.messages.back().content.asArray()) {
        if (const auto* piece = std::get_if<mcp::content::Text>(&block.value)) {
            std::istringstream text(piece->text);
            for (std::string word; text >> word;) ++words;
        }
    }
    std::string answer = "A request of " + std::to_string(words) + " words.";
    co_return CreateSamplingMessage::Result{"stand-in-model", Sampling::StopReason::endTurn,
                                            Sampling::Message::Role::assistant, std::move(answer)};
}

asio::awaitable<void> talk(ServerProcess server) {
    // Say that this client can sample, and register the handler that does it, before connecting.
    mcp::Client::Capabilities capabilities;
    capabilities.sampling = mcp::Client::Capabilities::Sampling{};
    auto client = mcp::Client::create("example-client", "1.0.0", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, capabilities);
    client->withSamplingHandler(standInModel);

    // connect() runs the handshake: after it, the server's name and capabilities are known.
    auto transport = std::make_shared<mcp::StdioTransport>(server.fromServer, server.toServer);
    auto handshake = co_await client->connect(transport);
    std::cout << "connected to " << handshake.serverInfo.name << "\n";

    auto tools = co_await client->listTools();
    for (const auto& tool : tools.items) std::cout << "tool " << tool.name << ": " << tool.description.value_or("") << "\n";

    // Arguments are built before the co_await: g++ 12 cannot compile a braced map of string
    // literals inside a co_await expression.
    std::map<std::string, mcp::Value> numbers{{"a", 2}, {"b", 3}};
    auto sum = co_await client->callTool("add", numbers);
    std::cout << "add 2 3 = " << textOf(sum) << "\n";

    std::map<std::string, mcp::Value> story{{"text", "The quick brown fox jumps over the lazy dog."}};
    auto summary = co_await client->callTool("summarize", story);
    std::cout << "summarize = " << textOf(summary) << "\n";

    co_await client->disconnect();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: client <server program> [its arguments...]\n";
        return 2;
    }
    ServerProcess server;
    try {
        server = startServer(argv + 1);
    } catch (const std::exception& error) {
        std::cerr << "client: " << error.what() << "\n";
        return 1;
    }

    asio::io_context io;
    auto talked = platform::spawn(io.get_executor(), talk(server));
    // A server that stops answering must not keep this program waiting forever.
    io.run_for(std::chrono::seconds(60));

    // Closing its standard input tells the server to finish.
    ::close(server.toServer);
    ::close(server.fromServer);
    int status = 0;
    ::waitpid(server.pid, &status, 0);

    if (!talked.isFinished()) {
        std::cerr << "client: the server did not answer in time\n";
        return 1;
    }
    try {
        talked.get();
    } catch (...) {
        std::cerr << "client: " << platform::describe(std::current_exception()) << "\n";
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "client: the server did not end cleanly\n";
        return 1;
    }
    return 0;
}
