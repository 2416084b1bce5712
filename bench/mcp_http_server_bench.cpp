// One stateless Streamable HTTP exchange in process, as the local host serves each connection:
// an HTTP request for tools/list through the validation pipeline, the transport and a fresh
// server engine to the HTTP response.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "mcp/base/transports/http_server/jsonrpc_message_kind.hpp"
#include "mcp/base/transports/http_server/stateless_http_server_transport.hpp"
#include "mcp/methods/list_tools.hpp"
#include "mcp/server/server.hpp"
#include "platform/async/task.hpp"
#include "platform/json/write.hpp"

namespace {

namespace asio = boost::asio;
using namespace mcp;

/// Nine tools with small schemas, about the size of the application's catalog.
std::vector<Tool> catalog() {
    std::vector<Tool> tools;
    for (int i = 0; i < 9; ++i) {
        auto schema = Value::object({
            {"type", Value("object")},
            {"properties", Value::object({
                               {"reason", Value::object({{"type", Value("string")},
                                                         {"description", Value("Why the signature is needed, shown to the user.")}})},
                               {"document_path", Value::object({{"type", Value("string")},
                                                                {"description", Value("Absolute path of a PDF or image in the inbox folder.")}})},
                               {"page", Value::object({{"type", Value("integer")}, {"minimum", Value(1)}})},
                           })},
            {"required", Value::array({Value("reason")})},
        });
        tools.emplace_back("tool_" + std::to_string(i), std::nullopt,
                           "Opens a window on the user's screen and waits up to 300 seconds for an answer.",
                           std::move(schema), Tool::Annotations(std::nullopt, i % 2 == 0, std::nullopt, std::nullopt, false));
    }
    return tools;
}

std::shared_ptr<Server> makeServer(const std::shared_ptr<const std::vector<Tool>>& tools) {
    auto server = Server::create("inkwarden", "1.0", "Inkwarden", "Ask the user to sign.",
                                 Server::Capabilities{.tools = {{true}}});
    server->withMethodHandler<ListTools>([tools](ListTools::Parameters) -> asio::awaitable<ListTools::Result> {
        co_return ListTools::Result{*tools, std::nullopt, std::nullopt};
    });
    return server;
}

HTTPRequest toolsListRequest(int id) {
    return HTTPRequest{"POST",
                       {{"Accept", "application/json, text/event-stream"},
                        {"Authorization", "Bearer 3f2a9c0d5e6b7a8190c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5"},
                        {"Content-Length", "46"},
                        {"Content-Type", "application/json"},
                        {"Host", "127.0.0.1:47292"},
                        {"MCP-Protocol-Version", "2025-11-25"},
                        {"User-Agent", "bench-client/1.0"}},
                       R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})",
                       std::string("/mcp")};
}

/// Runs the coroutine to its end on `io`, then lets go of whatever it left queued.
template <class F>
void runOn(asio::io_context& io, F makeCoroutine) {
    auto task = platform::spawn(io.get_executor(), makeCoroutine());
    io.restart();
    while (!task.isFinished()) io.run_one();
    io.poll();
    task.get();
}

// What the host does for each connection: a fresh server and transport, start, hand over, stop.
void BM_StatelessExchangeFreshServer(benchmark::State& state) {
    asio::io_context io;
    const auto tools = std::make_shared<const std::vector<Tool>>(catalog());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::optional<HTTPResponse> response;
        runOn(io, [&]() -> asio::awaitable<void> {
            auto server = makeServer(tools);
            auto transport = std::make_shared<StatelessHTTPServerTransport>();
            co_await server->start(transport);
            response = co_await transport->handleRequest(toolsListRequest(1));
            co_await server->stop();
        });
        if (response->statusCode() != 200) state.SkipWithError("not answered 200");
        bytes = response->bodyData() ? response->bodyData()->size() : 0;
        benchmark::DoNotOptimize(response);
    }
    state.counters["responseBytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatelessExchangeFreshServer);

// The same exchange on one long-lived server and transport: the per-request share alone.
void BM_StatelessExchangeSharedServer(benchmark::State& state) {
    asio::io_context io;
    const auto tools = std::make_shared<const std::vector<Tool>>(catalog());
    auto server = makeServer(tools);
    auto transport = std::make_shared<StatelessHTTPServerTransport>();
    runOn(io, [&]() -> asio::awaitable<void> { co_await server->start(transport); });
    int id = 0;
    for (auto _ : state) {
        std::optional<HTTPResponse> response;
        runOn(io, [&]() -> asio::awaitable<void> { response = co_await transport->handleRequest(toolsListRequest(++id)); });
        if (response->statusCode() != 200) state.SkipWithError("not answered 200");
        benchmark::DoNotOptimize(response);
    }
    runOn(io, [&]() -> asio::awaitable<void> { co_await server->stop(); });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatelessExchangeSharedServer);

/// Answers every message with `reply`, as an engine would that does no work.
asio::awaitable<void> echoEngine(std::shared_ptr<StatelessHTTPServerTransport> transport, std::string reply) {
    auto stream = transport->receive();
    while (true) {
        auto body = co_await stream.next();
        if (!body) break;
        co_await transport->send(reply);
    }
}

// The transport's own share: pipeline, classification, hand-over and routing of a reply as large
// as the tools/list answer, with an engine that does nothing.
void BM_StatelessTransportAlone(benchmark::State& state) {
    asio::io_context io;
    const std::string reply = R"({"id":1,"jsonrpc":"2.0","result":)" +
                              platform::json::write(ListTools::Result{catalog(), std::nullopt, std::nullopt}.toJSON()) + "}";
    auto transport = std::make_shared<StatelessHTTPServerTransport>();
    auto engine = platform::spawn(io.get_executor(), echoEngine(transport, reply));
    for (auto _ : state) {
        std::optional<HTTPResponse> response;
        runOn(io, [&]() -> asio::awaitable<void> { response = co_await transport->handleRequest(toolsListRequest(1)); });
        if (response->statusCode() != 200) state.SkipWithError("not answered 200");
        benchmark::DoNotOptimize(response);
    }
    runOn(io, [&]() -> asio::awaitable<void> { co_await transport->disconnect(); });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatelessTransportAlone);

// Routing a response costs one scan of its text and no document.
void BM_ClassifyToolsListResponse(benchmark::State& state) {
    const std::string response = R"({"id":1,"jsonrpc":"2.0","result":)" +
                                 platform::json::write(ListTools::Result{catalog(), std::nullopt, std::nullopt}.toJSON()) + "}";
    for (auto _ : state) {
        auto kind = JSONRPCMessageKind::classify(response);
        benchmark::DoNotOptimize(kind);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(response.size()));
}
BENCHMARK(BM_ClassifyToolsListResponse);

}  // namespace
