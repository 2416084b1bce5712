// What the stdio relay costs: the same tools/list calls to the running application, straight over
// HTTP (one connection per request, as the host serves them) and through `inkwarden --stdio`,
// side by side. The difference per call is the relay's cost; BM_RelayAddsPerMessage measures it
// directly, as the median of interleaved rounds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/url/url.hpp>

#include "platform/http/fetch_blocking.hpp"
#include "loopback_post.hpp"
#include "running_application.hpp"

namespace {

namespace http = platform::http;

constexpr int kCalls = 10000;
const std::string kToolsList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"bench","version":"1"}}})";

/// The application, started once for every benchmark of this file and stopped at exit.
class Application {
public:
    static Application& shared() {
        static Application application;
        return application;
    }

    bool ready() const noexcept { return process_.started() && listening_; }
    const bench::Home& home() const noexcept { return home_; }

private:
    Application() : process_(bench::launch(home_)) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             process_.started() && !listening_ && std::chrono::steady_clock::now() < until;) {
            listening_ = bench::accepts(home_.port);
            if (!listening_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bench::Home home_;
    testing_support::ChildProcess process_;  // ended with the object, at exit
    bool listening_ = false;
};

/// A relay process with pipes to its standard input and output.
class Relay {
public:
    explicit Relay(const bench::Home& home) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        process_ = bench::launch(home, {"--stdio"}, in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Relay() {
        ::close(input_);  // end of input ends the relay
        ::close(output_);
        process_.wait(std::chrono::seconds(20));  // one still running is ended with the object
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    bool started() const noexcept { return process_.started(); }

    void send(const std::string& line) {
        std::string bytes = line + "\n";
        for (std::string_view rest = bytes; !rest.empty();) {
            auto written = ::write(input_, rest.data(), rest.size());
            if (written <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    /// The next line the relay writes; none at its end.
    std::optional<std::string> receive() {
        for (;;) {
            auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            char chunk[65536];
            auto got = ::read(output_, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    testing_support::ChildProcess process_;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

void BM_ToolsListOverHTTP(benchmark::State& state) {
    auto& application = Application::shared();
    if (!application.ready()) {
        state.SkipWithError("the application did not start");
        return;
    }
    http::Request request;
    request.method = "POST";
    request.url = boost::urls::url(application.home().endpoint());
    request.followRedirects = false;
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Accept", "application/json, text/event-stream");
    request.headers.set("Authorization", "Bearer " + application.home().token);
    request.headers.set("MCP-Protocol-Version", "2025-06-18");
    request.headers.set("X-Inkwarden-Client", "bench");
    request.body = kToolsList;
    for (auto _ : state) {
        auto reply = http::fetchBlocking(request);
        if (reply.status != 200) {
            state.SkipWithError("tools/list failed");
            return;
        }
        benchmark::DoNotOptimize(reply.body.data());
    }
}
BENCHMARK(BM_ToolsListOverHTTP)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

/// Whether the application and `relay` run and the relay's session is initialized; otherwise the
/// benchmark is skipped with the reason.
bool initialized(Relay& relay, Application& application, benchmark::State& state) {
    if (!application.ready() || !relay.started()) {
        state.SkipWithError("the application or the relay did not start");
        return false;
    }
    relay.send(kInitialize);
    if (!relay.receive()) {
        state.SkipWithError("initialize failed");
        return false;
    }
    return true;
}

void BM_ToolsListThroughStdioRelay(benchmark::State& state) {
    auto& application = Application::shared();
    Relay relay(application.home());
    if (!initialized(relay, application, state)) return;
    relay.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    for (auto _ : state) {
        relay.send(kToolsList);
        auto reply = relay.receive();
        if (!reply || reply->find("\"tools\"") == std::string::npos) {
            state.SkipWithError("tools/list failed");
            return;
        }
    }
}
BENCHMARK(BM_ToolsListThroughStdioRelay)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

/// The relay's cost per message, measured side by side: each round times one tools/list straight
/// over HTTP and one through the relay, so that both see the same machine at the same moment.
/// Reports the medians in microseconds; the relay may add at most a millisecond.
void BM_RelayAddsPerMessage(benchmark::State& state) {
    constexpr int kRounds = 500;
    auto& application = Application::shared();
    Relay relay(application.home());
    if (!initialized(relay, application, state)) return;
    const auto port = application.home().port;
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream"
                             "\r\nAuthorization: Bearer " + application.home().token +
                             "\r\nMCP-Protocol-Version: 2025-06-18\r\nX-Inkwarden-Client: bench\r\nContent-Length: " +
                             std::to_string(kToolsList.size()) + "\r\nConnection: close\r\n\r\n";
    using Clock = std::chrono::steady_clock;
    const auto micros = [](Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); };
    std::vector<double> direct, relayed;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto start = Clock::now();
            auto reply = bench::postOnNewConnection(port, head + kToolsList);
            direct.push_back(micros(Clock::now() - start));
            start = Clock::now();
            relay.send(kToolsList);
            auto line = relay.receive();
            relayed.push_back(micros(Clock::now() - start));
            if (!reply.starts_with("HTTP/1.1 200") || !line || line->find("\"tools\"") == std::string::npos) {
                state.SkipWithError("tools/list failed");
                return;
            }
        }
    }
    const auto directMedian = bench::median(direct);
    const auto relayMedian = bench::median(relayed);
    state.counters["direct_median_us"] = directMedian;
    state.counters["relay_median_us"] = relayMedian;
    state.counters["added_us"] = relayMedian - directMedian;
    state.counters["messages"] = static_cast<double>(relayed.size());
    if (relayMedian - directMedian > 1000) state.SkipWithError("the relay adds more than 1 ms per message");
}
BENCHMARK(BM_RelayAddsPerMessage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
