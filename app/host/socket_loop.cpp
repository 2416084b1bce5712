#include "host/socket_loop.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/bearer_token_validator.hpp"
#include "platform/async/task.hpp"
#include "platform/call_abandonment.hpp"

namespace inkwarden {

namespace asio = boost::asio;

namespace {

/// Newcomers taken before the connections already served get their turn.
constexpr std::size_t kTakenPerTurn = 8;

/// True when a connection waits in the listen queue.
bool newcomerWaits(SocketLoop::Acceptor& acceptor) {
    pollfd queue{acceptor.native_handle(), POLLIN, 0};
    return ::poll(&queue, 1, 0) > 0;
}

/// Waits for a connection in the listen queue (the reactor reports only a new one).
asio::awaitable<boost::system::error_code> awaitNewcomer(SocketLoop::Acceptor& acceptor) {
    boost::system::error_code error;
    co_await acceptor.async_wait(SocketLoop::Acceptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
    co_return error;
}

/// Room in the budget for a small request in every place, at most a quarter of it.
std::size_t smallRequestReserve(const HostOptions& options) {
    return std::min(options.maxConnections * options.smallRequest, options.requestBudget / 4);
}

}  // namespace

SocketLoop::SocketLoop(asio::any_io_executor runtime, HostHandler handler, HostOptions options, std::string launchID)
    : runtime_(runtime),
      handler_(std::move(handler)),
      options_(options),
      slotFreed_(runtime, asio::steady_timer::time_point::max()),
      parked_({options.silentGrace, options.headTimeout, 4096, options.maxParkedHeadBytes}),
      parkedSweep_(runtime),
      io_(runtime,
          {options.idleTimeout, {options.drainTimeout, options.maxDraining}, options.readSize, options.calls,
           std::move(launchID)},
          [this](Connection& connection) { releaseSlot(connection); }),
      intake_(runtime,
              {options.idleTimeout, options.headTimeout, options.minBodyRate, options.requestBudget,
               options.parseCostPerByte, smallRequestReserve(options), options.smallRequest, options.readSize,
               options.calls},
              io_, token_) {}

std::size_t SocketLoop::waitingConnections() const noexcept { return intake_.waiting().size(); }

void SocketLoop::serve(std::shared_ptr<Acceptor> acceptor, std::string token) {
    token_ = std::move(token);
    platform::spawnDetached(runtime_, acceptLoop(shared_from_this(), std::move(acceptor)));
}

asio::awaitable<void> SocketLoop::acceptLoop(std::shared_ptr<SocketLoop> self, std::shared_ptr<Acceptor> acceptor) {
    std::size_t takenThisTurn = 0;
    while (acceptor->is_open()) {
        if (self->active_ >= self->options_.maxConnections) {
            co_await self->makeRoom(*acceptor, false);
            continue;
        }
        // Take from the queue before waiting: the reactor reports the listener only on a new
        // connection, and accept4 hands the descriptor over non-blocking in one call.
        const int fd = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        const int failure = errno;
        if (fd >= 0) {
            self->take(fd);
            // Takes its turn after the connections already served every few newcomers: while they
            // keep coming, accept would always succeed and starve every request in progress. A
            // few at a time keep that wait short and spare a look at the reactor each.
            if (++takenThisTurn < kTakenPerTurn) continue;
            takenThisTurn = 0;
            co_await asio::post(self->runtime_, asio::use_awaitable);
            continue;
        }
        // A connection reset before it was taken: take the next.
        if (failure == EINTR || failure == ECONNABORTED || failure == EPROTO) continue;
        if (failure == EAGAIN || failure == EWOULDBLOCK) {
            // Closed, it ends.
            co_await awaitNewcomer(*acceptor);
            continue;
        }
        if (!acceptor->is_open()) break;
        // Out of descriptors (or of kernel memory): free one as a full house frees a slot.
        co_await self->makeRoom(*acceptor, true);
    }
}

asio::awaitable<void> SocketLoop::makeRoom(Acceptor& acceptor, bool descriptors) {
    if (!descriptors) {
        // Every slot holds a request on its way with its whole head, or one being answered: the
        // rest wait in the listen queue until one ends.
        co_await awaitRoom(false);
        co_return;
    }
    if (!newcomerWaits(acceptor)) {
        // Nobody waits to be taken: wait for someone.
        co_await awaitNewcomer(acceptor);
        co_return;
    }
    // A newcomer is worth more than a connection that has not sent its head, or one answered.
    if (evict()) co_return;
    co_await awaitRoom(true);
}

asio::awaitable<void> SocketLoop::awaitRoom(bool lookAgain) {
    if (lookAgain) slotFreed_.expires_after(std::chrono::milliseconds(20));
    else slotFreed_.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ignored;
    co_await slotFreed_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

void SocketLoop::take(int fd) {
    const auto at = connections_.emplace(connections_.end(), Descriptor(fd), options_.limits);
    try {
        admit(at);
    } catch (...) {
        connections_.erase(at);
        throw;
    }
}

void SocketLoop::admit(Connections::iterator at) {
    // The task runs later: nothing of it has happened when the slot is counted.
    platform::spawnDetached(runtime_, serveConnection(shared_from_this(), at));
    at->holdsSlot = true;
    ++active_;
}

void SocketLoop::admitReady() {
    while (!ready_.empty() && active_ < options_.maxConnections) {
        admit(ready_.front());
        ready_.pop_front();
    }
}

asio::awaitable<void> SocketLoop::serveConnection(std::shared_ptr<SocketLoop> self, Connections::iterator at) {
    // The connection stays in the list, where nothing else frees it, until this task ends.
    struct Ending {
        SocketLoop& loop;
        Connections::iterator at;
        bool parked = false;
        ~Ending() {
            if (!parked) loop.end(at);
        }
    } ending{*self, at};
    try {
        // Reading and answering are coroutines of their own, so that no frame holds both.
        auto request = co_await self->intake_.read(*at);
        if (at->parked) {
            // Watched without a task until its head has come; then it is served anew.
            self->io_.adopt(*at);
            self->park(at);
            ending.parked = true;
            co_return;
        }
        if (request) co_await self->answer(std::move(*request), *at);
    } catch (...) {
        // A failed connection is closed; the others go on.
    }
}

void SocketLoop::park(Connections::iterator at) {
    // Slow or late heads would otherwise hold every slot, and a client with the token would wait
    // in the listen queue behind them; a busy client's late head still gets the next free slot.
    auto& connection = *at;
    releaseSlot(connection);
    if (parked_.full()) closeParked(*parked_.firstToGo());
    if (connection.reader.headReceived() > 0) parked_.parkBegun(connection);
    else parked_.parkSilent(connection, RequestIntake::lastSignOfLife(connection.fd()));
    closeWhileParkedHoldTooMuch();
    armParkedSweep();
    watchParked(at);
}

void SocketLoop::watchParked(Connections::iterator at) {
    auto watch = [self = shared_from_this(), at](boost::system::error_code error) { self->parkedSent(at, error); };
    at->socket->async_wait(Connection::Socket::wait_read, std::move(watch));
}

void SocketLoop::parkedSent(Connections::iterator at, boost::system::error_code error) {
    auto& connection = *at;
    if (error || connection.dropped || !connection.socket->is_open()) {
        end(at);
        return;
    }
    switch (intake_.readParked(connection)) {
        case RequestIntake::ParkedRead::silent: break;
        case RequestIntake::ParkedRead::begun:
            // Still no whole head: it takes no slot, nor goes before the listen queue.
            parked_.parkBegun(connection);
            closeWhileParkedHoldTooMuch();
            armParkedSweep();
            break;
        case RequestIntake::ParkedRead::headRead:
            parked_.remove(connection);
            ready_.push_back(at);
            try {
                admitReady();
            } catch (...) {
                // Admitted when the next slot is given back.
            }
            return;
        case RequestIntake::ParkedRead::gone: end(at); return;
    }
    try {
        watchParked(at);
    } catch (...) {
        end(at);
    }
}

void SocketLoop::closeParked(Connection& connection) noexcept {
    parked_.remove(connection);
    connection.dropped = true;
    boost::system::error_code ignored;
    connection.socket->close(ignored);
}

void SocketLoop::closeWhileParkedHoldTooMuch() noexcept {
    // Thousands of heads that never end would each hold up to their limit.
    while (parked_.holdsTooMuch()) {
        auto* first = parked_.firstToGo();
        if (!first) return;
        closeParked(*first);
    }
}

void SocketLoop::sweepParked() {
    const auto now = Clock::now();
    while (auto* due = parked_.due(now)) {
        // A silent one whose request came as its time passed, while this thread was busy, is
        // silent no more: its watch reads the request soon, and lists it again if it must. Closed
        // over those bytes, it would be reset, its request lost.
        char byte;
        if (ParkedLine::contains(*due) && ::recv(due->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
            parked_.remove(*due);
            continue;
        }
        closeParked(*due);
    }
    armParkedSweep();
}

void SocketLoop::armParkedSweep() {
    const auto next = parked_.nextDue();
    // Set already for the next, or earlier: it sweeps and sets itself again.
    if (!next || (sweepAt_ && *sweepAt_ <= *next)) return;
    sweepAt_ = next;
    parkedSweep_.expires_at(*next);
    parkedSweep_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
        if (error) return;  // set again for an earlier one
        auto self = weak.lock();
        if (!self) return;
        self->sweepAt_.reset();
        self->sweepParked();
    });
}

asio::awaitable<void> SocketLoop::answer(mcp::HTTPRequest request, Connection& connection) {
    // A client that closes its connection while the answer is made has left, and the call it made
    // is abandoned. Only a call that waits (for the user) has anything to end, so the connection is
    // watched from that wait on: a quick answer costs no reactor registration. What the client
    // sends meanwhile is dropped.
    if (connection.refusedUnread) {
        co_await refuse(std::move(request), connection);
        co_return;
    }
    auto call = std::make_shared<CallAbandonment>();
    call->whenFirstListened([this, &connection, weak = std::weak_ptr<CallAbandonment>(call)] {
        if (auto call = weak.lock()) io_.watchForHangUp(connection, std::move(call));
    });
    struct Settling {
        CallAbandonment& call;
        Connection& connection;
        ~Settling() {
            call.settle();
            if (!connection.socket) return;
            boost::system::error_code ignored;
            connection.socket->cancel(ignored);
        }
    };
    // Awaited only when the budget is spent: most requests pay no wait.
    const auto bodySize = request.body ? request.body->size() : 0;
    if (!intake_.chargeParseNow(connection, bodySize)) co_await intake_.chargeParse(connection, bodySize);
    bool written = false;
    {
        // The call has its answer once it is written: a stream's events are part of it.
        Settling settling{*call, connection};
        auto making = CallAbandonment::bind(call, handler_(std::move(request), token_));
        const auto response = co_await std::move(making);
        // The request is gone with the call: its bytes no longer count against the budget.
        intake_.release(connection);
        written = co_await io_.write(connection, response, call);
    }
    if (!written) co_return;
    if (auto began = io_.beginDrain(connection)) co_await io_.drain(connection, *began);
}

asio::awaitable<void> SocketLoop::refuse(mcp::HTTPRequest head, Connection& connection) {
    // The refusal the exchange gives whatever the body: for a POST the token's own, as the exchange
    // gives it once the body has passed; for any other method its own, from the head alone. What
    // the client still sends is drained.
    intake_.release(connection);
    std::optional<mcp::HTTPResponse> refusal;
    if (RequestIntake::posts(head)) refusal = BearerTokenValidator(token_).validate(head, {});
    else refusal = co_await handler_(std::move(head), token_);
    if (!refusal) co_return;
    if (!co_await io_.write(connection, *refusal, nullptr)) co_return;
    if (auto began = io_.beginDrain(connection)) co_await io_.drain(connection, *began);
}

bool SocketLoop::evict() {
    if (io_.closeOldestDraining()) return true;
    auto* parked = parked_.firstToGo();
    if (!parked) return false;
    closeParked(*parked);
    return true;
}

void SocketLoop::releaseSlot(Connection& connection) noexcept {
    if (!std::exchange(connection.holdsSlot, false)) return;
    --active_;
    try {
        admitReady();
    } catch (...) {
        // Admitted when the next slot is given back.
    }
    wakeWaiters(slotFreed_);
}

void SocketLoop::end(Connections::iterator at) noexcept {
    auto& connection = *at;
    releaseSlot(connection);
    parked_.remove(connection);
    io_.forget(connection);
    intake_.release(connection);
    intake_.connectionEnded();
    if (connection.socket) {
        boost::system::error_code ignored;
        connection.socket->close(ignored);
    }
    connections_.erase(at);
    // The descriptor is free before the next accept is tried.
    wakeWaiters(slotFreed_);
}

}  // namespace inkwarden
