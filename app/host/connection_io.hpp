#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/connection.hpp"
#include "host/drain_policy.hpp"
#include "host/socket_calls.hpp"
#include "mcp/base/transports/http_server/http_response.hpp"

namespace inkwarden {

class CallAbandonment;

/// Writes answers to the host's connections and lets their clients finish. Runtime thread only.
///
/// An answer is written whole with its length, or, for an event stream, its head at once and then
/// each event as it comes, the close ending it; either way with "Connection: close". A client that
/// has sent nothing more by then is closed at once; one with bytes still coming is drained: its
/// sending side is shut and what it sends is read and dropped until it closes or the drain time
/// passes, so that those bytes never reset the answer away. A draining connection gives up its
/// slot (see `releaseSlot`), and at most `maxDraining` drain at once, the oldest closed first.
class ConnectionIO {
public:
    struct Options {
        /// How long a write may wait for the client to take the rest of the answer.
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
        DrainPolicy::Options drain = {};
        std::size_t readSize = 65536;
        SocketCalls calls = {};
        /// What every answer carries as "X-Inkwarden-Launch".
        std::string launchID;
    };

    /// `releaseSlot` is called as a connection starts to drain.
    ConnectionIO(boost::asio::any_io_executor runtime, Options options, std::function<void(Connection&)> releaseSlot);

    /// Makes the connection's descriptor an Asio socket, so that it can be waited for; throws when
    /// the reactor does not take it.
    void adopt(Connection& connection) const;

    /// Writes `response` (see the class); true when all of it went out. A client that leaves while
    /// a stream is written abandons `call`, and its stream is cancelled.
    boost::asio::awaitable<bool> write(Connection& connection, const mcp::HTTPResponse& response,
                                       std::shared_ptr<CallAbandonment> call);

    /// Lets the client of an answered connection finish (see the class) as far as it can at once:
    /// when the client may still send, gives the time the drain began, and `drain` must wait.
    std::optional<Connection::Clock::time_point> beginDrain(Connection& connection);
    /// Waits for the client of a connection that began to drain at `began` to close, or for the
    /// drain time to pass.
    boost::asio::awaitable<void> drain(Connection& connection, Connection::Clock::time_point began);

    /// Watches the connection while its answer is made: what the client sends is dropped, and its
    /// end abandons `call`.
    void watchForHangUp(Connection& connection, std::shared_ptr<CallAbandonment> call) const;

    /// Reads and drops what the client has sent, a bounded amount a call so that a client that
    /// keeps sending cannot hold the thread; false once it has closed its side or failed.
    bool dropWhatWasSent(int fd) const { return dropWhatWasSent(options_.calls, fd); }

    /// Closes the draining connection that began first, for a descriptor; false with none.
    bool closeOldestDraining();

    /// Takes the connection out of the draining, as it ends.
    void forget(Connection& connection) noexcept { draining_.remove(connection); }

    std::size_t draining() const noexcept { return draining_.size(); }

    /// Sends what the connection takes now of `head` then `body`, from `offset` on; gives the new
    /// offset, or none when the connection failed. With `more`, a short last piece may wait for
    /// the close.
    std::optional<std::size_t> sendAvailable(int fd, std::string_view head, std::string_view body,
                                             std::size_t offset, bool more = true) const;

private:
    /// Reads what the client has sent into `buffer` and drops it, until nothing more waits or
    /// `bound` bytes have gone; false once it has closed its side or failed.
    static bool drop(const SocketCalls& calls, int fd, std::span<char> buffer, std::size_t bound);
    static bool dropWhatWasSent(const SocketCalls& calls, int fd);
    static void watch(SocketCalls calls, std::shared_ptr<Connection::Socket> socket, std::shared_ptr<CallAbandonment> call);
    boost::asio::awaitable<bool> writeStream(Connection& connection, const mcp::HTTPResponse& response,
                                             std::shared_ptr<CallAbandonment> call);
    /// Writes the rest of `head` then `body` from `written` on; both live in the caller's frame.
    boost::asio::awaitable<bool> writeRest(std::shared_ptr<Connection::Socket> socket, std::string_view head,
                                           std::string_view body, std::size_t written, bool more = true);
    /// Reads and drops one turn's worth; true while the client may still send.
    bool dropTurn(int fd);
    void closeDraining(Connection& connection);

    boost::asio::any_io_executor runtime_;
    Options options_;
    DrainPolicy policy_;
    std::function<void(Connection&)> releaseSlot_;
    DrainingLine draining_;
    std::unique_ptr<char[]> readBuffer_;
};

}  // namespace inkwarden
