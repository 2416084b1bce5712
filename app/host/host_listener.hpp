#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/main_thread.hpp"
#include "state/host_status.hpp"

namespace inkwarden {

class AppSettings;

/// Where the listener finds its port and token.
struct ListenerSettings {
    /// The port stored now.
    std::function<long long()> port;
    /// The token to serve with, stored first when there is none; throws std::system_error when it
    /// cannot be stored.
    std::function<std::string()> token;
    /// Moves to a free port when the user never chose one; false when the port is the user's.
    std::function<bool()> claimFreePort;

    /// Those of `settings`.
    static ListenerSettings of(AppSettings& settings);
};

/// The host's listening socket on 127.0.0.1: started with the port and token stored now, tried
/// again while the port is busy or no token can be stored, and its state reported to HostStatus
/// (on the main thread). Owned by std::shared_ptr and confined to its runtime thread.
class HostListener : public std::enable_shared_from_this<HostListener> {
public:
    using Acceptor = boost::asio::ip::tcp::acceptor;

    struct Hooks {
        /// A new listener is ready, with the token in force from now on.
        std::function<void(std::shared_ptr<Acceptor> acceptor, std::string token)> listening;
        /// The listener in force was closed.
        std::function<void()> closed;
    };

    HostListener(boost::asio::any_io_executor runtime, MainThread& mainThread, HostStatus& status,
                 ListenerSettings settings, std::chrono::milliseconds retryInterval, Hooks hooks);

    /// See MCPHost::start.
    boost::asio::awaitable<void> start();
    /// See MCPHost::stop.
    boost::asio::awaitable<void> stop();
    /// The port the current listener is bound to; none without one.
    std::optional<std::uint16_t> port() const;

private:
    /// What one try to listen came to: listening or given up for good, or worth another try.
    enum class Attempt { done, retry };

    boost::asio::awaitable<void> closeListener();
    boost::asio::awaitable<Attempt> listen(unsigned long generation);
    /// Binds and listens on `port`; the error when it cannot.
    static boost::system::error_code bind(Acceptor& acceptor, long long port);
    boost::asio::awaitable<Attempt> failed(boost::system::error_code error, long long port, unsigned long generation);
    static boost::asio::awaitable<void> retry(std::shared_ptr<HostListener> self, unsigned long generation);
    boost::asio::awaitable<void> report(HostStatus::ListenerState state, long long port, std::string description);
    boost::asio::awaitable<void> setProblem(std::string problem, bool stopped);

    boost::asio::any_io_executor runtime_;
    MainThread& mainThread_;
    HostStatus& status_;
    ListenerSettings settings_;
    std::chrono::milliseconds retryInterval_;
    Hooks hooks_;
    std::shared_ptr<Acceptor> acceptor_;
    long long port_ = 0;
    unsigned long generation_ = 0;
};

}  // namespace inkwarden
