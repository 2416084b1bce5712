// What `fetchBlocking` costs a caller outside any event loop, beside the least a client can do for
// the same request: a bare socket that connects, sends and reads until the server closes. The
// server answers each request on a new connection and closes it, as the local host does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/url/url.hpp>

#include "platform/http/fetch_blocking.hpp"
#include "loopback_post.hpp"

namespace {

namespace http = platform::http;

const std::string kBody = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
const std::string kAnswerBody = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})";

/// A loopback server on its own thread: reads one request per connection, answers it and closes.
class ClosingServer {
public:
    ClosingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 128);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosingServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    ClosingServer(const ClosingServer&) = delete;
    ClosingServer& operator=(const ClosingServer&) = delete;

    std::uint16_t port() const noexcept { return port_; }

private:
    void serve() {
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(kAnswerBody.size()) + "\r\nConnection: close\r\n\r\n" + kAnswerBody;
        while (!stopping_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string request;
            char chunk[16384];
            // The head, then as many body bytes as it announces.
            for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
                request.append(chunk, static_cast<std::size_t>(got));
                auto end = request.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                auto length = request.find("Content-Length: ");
                std::size_t body = length == std::string::npos ? 0 : std::stoul(request.substr(length + 16));
                if (request.size() >= end + 4 + body) break;
            }
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

ClosingServer& server() {
    static ClosingServer shared;
    return shared;
}

http::Request postRequest(std::uint16_t port) {
    http::Request request;
    request.method = "POST";
    request.url = boost::urls::url("http://127.0.0.1:" + std::to_string(port) + "/mcp");
    request.followRedirects = false;
    request.headers.set("Content-Type", "application/json");
    request.headers.set("Accept", "application/json, text/event-stream");
    request.body = kBody;
    return request;
}

/// The same request on a new socket, read until the server closes.
std::string postBare(std::uint16_t port) {
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream"
                                "\r\nContent-Length: " + std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
    return bench::postOnNewConnection(port, request);
}

void BM_FetchBlocking(benchmark::State& state) {
    const auto request = postRequest(server().port());
    for (auto _ : state) {
        auto reply = http::fetchBlocking(request);
        if (reply.status != 200) {
            state.SkipWithError("the request failed");
            return;
        }
        benchmark::DoNotOptimize(reply.body.data());
    }
}
BENCHMARK(BM_FetchBlocking)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareSocketRequest(benchmark::State& state) {
    for (auto _ : state) {
        auto answer = postBare(server().port());
        if (!answer.starts_with("HTTP/1.1 200")) {
            state.SkipWithError("the request failed");
            return;
        }
        benchmark::DoNotOptimize(answer.data());
    }
}
BENCHMARK(BM_BareSocketRequest)->UseRealTime()->Unit(benchmark::kMicrosecond);

/// Both side by side, in interleaved rounds so that both see the same machine at the same moment:
/// the medians and their ratio, which should stay within 2.
void BM_FetchBlockingAgainstBareSocket(benchmark::State& state) {
    constexpr int kRounds = 1000;
    const auto port = server().port();
    const auto request = postRequest(port);
    using Clock = std::chrono::steady_clock;
    const auto micros = [](Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); };
    std::vector<double> fetched, bare;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            auto start = Clock::now();
            auto reply = http::fetchBlocking(request);
            fetched.push_back(micros(Clock::now() - start));
            start = Clock::now();
            auto answer = postBare(port);
            bare.push_back(micros(Clock::now() - start));
            if (reply.status != 200 || !answer.starts_with("HTTP/1.1 200")) {
                state.SkipWithError("a request failed");
                return;
            }
        }
    }
    const auto fetchedMedian = bench::median(fetched);
    const auto bareMedian = bench::median(bare);
    state.counters["fetch_blocking_median_us"] = fetchedMedian;
    state.counters["bare_median_us"] = bareMedian;
    state.counters["ratio"] = fetchedMedian / bareMedian;
}
BENCHMARK(BM_FetchBlockingAgainstBareSocket)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
