#pragma once

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace inkwarden {

/// Closes a socket when a deadline passes while this lives, so that whatever waits on the socket
/// fails then. Gone first, it closes nothing. Runtime thread only.
class SocketDeadline {
public:
    using Socket = boost::asio::ip::tcp::socket;

    /// Closes `socket` at `deadline` (a time point, or a duration from now), then runs `expired`.
    template <class Deadline>
    SocketDeadline(const boost::asio::any_io_executor& runtime, Deadline deadline, const std::shared_ptr<Socket>& socket,
                   std::function<void()> expired = {})
        : timer_(runtime, deadline) {
        timer_.async_wait([weak = std::weak_ptr<Socket>(socket), expired = std::move(expired)](boost::system::error_code error) {
            if (error) return;
            if (auto socket = weak.lock()) {
                boost::system::error_code ignored;
                socket->close(ignored);
            }
            if (expired) expired();
        });
    }
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

private:
    // Destroyed, it cancels its wait.
    boost::asio::steady_timer timer_;
};

}  // namespace inkwarden
