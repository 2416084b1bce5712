// A ping after a pause, over stdio, to the library's stdio server and to the pinned TypeScript
// SDK's (sdk_stdio_server.mjs): the median and worst reply time of each, their ratio, and how
// often each server wakes while idle (its voluntary context switches per second).
//
// stdio_pause_bench <node tools folder> [pings] [pause milliseconds]
// stdio_pause_bench --serve     (the library's server, as the benchmark starts it)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp/base/transports/stdio_transport.hpp"
#include "mcp/server/server.hpp"
#include "support/child_process.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Runs the library's server on this process's stdin and stdout in a single-threaded io_context;
// the coroutine holds the server by value, and run() returns once the coroutine ends after the
// server completes and stops.
int serve() {
    asio::io_context io;
    auto server = mcp::Server::create("bench-stdio-server", "1.0");
    asio::co_spawn(
        io,
        [server]() -> asio::awaitable<void> {
            co_await server->start(std::make_shared<mcp::StdioTransport>(STDIN_FILENO, STDOUT_FILENO));
            co_await server->waitUntilCompleted();
            co_await server->stop();
        },
        asio::detached);
    io.run();
    return 0;
}

/// A server process on two pipes, read a line at a time.
class Peer {
public:
    // The parent closes the child's ends right after starting it, so the child's exit reads here
    // as end of output and closing input_ reaches the child as end of input.
    explicit Peer(std::vector<std::string> argv) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        process_ = testing_support::ChildProcess(
            {.arguments = std::move(argv), .descriptors = {{STDIN_FILENO, toChild[0]}, {STDOUT_FILENO, fromChild[1]}}});
        ::close(toChild[0]);
        ::close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
        // A failed start still closes this side's ends before throwing, since no destructor runs
        // for a constructor that throws.
        if (!process_.started()) {
            ::close(input_);
            ::close(output_);
            throw std::runtime_error(process_.failure());
        }
    }
    // Closing input_ first gives the server end of input before its process is ended.
    ~Peer() {
        ::close(input_);
        ::close(output_);
        process_.end();
    }

    void send(const std::string& line) {
        std::string bytes = line + "\n";
        // Loops over partial writes; a write of zero or an error means the server's input is gone.
        for (std::size_t done = 0; done < bytes.size();) {
            auto n = ::write(input_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) throw std::runtime_error("the server stopped reading");
            done += static_cast<std::size_t>(n);
        }
    }

    // Returns one line without its newline and keeps what was read past it for the next call, so a
    // chunk holding two replies loses neither; each chunk is awaited at most 10 seconds.
    std::string readLine() {
        for (;;) {
            if (auto end = buffered_.find('\n'); end != std::string::npos) {
                auto line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, 10000) != 1) throw std::runtime_error("the server did not answer");
            char chunk[4096];
            auto n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the server ended its output");
            buffered_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    /// Voluntary context switches of all its threads so far: each is a thread going to sleep
    /// and being woken.
    long wakeUps() const {
        long total = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(process_.pid()) + "/task")) {
            std::ifstream status(task.path() / "status");
            std::string line;
            while (std::getline(status, line)) {
                // The prefix is 24 characters and stol skips the tab after it; threads that
                // already exited are no longer listed, so their switches drop out of the total.
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
            }
        }
        return total;
    }

private:
    testing_support::ChildProcess process_;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
};

// The sorted ping times' middle and last values and the idle rate, for one server.
struct Figures {
    double medianMs = 0;
    double worstMs = 0;
    double idleWakeUpsPerSecond = 0;
};

Figures measure(std::vector<std::string> argv, int pings, std::chrono::milliseconds pause) {
    Peer peer(std::move(argv));
    // Handshake first: initialize with id 0, whose reply is read and discarded, then the
    // initialized notification, which gets no reply.
    peer.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
              R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    peer.readLine();
    peer.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    // Settled first: a server starting up wakes for reasons of its own.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Figures figures;
    const auto idle = std::chrono::seconds(2);
    long before = peer.wakeUps();
    std::this_thread::sleep_for(idle);
    // Switches counted over the two quiet seconds, divided by two; e.g. 9 switches in the window
    // give 4.5 wake-ups per second.
    figures.idleWakeUpsPerSecond = static_cast<double>(peer.wakeUps() - before) / static_cast<double>(idle.count());
    std::vector<double> milliseconds;
    // Pings are numbered from 1, since id 0 went to initialize; each waits out the pause first,
    // and only the time from send to reply counts.
    for (int i = 1; i <= pings; ++i) {
        std::this_thread::sleep_for(pause);
        auto sent = Clock::now();
        peer.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})");
        peer.readLine();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    // With an even count the upper of the two middle values is taken: 50 pings give index 25.
    figures.medianMs = milliseconds[milliseconds.size() / 2];
    figures.worstMs = milliseconds.back();
    return figures;
}

void print(const char* name, const Figures& figures) {
    std::printf("%-28s median %7.3f ms  worst %7.3f ms  idle %6.1f wake-ups/s\n", name, figures.medianMs,
                figures.worstMs, figures.idleWakeUpsPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
    // --serve is checked first, so this same executable, started again with it, is the library's
    // server being measured.
    if (argc >= 2 && std::string(argv[1]) == "--serve") return serve();
    if (argc < 2) {
        std::cerr << "usage: stdio_pause_bench <node tools folder> [pings] [pause milliseconds]\n";
        return 2;
    }
    const std::string nodeTools = argv[1];
    const int pings = argc > 2 ? std::atoi(argv[2]) : 50;
    const auto pause = std::chrono::milliseconds(argc > 3 ? std::atoi(argv[3]) : 100);
    char self[4096];
    // readlink doesn't terminate its result; one byte is kept back for the terminator set below.
    auto length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';
    // The library is measured first, then the SDK, each in a fresh server process with the same
    // pings and pause.
    auto library = measure({self, "--serve"}, pings, pause);
    // The SDK's server runs under the node in the tools folder's node_modules, from the script in
    // the benchmark's source folder, with the tools folder as its argument.
    auto sdk = measure({nodeTools + "/node_modules/.bin/node", BENCH_SOURCE_DIR "/sdk_stdio_server.mjs", nodeTools},
                       pings, pause);
    std::printf("a ping after %lld ms of quiet, %d times\n", static_cast<long long>(pause.count()), pings);
    print("library stdio server", library);
    print("TypeScript SDK stdio server", sdk);
    // The goals are printed only: the exit status is 0 whenever both measurements finish, whatever
    // the ratio or idle rate.
    std::printf("library / SDK median: %.2fx (goal: at most 2x); library idle: goal under 5 wake-ups/s\n",
                library.medianMs / sdk.medianMs);
    return 0;
}
