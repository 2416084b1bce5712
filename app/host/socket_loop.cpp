#include "host/socket_loop.hpp"

#include <poll.h>
#include <sys/socket.h>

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

/// At most this many connections are parked at once; the oldest goes for a newer one.
constexpr std::size_t kMaxParked = 4096;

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

}  // namespace

SocketLoop::SocketLoop(asio::any_io_executor runtime, HostHandler handler, HostOptions options, std::string launchID)
    : runtime_(runtime),
      handler_(std::move(handler)),
      options_(options),
      slotFreed_(runtime, asio::steady_timer::time_point::max()),
      parkedSweep_(runtime),
      eviction_({options.evictionGrace}),
      io_(runtime,
          {options.idleTimeout, {options.drainTimeout, options.maxDraining}, options.readSize, options.calls,
           std::move(launchID)},
          [this](Connection& connection) { releaseSlot(connection); }),
      intake_(runtime,
              {options.idleTimeout, options.headTimeout, options.minBodyRate, options.requestBudget,
               options.parseCostPerByte, options.readSize, options.calls},
              io_, token_) {}

std::size_t SocketLoop::waitingConnections() const noexcept { return intake_.waiting().size(); }

void SocketLoop::serve(std::shared_ptr<Acceptor> acceptor, std::string token) {
    token_ = std::move(token);
    acceptor_ = acceptor;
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
            // Also woken to make room for a parked connection that has sent; closed, it ends.
            co_await awaitNewcomer(*acceptor);
            continue;
        }
        if (!acceptor->is_open()) break;
        // Out of descriptors (or of kernel memory): free one as a full house frees a slot.
        co_await self->makeRoom(*acceptor, true);
    }
}

asio::awaitable<void> SocketLoop::makeRoom(Acceptor& acceptor, bool descriptors) {
    if (!newcomerWaits(acceptor) && (descriptors || ready_.empty())) {
        // Nobody waits to be taken: wait for someone.
        co_await awaitNewcomer(acceptor);
        co_return;
    }
    // A newcomer is worth more than a connection that has long failed to send its request; with
    // none such, the rest wait in the listen queue until a connection ends.
    const bool made = evict(descriptors);
    if (made && descriptors) co_return;
    co_await awaitRoom(made);
}

asio::awaitable<void> SocketLoop::awaitRoom(bool made) {
    if (made) slotFreed_.expires_at(asio::steady_timer::time_point::max());
    else slotFreed_.expires_after(std::chrono::milliseconds(20));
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
        if (at->silent) {
            // Watched without a task until it sends; then it is served anew.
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
    // An idle flood would otherwise hold every slot for the grace, and a client with the token
    // would wait that long; a busy client's late first write still gets the next free slot.
    auto& connection = *at;
    releaseSlot(connection);
    if (parked_.size() >= kMaxParked) closeParked(*parked_.oldest());
    parked_.push(connection, RequestIntake::lastSignOfLife(connection.fd()));
    if (parked_.oldest() == &connection) armParkedSweep();
    auto watch = [self = shared_from_this(), at](boost::system::error_code error) { self->unpark(at, error); };
    connection.socket->async_wait(Connection::Socket::wait_read, std::move(watch));
}

void SocketLoop::unpark(Connections::iterator at, boost::system::error_code error) {
    auto& connection = *at;
    parked_.remove(connection);
    if (error || connection.dropped || !connection.socket->is_open()) {
        end(at);
        return;
    }
    ready_.push_back(at);
    try {
        admitReady();
    } catch (...) {
        // Admitted when the next slot is given back.
    }
    if (ready_.empty()) return;
    // Every slot is taken: room is made for it as for a newcomer in the listen queue.
    if (auto acceptor = acceptor_.lock()) {
        boost::system::error_code ignored;
        acceptor->cancel(ignored);
    }
    wakeWaiters(slotFreed_);
}

void SocketLoop::closeParked(Connection& connection) noexcept {
    parked_.remove(connection);
    connection.dropped = true;
    boost::system::error_code ignored;
    connection.socket->close(ignored);
}

void SocketLoop::sweepParked() {
    const auto now = Clock::now();
    while (auto* oldest = parked_.oldest()) {
        if (!eviction_.oldEnough(oldest->listedAt, now)) break;
        closeParked(*oldest);
    }
    armParkedSweep();
}

void SocketLoop::armParkedSweep() {
    const auto* oldest = parked_.oldest();
    if (!oldest) return;
    parkedSweep_.expires_at(oldest->listedAt + options_.evictionGrace);
    parkedSweep_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
        if (error) return;
        if (auto self = weak.lock()) self->sweepParked();
    });
}

asio::awaitable<void> SocketLoop::answer(mcp::HTTPRequest request, Connection& connection) {
    // A client that closes its connection while the answer is made has left, and the call it made
    // is abandoned. Only a call that waits (for the user) has anything to end, so the connection is
    // watched from that wait on: a quick answer costs no reactor registration. What the client
    // sends meanwhile is dropped.
    if (connection.refusedUnread) {
        co_await refuse(request, connection);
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

asio::awaitable<void> SocketLoop::refuse(const mcp::HTTPRequest& head, Connection& connection) {
    // The token's own refusal, as the exchange gives it; what the client still sends is drained.
    intake_.release(connection);
    const auto refusal = BearerTokenValidator(token_).validate(head, {});
    if (!refusal) co_return;
    if (!co_await io_.write(connection, *refusal, nullptr)) co_return;
    if (auto began = io_.beginDrain(connection)) co_await io_.drain(connection, *began);
}

bool SocketLoop::evict(bool descriptors) {
    if (descriptors && io_.closeOldestDraining()) return true;
    if (descriptors && parked_.oldest()) {
        closeParked(*parked_.oldest());
        return true;
    }
    auto& waiting = intake_.waiting();
    if (!EvictionPolicy::mayMakeRoom(waiting.size(), active_)) return false;
    auto* chosen = eviction_.choose(
        waiting.oldest(), Clock::now(), [&waiting](Connection& connection) { return waiting.after(connection); },
        [this](Connection& connection) { return intake_.arrivalOf(connection); });
    if (!chosen) return false;
    // Its wait ends in an error; a wait for budget is woken and sees it dropped.
    intake_.dropped(*chosen);
    boost::system::error_code ignored;
    chosen->socket->close(ignored);
    return true;
}

void SocketLoop::releaseSlot(Connection& connection) noexcept {
    intake_.waiting().remove(connection);
    intake_.release(connection);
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
