#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/connection.hpp"
#include "host/connection_io.hpp"
#include "host/host_options.hpp"
#include "host/parked_connections.hpp"
#include "host/request_intake.hpp"

namespace inkwarden {

/// Takes the connections of a listener and serves each in a task of its own: reads its request
/// (RequestIntake), has the Handler answer it, writes the answer and lets the client finish
/// (ConnectionIO). At most `maxConnections` hold a slot at once; more wait in the listen queue.
/// A connection whose head has not come whole when it is first read holds no slot: it is parked,
/// watched by the reactor alone, its bytes read as they come, until its head is whole (then it
/// takes the next free slot, before the listen queue) or its time is up (ParkedConnections). When
/// the process runs out of descriptors, a draining connection is closed first, then a parked one.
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
    /// Parked, their heads not come whole yet, or come whole and waiting for a slot.
    std::size_t parkedConnections() const noexcept { return parked_.size() + ready_.size(); }
    std::size_t drainingConnections() const noexcept { return io_.draining(); }
    std::size_t heldRequestBytes() const noexcept { return intake_.held(); }

private:
    using Clock = Connection::Clock;

    static boost::asio::awaitable<void> acceptLoop(std::shared_ptr<SocketLoop> self, std::shared_ptr<Acceptor> acceptor);
    /// Waits for a free slot; with `descriptors`, the process has run out of them, and room is
    /// made for a newcomer in the listen queue when one waits.
    boost::asio::awaitable<void> makeRoom(Acceptor& acceptor, bool descriptors);
    /// Waits for a slot or a descriptor to be given back; with `lookAgain`, at most a moment, as a
    /// descriptor may come free outside the host.
    boost::asio::awaitable<void> awaitRoom(bool lookAgain);
    void take(int fd);
    /// Gives the connection a slot and serves it.
    void admit(Connections::iterator at);
    /// Gives free slots to the parked connections whose heads have come whole, oldest first.
    void admitReady();
    static boost::asio::awaitable<void> serveConnection(std::shared_ptr<SocketLoop> self, Connections::iterator at);
    /// Keeps a connection whose head has not come whole out of the slots (see ParkedConnections).
    /// Its watch ends it once set; when this throws, the caller still does.
    void park(Connections::iterator at);
    /// Has the reactor call `parkedSent` once the parked connection has sent, failed or closed.
    void watchParked(Connections::iterator at);
    void parkedSent(Connections::iterator at, boost::system::error_code error);
    /// Closes a parked connection; its watch then ends it.
    void closeParked(Connection& connection) noexcept;
    /// Closes parked connections, the first to go first, while their heads hold too much.
    void closeWhileParkedHoldTooMuch() noexcept;
    /// Closes the parked connections whose time has come, and sets the timer for the next.
    void sweepParked();
    void armParkedSweep();
    /// Has the request answered on the connection, then lets the client finish.
    boost::asio::awaitable<void> answer(mcp::HTTPRequest request, Connection& connection);
    /// Answers a request refused from its head (RequestIntake::refusedFromHead).
    boost::asio::awaitable<void> refuse(mcp::HTTPRequest head, Connection& connection);
    /// Closes a connection to free a descriptor for a newcomer: the oldest draining one, else the
    /// parked one ParkedConnections gives. False with none.
    bool evict();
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
    ParkedConnections parked_;
    /// Parked connections whose heads came whole while every slot was taken, oldest first; they
    /// have waited since their connect, so they go before the listen queue. Nothing else ends them
    /// before they are admitted.
    std::deque<Connections::iterator> ready_;
    /// Expires when the next parked connection's time comes (`sweepAt_`, while it is set).
    boost::asio::steady_timer parkedSweep_;
    std::optional<Clock::time_point> sweepAt_;
    ConnectionIO io_;
    RequestIntake intake_;
};

}  // namespace inkwarden
