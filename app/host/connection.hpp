#pragma once

#include <chrono>
#include <iterator>
#include <list>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

#include "host/host_request_reader.hpp"
#include "host/request_budget.hpp"
#include "platform/file_access.hpp"

namespace inkwarden {

/// One accepted connection of the host. Owned by the host's list of connections from its accept
/// to its end; the task that serves it is the only one that ends it, so whatever else finds it
/// (in a line, to make room) may close its socket and mark it, never free it.
struct Connection {
    using Clock = std::chrono::steady_clock;
    using Socket = boost::asio::ip::tcp::socket;
    using Hook = boost::intrusive::list_member_hook<>;

    Connection(Descriptor descriptor, HostRequestReader::Limits limits)
        : descriptor(std::move(descriptor)), reader(limits) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A connection becomes an Asio socket only when it has to wait: a bare descriptor costs no
    // reactor registration while its request is read at once.
    Descriptor descriptor;
    std::shared_ptr<Socket> socket;
    Clock::time_point accepted = Clock::now();
    /// Since when it is in the line it is in: for a silent parked one, since its connect; for a
    /// parked one whose head has begun, since it was taken.
    Clock::time_point listedAt;
    /// Its request as far as it has come.
    HostRequestReader reader;
    /// What this connection holds of the budget.
    RequestBudget::Account account;
    /// Closed to make room for a newer connection.
    bool dropped = false;
    /// Counted among the host's connections at once; a draining or parked connection is not.
    bool holdsSlot = true;
    /// Its head has been judged (see RequestIntake::refusedFromHead).
    bool headJudged = false;
    /// Its head announces a body nobody would read: refused from the head, the body unread.
    bool refusedUnread = false;
    /// Its head had not come whole when its request was first read: parked, holding no slot,
    /// until it has (see ParkedConnections).
    bool parked = false;
    /// Among the connections waiting for the rest of their request.
    Hook waitingHook;
    /// Among the connections answered and draining, oldest first.
    Hook drainingHook;
    /// Among the parked connections that have sent nothing yet, oldest first.
    Hook parkedHook;
    /// Among the parked connections whose head has begun, oldest first.
    Hook begunHook;
    /// What its head held when it was last counted among them.
    std::size_t parkedHeadBytes = 0;

    int fd() const noexcept { return socket ? socket->native_handle() : descriptor.get(); }
};

/// Connections in the order of the time they are listed since, oldest first.
template <Connection::Hook Connection::*hook>
class ConnectionLine {
public:
    /// Adds `connection`, listed since `since`, after those listed before it (mostly the newest),
    /// unless it is in the line already.
    void push(Connection& connection, Connection::Clock::time_point since = Connection::Clock::now()) noexcept {
        if ((connection.*hook).is_linked()) return;
        connection.listedAt = since;
        auto at = line_.end();
        while (at != line_.begin() && std::prev(at)->listedAt > since) --at;
        line_.insert(at, connection);
    }
    /// Takes `connection` out, when it is in.
    void remove(Connection& connection) noexcept {
        if ((connection.*hook).is_linked()) line_.erase(line_.iterator_to(connection));
    }
    static bool contains(const Connection& connection) noexcept { return (connection.*hook).is_linked(); }
    Connection* oldest() noexcept { return line_.empty() ? nullptr : &line_.front(); }
    const Connection* oldest() const noexcept { return line_.empty() ? nullptr : &line_.front(); }
    /// The one after `connection`, which is in the line; null for the newest.
    Connection* after(Connection& connection) noexcept {
        auto next = std::next(line_.iterator_to(connection));
        return next == line_.end() ? nullptr : &*next;
    }
    std::size_t size() const noexcept { return line_.size(); }

private:
    boost::intrusive::list<Connection, boost::intrusive::member_hook<Connection, Connection::Hook, hook>> line_;
};

using WaitingLine = ConnectionLine<&Connection::waitingHook>;
using DrainingLine = ConnectionLine<&Connection::drainingHook>;
using ParkedLine = ConnectionLine<&Connection::parkedHook>;
using BegunLine = ConnectionLine<&Connection::begunHook>;

/// Every connection the host has accepted and not yet ended. Addresses stay put while one lives.
using Connections = std::list<Connection>;

/// Wakes whoever waits on `timer`, set never to expire. Cancelling fails only with the reactor
/// gone, and then nothing waits on it.
inline void wakeWaiters(boost::asio::steady_timer& timer) noexcept {
    try {
        timer.cancel();
    } catch (...) {
    }
}

}  // namespace inkwarden
