// The real local host on a loopback port, for load generators: its runtime thread runs on the
// calling process's core set (pin it with taskset). Prints "ready <port>" once it listens and
// serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "../host_parts.hpp"
#include "host/mcp_host.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/memory_release.hpp"
#include "state/app_settings.hpp"

namespace asio = boost::asio;
using namespace inkwarden;

int main(int argc, char** argv) {
    // Without arguments the host listens on 47311 and expects the token "bench-token"; a
    // non-numeric port argument becomes 0 through atoi.
    const int port = argc > 1 ? std::atoi(argv[1]) : 47311;
    const std::string token = argc > 2 ? argv[2] : "bench-token";
    // The folder is named after the process id, so concurrent servers keep separate config, data
    // and runtime directories; it is removed once the runtime stops.
    auto folder = std::filesystem::temp_directory_path() / ("inkwarden-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "run");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    // The settings file gets the same port and token the load generators use, and it is written
    // before the host parts are built.
    std::filesystem::create_directories(folder / "config" / "inkwarden");
    std::ofstream(folder / "config" / "inkwarden" / "settings.json")
        << R"({"port":)" << port << R"(,"token":")" << token << R"("})";

    // As the application does at its start.
    returnFreedSegmentsAtOnce();
    raiseDescriptorLimit();
    bench::HostParts parts;
    auto& mainThread = parts.mainThread;
    auto& status = parts.status;
    auto& exchange = parts.exchange;

    // Concurrency hint 1 matches the single thread that calls run() below.
    asio::io_context runtime(1);
    auto host = MCPHost::create(runtime.get_executor(), mainThread, status, parts.settings,
                                [&exchange](mcp::HTTPRequest request, std::string token) {
                                    return exchange.handle(std::move(request), std::move(token));
                                },
                                MCPHost::Options{});
    asio::signal_set signals(runtime, SIGINT, SIGTERM);
    // Either signal stops the runtime, so run() returns and cleanup follows.
    signals.async_wait([&](auto, int) { runtime.stop(); });
    auto started = asio::co_spawn(runtime, host->start(), asio::use_future);
    // The wait for start happens on its own thread: calling get() on the main thread before run()
    // would block forever.
    std::thread announce([&] {
        started.get();
        bool running = mainThread.run([&] { return status.running(); });
        std::cout << (running ? "ready " : "failed ") << port << std::endl;
        // _Exit skips cleanup, so the temporary folder stays behind on failure.
        if (!running) std::_Exit(1);
    });
    runtime.run();
    announce.join();
    std::filesystem::remove_all(folder);
    return 0;
}
