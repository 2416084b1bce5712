// One request of each kind the load generator sends through the host's own exchange and answer
// head, as every connection runs it, without the socket: the host's user-space share of a request,
// steadier than a load generator's figures on a shared machine.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "host/host_response_text.hpp"
#include "host/mcp_host.hpp"
#include "host_parts.hpp"
#include "platform/async/task.hpp"

namespace {

namespace asio = boost::asio;
using namespace inkwarden;

mcp::HTTPRequest posted(std::string body, std::string token = "bench-token") {
    return mcp::HTTPRequest{"POST",
                            {{"Accept", "application/json, text/event-stream"},
                             {"Authorization", "Bearer " + token},
                             {"Connection", "close"},
                             {"Content-Length", std::to_string(body.size())},
                             {"Content-Type", "application/json"},
                             {"Host", "127.0.0.1:47292"}},
                            std::move(body),
                            std::string("/mcp")};
}

mcp::HTTPRequest toolsList(std::string token = "bench-token") {
    return posted(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", std::move(token));
}

// The bodies of bench/host_load/run.sh.
const std::string kToolsCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_company_profile","arguments":{}}})";
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

asio::awaitable<void> answer(HostExchange& exchange, mcp::HTTPRequest request,
                             std::optional<mcp::HTTPResponse>& response) {
    response.emplace(co_await exchange.handle(std::move(request), "bench-token"));
}

/// Folders of their own for the inbox path in the tool descriptions (from the runtime folder) and
/// the settings the company profile and initialize read, gone with it.
struct BenchFolders {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("inkwarden-exchange-bench-" + std::to_string(::getpid()));

    BenchFolders() {
        std::filesystem::create_directories(folder / "run");
        std::filesystem::create_directories(folder / "config");
        std::filesystem::create_directories(folder / "data");
        ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    }
    ~BenchFolders() { std::filesystem::remove_all(folder); }
};

/// A client's name as the relay sends it, percent-encoded, in a header of every request.
const std::string kClientHeader = "Bench%20Client";

std::optional<mcp::HTTPResponse> handled(HostExchange& exchange, asio::io_context& io, const std::string& body,
                                         const std::optional<std::string>& client) {
    auto request = posted(body);
    if (client) request.headers.emplace("X-Inkwarden-Client", *client);
    // Taken as the host takes it: moved out of the exchange, never copied.
    std::optional<mcp::HTTPResponse> response;
    auto task = platform::spawn(io.get_executor(), answer(exchange, std::move(request), response));
    io.restart();
    while (!task.isFinished()) io.run_one();
    io.poll();
    return response;
}

void exchangeRequests(benchmark::State& state, const std::string& body,
                      const std::optional<std::string>& client = std::nullopt) {
    BenchFolders folders;
    bench::HostParts host;
    asio::io_context io;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto response = handled(host.exchange, io, body, client);
        if (!response || response->statusCode() != 200) state.SkipWithError("not answered 200");
        auto head = responseHead(*response, MCPHost::launchID());
        bytes = head.size() + (response->bodyData() ? response->bodyData()->size() : 0);
        benchmark::DoNotOptimize(head);
    }
    state.counters["answerBytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}

void BM_HostExchangeToolsList(benchmark::State& state) {
    exchangeRequests(state, toolsList().body.value());
}
BENCHMARK(BM_HostExchangeToolsList);

void BM_HostExchangeNamedToolsList(benchmark::State& state) {
    exchangeRequests(state, toolsList().body.value(), kClientHeader);
}
BENCHMARK(BM_HostExchangeNamedToolsList);

void BM_HostExchangeToolsCall(benchmark::State& state) {
    exchangeRequests(state, kToolsCall);
}
BENCHMARK(BM_HostExchangeToolsCall);

void BM_HostExchangeInitialize(benchmark::State& state) {
    exchangeRequests(state, kInitialize);
}
BENCHMARK(BM_HostExchangeInitialize);

}  // namespace
