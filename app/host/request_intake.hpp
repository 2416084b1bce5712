#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/connection.hpp"
#include "host/connection_io.hpp"
#include "host/request_budget.hpp"
#include "host/socket_calls.hpp"
#include "mcp/base/http_request.hpp"

namespace inkwarden {

/// Reads the one request of each connection within the host's memory budget and the request's
/// deadline (RequestDeadline), and charges what its body costs once parsed. Runtime thread only.
///
/// What a connection holds of the budget is what its reader holds, then what its body costs once
/// parsed. Past the budget no connection reads (one at a time goes on, so that one request always
/// ends) until others give back; such waits count against the request's deadline. A small request
/// of a connection that holds a place is charged to the budget's reserve (RequestBudget), so it
/// never waits behind large ones; a parked connection's head never is.
class RequestIntake {
public:
    struct Options {
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
        std::chrono::milliseconds headTimeout = std::chrono::seconds(10);
        std::size_t minBodyRate = 262144;
        std::size_t requestBudget = std::size_t(256) << 20;
        std::size_t parseCostPerByte = 10;
        /// Of `requestBudget`, what is kept for small requests, and what one costs at most.
        std::size_t reserve = 0;
        std::size_t smallRequest = 65536;
        std::size_t readSize = 65536;
        SocketCalls calls = {};
    };

    /// `token` is the one in force, as it changes.
    RequestIntake(boost::asio::any_io_executor runtime, Options options, const ConnectionIO& io, const std::string& token);

    /// The request the connection sends; none when it is refused, ends or is dropped first. A
    /// request refused from its head (see `refusedFromHead`) comes as its head alone, the
    /// connection marked `refusedUnread`. None too, the connection marked `parked`, when its head
    /// has not come whole: it is not waited for here (see `readParked`).
    boost::asio::awaitable<std::optional<mcp::HTTPRequest>> read(Connection& connection);

    /// What a parked connection has sent by now, as far as it is read.
    enum class ParkedRead {
        /// Nothing yet.
        silent,
        /// Part of its head.
        begun,
        /// Its whole head, perhaps its whole request: `read` goes on from there.
        headRead,
        /// It ended, failed or was refused; or its head came in pieces while the budget was spent,
        /// and it is not read on, as no well-behaved client sends it so.
        gone,
    };
    /// Reads what a parked connection has sent, once the reactor says it has.
    ParkedRead readParked(Connection& connection);

    /// When the connection last showed life before now: its last byte, or, with none yet, its
    /// connect, as the kernel saw them; so time spent in the listen queue counts. Now, when the
    /// kernel does not say. Exact to the kernel's tick (up to 10 ms).
    static Connection::Clock::time_point lastSignOfLife(int fd) noexcept;

    /// True for a head that announces a body (or came with one) which nobody would read: the
    /// method is not POST, or the token is missing. It is refused as the exchange would refuse it,
    /// without its body being read or parsed. An empty body goes on to the exchange, which refuses
    /// it before any parse.
    static bool refusedFromHead(const HostRequestReader& reader, std::string_view token);

    /// True for a head whose method is POST, the only one the exchange serves.
    static bool posts(const mcp::HTTPRequest& head);

    /// Charges the memory a body of `bodySize` costs once parsed, when the budget has room now.
    bool chargeParseNow(Connection& connection, std::size_t bodySize) noexcept;
    /// As `chargeParseNow`, waiting while the budget is spent.
    boost::asio::awaitable<void> chargeParse(Connection& connection, std::size_t bodySize);

    /// Gives back all the connection holds, as its request is done with.
    void release(Connection& connection) noexcept;

    /// Called as a connection ends, after `release`.
    void connectionEnded() noexcept;

    /// Connections holding a slot while they wait for the rest of their request.
    const WaitingLine& waiting() const noexcept { return waiting_; }

    /// The memory the requests held now take, as counted against the budget.
    std::size_t held() const noexcept { return budget_.held(); }

private:
    /// What reading the bytes a connection holds now came to.
    enum class Outcome { complete, refused, ended, wouldBlock, overBudget };
    /// Reads what has come, within the budget; with `untilHead`, no further than the read that
    /// ends the head (wouldBlock then, unless the request is whole).
    Outcome readAvailable(Connection& connection, bool untilHead = false);
    /// What the reader's status after new bytes comes to; none while the request needs more.
    std::optional<Outcome> settle(Connection& connection, HostRequestReader::Status status);
    boost::asio::awaitable<std::optional<mcp::HTTPRequest>> awaitRequest(Connection& connection, Outcome outcome);
    /// Waits until budget is given back, or the connection's deadline passes (which closes it).
    boost::asio::awaitable<void> awaitBudget(Connection& connection, Connection::Clock::time_point deadline);
    /// Waits for the socket to have bytes, at most `wait` (which closes it); false when it failed.
    boost::asio::awaitable<bool> awaitBytes(Connection& connection, std::chrono::milliseconds wait);
    void releaseOverdraft(Connection& connection) noexcept;
    void wakeBudgetWaiters() noexcept;

    boost::asio::any_io_executor runtime_;
    Options options_;
    const ConnectionIO& io_;
    const std::string& token_;
    RequestBudget budget_;
    std::size_t budgetWaiters_ = 0;
    /// Cancelled whenever budget is given back; never expires.
    boost::asio::steady_timer budgetFreed_;
    WaitingLine waiting_;
    /// Every read lands here first: reads never overlap on the one runtime thread.
    std::unique_ptr<char[]> readBuffer_;
};

}  // namespace inkwarden
