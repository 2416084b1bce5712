#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "host/host_exchange.hpp"
#include "host/mcp_host.hpp"
#include "signature/signature_store.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "support/reserved_port.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_settings.hpp"
#include "support/test_main_thread.hpp"
#include "tools/tools.hpp"

namespace inkwarden::testing {

namespace asio = boost::asio;

/// This test's access token, random: a request meant for another test's host is refused there,
/// and another test's request here.
inline const std::string& testToken() {
    static const std::string token = AppSettings::randomToken();
    return token;
}

inline void storeSettings(const AppSettings& settings, const std::string& json) {
    auto path = settings.file().path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << json;
}

/// A blocking loopback client whose every wait is bounded.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, std::chrono::seconds limit = std::chrono::seconds(20)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{static_cast<time_t>(limit.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    /// Writes all of `bytes`; false when the host closed the connection first.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            auto written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (written <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    /// Closes the connection as a client that gives up does.
    void close() {
        ::close(fd_);
        fd_ = -1;
    }

    /// The next `count` bytes; fewer when the host closes first. Throws when the bound passes.
    std::string receive(std::size_t count) {
        std::string received(count, '\0');
        std::size_t got = 0;
        while (got < count) {
            auto n = ::recv(fd_, received.data() + got, count - got, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
            if (n < 0) throw std::runtime_error("the host sent nothing in time");
            got += static_cast<std::size_t>(n);
        }
        received.resize(got);
        return received;
    }

    /// Reads until `marker` has come; gives everything read (less when the host closes first).
    std::string receiveThrough(std::string_view marker) {
        std::string received;
        while (received.find(marker) == std::string::npos) {
            auto byte = receive(1);
            if (byte.empty()) break;
            received += byte;
        }
        return received;
    }

    /// True once the host has closed the connection (or reset it); never waits.
    bool closedByHost() {
        char byte;
        auto n = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    /// Keeps the receive window small, so that a large answer fills the host's send buffer.
    void limitReceiveBuffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

    /// Everything until the host closes; throws when the bound passes first.
    std::string receiveAll() {
        std::string received;
        char buffer[65536];
        for (;;) {
            auto got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got == 0) return received;
            if (got < 0) {
                if (errno == ECONNRESET) return received;
                throw std::runtime_error("the host did not close the connection in time");
            }
            received.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_ = -1;
};

/// The real host on a loopback port with its runtime thread and a test main thread, the settings
/// and folders in a sandbox. `handler` answers requests; by default the real exchange does.
class HostHarness {
    // First made, last gone: everything below may post to them.
    testing_support::AppFoldersSandbox sandbox_;

public:
    /// The sandbox's settings, with a watch of their own that the stamp and the inbox share, as the
    /// application's.
    FolderWatch watch;
    AppSettings settings{testing_support::settingsIn(sandbox_.path() / "config"), watch};

private:
    testing_support::ReservedPort port_;

    AppSettings::Place placeWithDefault(std::int64_t defaultPort) {
        auto place = testing_support::settingsIn(sandbox_.path() / "config");
        place.defaultPort = defaultPort;
        return place;
    }

public:
    /// `defaultPort` is what the settings read when they hold no port.
    explicit HostHarness(MCPHost::Options options = {}, MCPHost::Handler handler = nullptr,
                         std::int64_t defaultPort = AppSettings::kDefaultPort)
        : settings(placeWithDefault(defaultPort), watch), runtimeThread_([this] { runtime_.run(); }) {
        storeSettings(settings, R"({"port":)" + std::to_string(port_.port()) + R"(,"token":")" + testToken() + R"("})");
        // The real exchange answers as the application wires it.
        if (!handler) {
            handler = [this](mcp::HTTPRequest request, std::string token) {
                return exchange.handle(std::move(request), std::move(token));
            };
        }
        host = MCPHost::create(runtime_.get_executor(), main, status, settings, std::move(handler), options);
    }

    /// Runs a coroutine on the runtime thread and waits (bounded) for it.
    template <class F>
    auto run(F makeCoroutine) {
        auto future = asio::co_spawn(runtime_, makeCoroutine(), asio::use_future);
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            throw std::runtime_error("the runtime did not finish in time");
        return future.get();
    }

    ~HostHarness() {
        run([this]() -> asio::awaitable<void> { co_await host->stop(); });
        work_.reset();
        runtime_.stop();
        runtimeThread_.join();
        // On the main thread it writes for, before the folders go.
        main.run([this] { writes.reset(); });
    }

    /// Runs `fn` on the runtime thread without waiting for it.
    template <class F>
    void post(F fn) {
        asio::post(runtime_, std::move(fn));
    }

    void start() {
        run([this]() -> asio::awaitable<void> { co_await host->start(); });
    }

    /// Sends `bytes` on a fresh connection and gives everything answered before the close.
    std::string exchangeRaw(std::string_view bytes) {
        RawClient client(port_.port());
        client.send(bytes);
        return client.receiveAll();
    }

    std::uint16_t port() const noexcept { return port_.port(); }

    /// Waits (bounded) until the settings' writes asked for so far have ended.
    bool settingsWritten() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (main.run([this] { return writes->busy(); })) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    testing_support::TestMainThread main;
    testing_support::ManualScheduler scheduler;
    HostStatus status;
    std::unique_ptr<SettingsWrites> writes = std::make_unique<SettingsWrites>(main, status, settings);
    SignatureStore signatures{scheduler};
    Tools tools{main, status, signatures, settings};
    HostExchange exchange{main, status, *writes, tools};

private:
    // Declared after what its tasks use, as in the application: a call's coroutine it still holds
    // when it goes ends its registration in the exchange's waiting calls.
    asio::io_context runtime_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{asio::make_work_guard(runtime_)};

public:
    std::shared_ptr<MCPHost> host;

private:
    std::thread runtimeThread_;
};

/// Waits (bounded) until the host's status satisfies `condition`.
template <class Condition>
bool statusBecomes(HostHarness& harness, Condition condition) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        if (harness.main.run([&] { return condition(harness.status); })) return true;
    }
    return false;
}

/// The body of an HTTP answer (what follows the empty line); the whole text when it has none.
inline std::string bodyOf(const std::string& answer) {
    auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? answer : answer.substr(end + 4);
}

/// One tools/call as an AI client named "Claude" posts it with the access token `testToken()`.
inline std::string toolCall(std::uint16_t port, const std::string& name, const std::string& arguments) {
    const auto body = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + name +
                      R"(","arguments":)" + arguments + "}}";
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer " + testToken() + "\r\nX-Inkwarden-Client: Claude"
           "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json"
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace inkwarden::testing
