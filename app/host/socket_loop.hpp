#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/connection.hpp"
#include "host/connection_io.hpp"
#include "host/eviction_policy.hpp"
#include "host/host_options.hpp"
#include "host/request_intake.hpp"

namespace inkwarden {

/// Takes the connections of a listener and serves each in a task of its own: reads its request
/// (RequestIntake), has the Handler answer it, writes the answer and lets the client finish
/// (ConnectionIO). At most `maxConnections` hold a slot at once; when all are taken, or the
/// process runs out of descriptors, room is made (EvictionPolicy, DrainPolicy). A connection that
/// has sent nothing when it is first read holds no slot: it is parked, watched by the reactor
/// alone, until it sends (then it takes the next free slot) or the grace passes (then it closes).
/// A connection that closes before its answer is ready abandons its call (see CallAbandonment).
/// Owned by std::shared_ptr and confined to its runtime thread.
class SocketLoop : public std::enable_shared_from_this<SocketLoop> {
public:
    using Acceptor = boost::asio::ip::tcp::acceptor;

    SocketLoop(boost::asio::any_io_executor runtime, HostHandler handler, HostOptions options, std::string launchID);

    /// Serves the connections `acceptor` takes until it closes, with `token` in force from now on.
    void serve(std::shared_ptr<Acceptor> acceptor, std::string token);

    /// The listener closed: a loop waiting for a free slot sees it.
    void listenerClosed() noexcept { wakeWaiters(slotFreed_); }

    std::size_t activeConnections() const noexcept { return active_; }
    std::size_t waitingConnections() const noexcept;
    /// Parked, having sent nothing yet, or having sent and waiting for a slot.
    std::size_t parkedConnections() const noexcept { return parked_.size() + ready_.size(); }
    std::size_t drainingConnections() const noexcept { return io_.draining(); }
    std::size_t heldRequestBytes() const noexcept { return intake_.held(); }

private:
    using Clock = Connection::Clock;

    static boost::asio::awaitable<void> acceptLoop(std::shared_ptr<SocketLoop> self, std::shared_ptr<Acceptor> acceptor);
    /// Makes room for a newcomer in the listen queue, or waits for one; with `descriptors`, the
    /// process has run out of them.
    boost::asio::awaitable<void> makeRoom(Acceptor& acceptor, bool descriptors);
    /// Waits for a connection to end, or looks again shortly: connections just taken are not yet
    /// waiting (their tasks have not run), and a waiting one becomes old enough to go.
    boost::asio::awaitable<void> awaitRoom(bool made);
    void take(int fd);
    /// Gives the connection a slot and serves it.
    void admit(Connections::iterator at);
    /// Gives free slots to the parked connections that have begun to send, oldest first.
    void admitReady();
    static boost::asio::awaitable<void> serveConnection(std::shared_ptr<SocketLoop> self, Connections::iterator at);
    /// Keeps a connection that has sent nothing out of the slots until it sends, or closes it once
    /// it has been silent for the grace since its connect. Its watch ends it once set; when this
    /// throws, the caller still does.
    void park(Connections::iterator at);
    void unpark(Connections::iterator at, boost::system::error_code error);
    /// Closes a parked connection; its watch then ends it.
    void closeParked(Connection& connection) noexcept;
    /// Closes the parked connections silent for the grace, and sets the timer for the next.
    void sweepParked();
    void armParkedSweep();
    /// Has the request answered on the connection, then lets the client finish.
    boost::asio::awaitable<void> answer(mcp::HTTPRequest request, Connection& connection);
    /// Answers a request refused from its head (RequestIntake::refusedFromHead).
    boost::asio::awaitable<void> refuse(const mcp::HTTPRequest& head, Connection& connection);
    /// Closes a connection to make room for a newcomer: with `descriptors`, a draining one first,
    /// then the oldest parked; then the one that has waited longest for its request, and at least the grace, that
    /// EvictionPolicy does not spare. False when no connection may go.
    bool evict(bool descriptors);
    /// Gives the connection's slot to the next; it may still drain.
    void releaseSlot(Connection& connection) noexcept;
    void end(Connections::iterator at) noexcept;

    boost::asio::any_io_executor runtime_;
    HostHandler handler_;
    HostOptions options_;
    std::string token_;
    // First made, last gone: the lines below hold its connections.
    Connections connections_;
    std::size_t active_ = 0;
    /// Cancelled whenever a slot or descriptor is given back; never expires.
    boost::asio::steady_timer slotFreed_;
    /// The listener served now: cancelled to make room for a parked connection that has sent.
    std::weak_ptr<Acceptor> acceptor_;
    ParkedLine parked_;
    /// Parked connections that have sent while every slot was taken, oldest first; nothing else
    /// ends them before they are admitted.
    std::deque<Connections::iterator> ready_;
    /// Expires when the oldest parked connection has been silent for the grace.
    boost::asio::steady_timer parkedSweep_;
    EvictionPolicy eviction_;
    ConnectionIO io_;
    RequestIntake intake_;
};

}  // namespace inkwarden
