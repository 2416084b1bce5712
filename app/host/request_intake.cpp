/*
 * Reads each connection's request from its non-blocking socket within the shared request budget
 * and the connection's deadline. read first takes whatever has already arrived. A connection whose
 * head has not come whole is handed back parked, and readParked reads it on while it holds no
 * slot. Otherwise the connection waits in awaitRequest, alternating socket or budget waits with
 * readAvailable, which feeds the reader and lets settle charge the budget, refuse from the head
 * alone, or answer 100 Continue. Budget waiters share one timer and are woken whenever
 * releaseOverdraft or release gives budget back.
 */
#include "host/request_intake.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/bearer_token_validator.hpp"
#include "host/request_deadline.hpp"
#include "host/socket_deadline.hpp"
#include "platform/memory_release.hpp"
#include "platform/text.hpp"

namespace inkwarden {

namespace asio = boost::asio;
using Clock = Connection::Clock;
using Socket = Connection::Socket;

bool RequestIntake::posts(const mcp::HTTPRequest& head) { return platform::equalsIgnoringCase(head.method, "POST"); }

bool RequestIntake::refusedFromHead(const HostRequestReader& reader, std::string_view token) {
    const auto& head = reader.request();
    // A request with a body, whether declared or already read, is refused unless it is a POST
    // carrying the token. A request without a body passes this check whatever its method.
    const bool body = reader.bodyLength() > 0 || (head.body && !head.body->empty());
    return body && (!posts(head) || !BearerTokenValidator::carries(head, token));
}

Clock::time_point RequestIntake::lastSignOfLife(int fd) noexcept {
    const auto now = Clock::now();
    tcp_info info{};
    socklen_t size = sizeof info;
    // Without TCP_INFO, the connection counts as heard from right now.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return now;
    // tcpi_last_data_recv is the number of milliseconds since data last came in, so this gives the
    // time that data arrived.
    return now - std::chrono::milliseconds(info.tcpi_last_data_recv);
}

RequestIntake::RequestIntake(asio::any_io_executor runtime, Options options, const ConnectionIO& io,
                             const std::string& token)
    : runtime_(runtime),
      options_(std::move(options)),
      io_(io),
      token_(token),
      budget_(options_.requestBudget, options_.reserve, options_.smallRequest),
      budgetFreed_(runtime, asio::steady_timer::time_point::max()),
      readBuffer_(std::make_unique<char[]>(options_.readSize)) {}

asio::awaitable<std::optional<mcp::HTTPRequest>> RequestIntake::read(Connection& connection) {
    const auto& reader = connection.reader;
    // A head read while the connection was parked was charged out of the reserve: now that it
    // holds a place, a small request reads on and is parsed from the reserve.
    budget_.hold(connection.account, connection.account.charged, connection.holdsSlot);
    // A loopback client has mostly sent its request by the time it is accepted; one that was
    // parked has sent its head, and perhaps all of it, already.
    const bool arrived = connection.refusedUnread || reader.status() == HostRequestReader::Status::complete;
    // A request that is refused or already complete needs no read. Otherwise whatever the socket
    // holds now is read, without waiting.
    const auto outcome = arrived ? Outcome::complete : readAvailable(connection);
    // A connection is parked only when the socket is empty and the head is not whole. A head cut
    // off by the budget is not parked and waits below instead.
    connection.parked = outcome == Outcome::wouldBlock && !reader.headerRead();
    if (connection.parked) {
        releaseOverdraft(connection);
        // Parked heads would fill the reserve that the requests holding a place count on.
        budget_.hold(connection.account, connection.account.charged);
        co_return std::nullopt;
    }
    switch (outcome) {
        // The read past the limit, if this connection was making it, ends before the request is
        // handed on.
        case Outcome::complete: releaseOverdraft(connection); co_return connection.reader.take();
        case Outcome::wouldBlock:
        case Outcome::overBudget: break;
        case Outcome::refused:
        case Outcome::ended: co_return std::nullopt;
    }
    // The connection stays listed in waiting_ only while it waits, which is what
    // waitingConnections counts.
    io_.adopt(connection);
    waiting_.push(connection);
    auto request = co_await awaitRequest(connection, outcome);
    waiting_.remove(connection);
    releaseOverdraft(connection);
    co_return request;
}

RequestIntake::ParkedRead RequestIntake::readParked(Connection& connection) {
    // Its body waits until it holds a slot: parked heads that end together never read past the
    // budget one after another.
    const auto outcome = readAvailable(connection, true);
    releaseOverdraft(connection);
    const auto& reader = connection.reader;
    switch (outcome) {
        case Outcome::complete: return ParkedRead::headRead;
        case Outcome::wouldBlock:
            // With untilHead set, readAvailable stops at the end of the head, so the body stays in
            // the socket until the connection holds a slot.
            if (reader.headerRead()) return ParkedRead::headRead;
            return reader.headReceived() > 0 ? ParkedRead::begun : ParkedRead::silent;
        // A parked connection cut off by the budget before its head ended is given up.
        case Outcome::overBudget: return reader.headerRead() ? ParkedRead::headRead : ParkedRead::gone;
        case Outcome::refused:
        case Outcome::ended: break;
    }
    return ParkedRead::gone;
}

RequestIntake::Outcome RequestIntake::readAvailable(Connection& connection, bool untilHead) {
    const int fd = connection.fd();
    for (;;) {
        // The host goes past its budget by at most one read per connection.
        if (!budget_.mayRead(connection.account, connection.holdsSlot)) return Outcome::overBudget;
        const auto got = options_.calls.recv(fd, readBuffer_.get(), options_.readSize, 0);
        if (got > 0) {
            const auto status = connection.reader.feed(std::string_view(readBuffer_.get(), static_cast<std::size_t>(got)));
            // settle returns an outcome that stops reading, or nothing when the reader wants more.
            if (auto outcome = settle(connection, status)) return *outcome;
            if (untilHead && connection.reader.headerRead()) return Outcome::wouldBlock;
            continue;
        }
        // An interrupted recv is retried, and EAGAIN means the socket holds nothing more for now.
        // Zero bytes, meaning the peer closed, or any other error ends the connection.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::wouldBlock;
        return Outcome::ended;
    }
}

std::optional<RequestIntake::Outcome> RequestIntake::settle(Connection& connection, HostRequestReader::Status status) {
    auto& reader = connection.reader;
    // After each read the account is charged what the reader holds, from the reserve while the
    // connection holds a slot and the request still fits there.
    budget_.hold(connection.account, reader.heldBytes(), connection.holdsSlot);
    // The head is judged once, on the first read that completes it. A reader that has already
    // refused needs no judging.
    if (status != HostRequestReader::Status::refused && reader.headerRead() && !std::exchange(connection.headJudged, true) &&
        refusedFromHead(reader, token_)) {
        // Its body is neither read nor parsed: the head is all the refusal needs.
        connection.refusedUnread = true;
        return Outcome::complete;
    }
    switch (status) {
        case HostRequestReader::Status::needMore:
            // takeContinueRequest is true only once, so the interim answer is sent at most once.
            if (reader.takeContinueRequest()) {
                // The client waits for this before it sends the body.
                constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                // A send that is short or fails counts as the end of the connection.
                if (options_.calls.send(connection.fd(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(kContinue.size()))
                    return Outcome::ended;
            }
            return std::nullopt;
        case HostRequestReader::Status::complete: return Outcome::complete;
        case HostRequestReader::Status::refused: return Outcome::refused;
    }
    // This line is reached only for a status outside the enum.
    return Outcome::refused;
}

asio::awaitable<std::optional<mcp::HTTPRequest>> RequestIntake::awaitRequest(Connection& connection, Outcome outcome) {
    auto& reader = connection.reader;
    // Waits for budget count against the deadline too.
    RequestDeadline deadline({options_.headTimeout, options_.minBodyRate, options_.idleTimeout}, connection.accepted);
    for (;;) {
        // headRead moves the deadline once, and later rounds leave it as it is.
        if (reader.headerRead()) deadline.headRead(reader.bodyLength(), Clock::now());
        if (outcome == Outcome::overBudget) {
            // Past the budget, the connection waits until budget is given back or the deadline
            // closes it, then reads again.
            co_await awaitBudget(connection, deadline.deadline());
        } else if (!co_await awaitBytes(connection, deadline.nextWait(Clock::now()))) {
            co_return std::nullopt;
        }
        // A deadline that closed the socket, or a drop, ends the request here before any further
        // read.
        if (connection.dropped || !connection.socket->is_open()) co_return std::nullopt;
        outcome = readAvailable(connection);
        if (outcome == Outcome::complete) co_return reader.take();
        if (outcome == Outcome::refused || outcome == Outcome::ended) co_return std::nullopt;
    }
}

asio::awaitable<void> RequestIntake::awaitBudget(Connection& connection, Clock::time_point deadline) {
    // The deadline closes the connection and wakes the waiters, among them this one.
    SocketDeadline limit(runtime_, deadline, connection.socket, [this] { wakeWaiters(budgetFreed_); });
    ++budgetWaiters_;
    boost::system::error_code ignored;
    co_await budgetFreed_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    --budgetWaiters_;
}

asio::awaitable<bool> RequestIntake::awaitBytes(Connection& connection, std::chrono::milliseconds wait) {
    const auto socket = connection.socket;
    boost::system::error_code error;
    {
        // The SocketDeadline lives only for the scope of this wait.
        SocketDeadline limit(runtime_, wait, socket);
        co_await socket->async_wait(Socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
    }
    // Closed by the timer or dropped, the descriptor reads as -1 and fails.
    co_return !error || error == asio::error::operation_aborted;
}

bool RequestIntake::chargeParseNow(Connection& connection, std::size_t bodySize) noexcept {
    // Parsing costs parseCostPerByte for each byte of the body: a 10000-byte body at 4 per byte is
    // charged 40000.
    return budget_.chargeParse(connection.account, bodySize * options_.parseCostPerByte, connection.holdsSlot);
}

asio::awaitable<void> RequestIntake::chargeParse(Connection& connection, std::size_t bodySize) {
    // The charge is tried again after each wake, since a release elsewhere may have cleared
    // parsing_ or lowered the held total.
    while (!chargeParseNow(connection, bodySize)) {
        boost::system::error_code ignored;
        ++budgetWaiters_;
        co_await budgetFreed_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        --budgetWaiters_;
    }
}

void RequestIntake::releaseOverdraft(Connection& connection) noexcept {
    // Only the account that was reading past the limit frees the way for waiters.
    if (budget_.endReading(connection.account)) wakeBudgetWaiters();
}

void RequestIntake::release(Connection& connection) noexcept {
    // The connection leaves the waiting list and ends any overdraft before its charge is given
    // back, so no stale reading_ outlives the account.
    waiting_.remove(connection);
    releaseOverdraft(connection);
    const auto released = budget_.release(connection.account);
    if (released.freed) wakeBudgetWaiters();
    // trimMemory is raised once for each burst, when the held bytes fall below a sixteenth of the
    // limit.
    if (released.trimMemory) releaseFreeMemory();
}

void RequestIntake::connectionEnded() noexcept {
    // The second trim comes once nothing at all is held after a burst.
    if (budget_.connectionEnded()) releaseFreeMemory();
}

void RequestIntake::wakeBudgetWaiters() noexcept {
    // The timer is woken only when someone is waiting on it.
    if (budgetWaiters_ > 0) wakeWaiters(budgetFreed_);
}

}  // namespace inkwarden
