#include "host/mcp_host.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "host/bearer_token_validator.hpp"
#include "host/drain_policy.hpp"
#include "host/host_response_text.hpp"
#include "host/request_deadline.hpp"
#include "platform/call_abandonment.hpp"
#include "platform/memory_release.hpp"
#include "platform/async/task.hpp"
#include "platform/build_info.hpp"
#include "platform/listener_owners.hpp"
#include "platform/uuid.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

/// Newcomers taken before the connections already served get their turn.
constexpr std::size_t kTakenPerTurn = 8;

/// Closes `socket` when the timer, set already, expires before it is cancelled.
void closeOnExpiry(asio::steady_timer& timer, const std::shared_ptr<tcp::socket>& socket) {
    timer.async_wait([weak = std::weak_ptr<tcp::socket>(socket)](boost::system::error_code error) {
        if (error) return;
        if (auto socket = weak.lock()) {
            boost::system::error_code ignored;
            socket->close(ignored);
        }
    });
}

/// Closes `socket` when the timer expires before it is cancelled.
void armIdleClose(asio::steady_timer& timer, std::chrono::milliseconds timeout, const std::shared_ptr<tcp::socket>& socket) {
    timer.expires_after(timeout);
    closeOnExpiry(timer, socket);
}

bool heldByAnotherUser(std::uint16_t port) {
    for (auto owner : loopbackListenerOwners(port)) {
        if (owner != ::getuid()) return true;
    }
    return false;
}

}  // namespace

std::optional<std::size_t> MCPHost::sendAvailable(int fd, std::string_view head, std::string_view body,
                                                 std::size_t offset) const {
    const auto total = head.size() + body.size();
    while (offset < total) {
        std::array<iovec, 2> parts{};
        std::size_t count = 0;
        if (offset < head.size()) parts[count++] = {const_cast<char*>(head.data() + offset), head.size() - offset};
        const auto bodyOffset = offset > head.size() ? offset - head.size() : 0;
        if (bodyOffset < body.size())
            parts[count++] = {const_cast<char*>(body.data() + bodyOffset), body.size() - bodyOffset};
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = count;
        // No SIGPIPE from a peer that has gone. MSG_MORE holds a short last piece back until the
        // close that follows the answer, which sends it in one segment with the end of the stream.
        const auto sent = options_.calls.sendmsg(fd, &message, MSG_NOSIGNAL | MSG_MORE);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return offset;
            return std::nullopt;
        }
        offset += static_cast<std::size_t>(sent);
    }
    return offset;
}

bool MCPHost::bytesPending(int fd) const {
    char probe;
    return options_.calls.recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool MCPHost::dropWhatWasSent(const SocketCalls& calls, int fd) {
    std::array<char, 4096> scratch;
    for (int reads = 0; reads < 64;) {
        const auto got = calls.recv(fd, scratch.data(), scratch.size(), 0);
        if (got > 0) {
            ++reads;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

bool MCPHost::dropWhatWasSent(int fd) const { return dropWhatWasSent(options_.calls, fd); }

void MCPHost::watchForHangUp(std::shared_ptr<tcp::socket> socket, std::shared_ptr<CallAbandonment> abandonment) const {
    watchForHangUp(options_.calls, std::move(socket), std::move(abandonment));
}

void MCPHost::watchForHangUp(SocketCalls calls, std::shared_ptr<tcp::socket> socket,
                             std::shared_ptr<CallAbandonment> abandonment) {
    socket->async_wait(tcp::socket::wait_read, [calls, socket, abandonment](boost::system::error_code error) {
        if (error || abandonment->isSettled() || !socket->is_open()) return;
        if (!dropWhatWasSent(calls, socket->native_handle())) {
            abandonment->abandon();
            return;
        }
        watchForHangUp(calls, std::move(socket), std::move(abandonment));
    });
}

std::shared_ptr<MCPHost> MCPHost::create(asio::any_io_executor runtime, MainThread& mainThread, HostStatus& status,
                                         Handler handler, Options options) {
    return create(std::move(runtime), mainThread, status, std::move(handler), nullptr, options);
}

std::shared_ptr<MCPHost> MCPHost::create(asio::any_io_executor runtime, MainThread& mainThread, HostStatus& status,
                                         Handler handler, QuickHandler quick, Options options) {
    return std::shared_ptr<MCPHost>(
        new MCPHost(std::move(runtime), mainThread, status, std::move(handler), std::move(quick), options));
}

std::shared_ptr<MCPHost> MCPHost::create(asio::any_io_executor runtime, MainThread& mainThread, HostStatus& status,
                                         Handler handler) {
    return create(std::move(runtime), mainThread, status, std::move(handler), Options{});
}

MCPHost::MCPHost(asio::any_io_executor runtime, MainThread& mainThread, HostStatus& status, Handler handler,
                 QuickHandler quick, Options options)
    : runtime_(runtime),
      mainThread_(mainThread),
      status_(status),
      handler_(std::move(handler)),
      quick_(std::move(quick)),
      options_(options),
      slotFreed_(runtime, asio::steady_timer::time_point::max()),
      budget_(options.requestBudget),
      budgetFreed_(runtime, asio::steady_timer::time_point::max()),
      eviction_({options.evictionGrace, options.maxEvictionGrace, options.lateHeadMemory, options.lateHeadQuorum}),
      drainPolicy_({options.drainTimeout, options.maxDraining}),
      readBuffer_(std::make_unique<char[]>(options_.readSize)) {}

MCPHost::~MCPHost() = default;

const std::string& MCPHost::launchID() {
    static const std::string id = platform::makeUUIDString();
    return id;
}

std::string MCPHost::appVersion() {
    auto version = bundleVersion();
    return version.empty() ? "1.0" : std::string(version);
}

std::optional<std::uint16_t> MCPHost::port() const {
    if (!acceptor_ || !acceptor_->is_open()) return std::nullopt;
    boost::system::error_code error;
    auto endpoint = acceptor_->local_endpoint(error);
    if (error) return std::nullopt;
    return endpoint.port();
}

asio::awaitable<void> MCPHost::report(HostStatus::ListenerState state, long long port, std::string description) {
    auto& status = status_;
    auto update = mainThread_.call([&status, state, port, description] { status.update(state, port, description); });
    co_await std::move(update);
}

asio::awaitable<void> MCPHost::closeListener() {
    auto acceptor = std::exchange(acceptor_, nullptr);
    if (!acceptor) co_return;
    boost::system::error_code ignored;
    acceptor->close(ignored);
    slotFreed_.cancel();  // a loop waiting for a free slot sees its listener closed
    co_await report(HostStatus::ListenerState::cancelled, port_, {});
}

asio::awaitable<void> MCPHost::start() {
    // A later start or stop overtaking this one at a suspension wins; this one then stops.
    const auto generation = ++startGeneration_;
    co_await closeListener();
    if (generation != startGeneration_) co_return;
    if (co_await listen(generation) == Attempt::retry)
        platform::spawnDetached(runtime_, retryListening(shared_from_this(), generation));
}

asio::awaitable<void> MCPHost::retryListening(std::shared_ptr<MCPHost> self, unsigned long generation) {
    for (;;) {
        asio::steady_timer pause(self->runtime_, self->options_.retryInterval);
        boost::system::error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (generation != self->startGeneration_) co_return;
        if (co_await self->listen(generation) != Attempt::retry) co_return;
    }
}

asio::awaitable<MCPHost::Attempt> MCPHost::listen(unsigned long generation) {
    auto& status = status_;
    auto port = AppSettings::port();
    port_ = port;
    if (port < 1 || port > 65535) {
        auto problem = "The port " + std::to_string(port) + " is no valid TCP port.";
        auto update = mainThread_.call([&status, problem] { status.setProblem(problem); });
        co_await std::move(update);
        co_return Attempt::done;
    }
    std::string token;
    std::optional<std::string> unsaved;
    try {
        token = AppSettings::token();
    } catch (const std::system_error& error) {
        unsaved = error.what();
    }
    if (unsaved) {
        // Serving with a token no client can read would refuse them all: say why instead, and
        // try again, as the file may become writable.
        auto update = mainThread_.call([&status, problem = *unsaved] {
            status.setRunning(false);
            status.setProblem(problem);
        });
        co_await std::move(update);
        co_return Attempt::retry;
    }
    token_ = token;
    auto acceptor = std::make_shared<Acceptor>(runtime_);
    boost::system::error_code error;
    acceptor->open(tcp::v4(), error);
    if (error) {
        auto problem = error.message();
        auto update = mainThread_.call([&status, problem] { status.setProblem(problem); });
        co_await std::move(update);
        co_return Attempt::done;
    }
    acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor->bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)), error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (!error) acceptor->non_blocking(true, error);
    if (error) {
        // The port is busy: another program listens on it, or a connection took it as its own
        // local port. Either may let go, so the bind is tried again.
        const bool busy = error == asio::error::address_in_use;
        auto description = error.message();
        if (busy && heldByAnotherUser(static_cast<std::uint16_t>(port))) {
            // Two users on one computer: one who never chose a port moves to a free one.
            if (generation == startGeneration_ && AppSettings::claimFreePort()) co_return co_await listen(generation);
            description = std::string(kHeldByAnotherUser);
        }
        co_await report(HostStatus::ListenerState::failed, port, description);
        co_return busy ? Attempt::retry : Attempt::done;
    }
    if (generation != startGeneration_) co_return Attempt::done;
    acceptor_ = acceptor;
    co_await report(HostStatus::ListenerState::ready, port, {});
    if (acceptor_ == acceptor) platform::spawnDetached(runtime_, acceptLoop(shared_from_this(), acceptor, port));
    co_return Attempt::done;
}

asio::awaitable<void> MCPHost::stop() {
    ++startGeneration_;  // no start in progress or retry goes on
    co_await closeListener();
}

asio::awaitable<void> MCPHost::acceptLoop(std::shared_ptr<MCPHost> self, std::shared_ptr<Acceptor> acceptor, long long) {
    // Waits for a connection to end, or looks again shortly: connections just taken are not yet
    // waiting (their tasks have not run), and a waiting one becomes old enough to go.
    const auto awaitRoom = [&](bool made) -> asio::awaitable<void> {
        if (made) self->slotFreed_.expires_at(asio::steady_timer::time_point::max());
        else self->slotFreed_.expires_after(std::chrono::milliseconds(20));
        boost::system::error_code ignored;
        co_await self->slotFreed_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    };
    std::size_t takenThisTurn = 0;
    while (acceptor->is_open()) {
        if (self->active_ >= self->options_.maxConnections) {
            boost::system::error_code ignored;
            pollfd queue{acceptor->native_handle(), POLLIN, 0};
            if (::poll(&queue, 1, 0) <= 0) {
                // Nobody waits to be taken: wait for someone (the reactor reports only a new one).
                co_await acceptor->async_wait(Acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ignored));
                continue;
            }
            // A newcomer is worth more than a connection that has long failed to send its request;
            // with none such, the rest wait in the listen queue until a connection ends.
            const bool made = self->evict(false);
            co_await awaitRoom(made);
            continue;
        }
        // Take from the queue before waiting: the reactor reports the listener only on a new
        // connection, and accept4 hands the descriptor over non-blocking in one call.
        const int fd = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        const int failure = errno;
        if (fd >= 0) {
            HostRequestReader reader(self->options_.limits);
            if (!self->quick_ || !self->answerAtOnce(fd, reader)) {
                ++self->active_;
                platform::spawnDetached(self->runtime_, serve(self, Descriptor(fd), std::move(reader)));
            }
            // Takes its turn after the connections already served every few newcomers: while they
            // keep coming, accept would always succeed and starve every request not answered at
            // once. A few at a time keep that wait short and spare a look at the reactor each.
            if (++takenThisTurn < kTakenPerTurn) continue;
            takenThisTurn = 0;
            co_await asio::post(self->runtime_, asio::use_awaitable);
            continue;
        }
        // A connection reset before it was taken: take the next.
        if (failure == EINTR || failure == ECONNABORTED || failure == EPROTO) continue;
        boost::system::error_code error;
        if (failure == EAGAIN || failure == EWOULDBLOCK) {
            co_await acceptor->async_wait(Acceptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
            if (!error) continue;
            if (error == asio::error::operation_aborted) break;
        }
        if (!acceptor->is_open()) break;
        // Out of descriptors (or of kernel memory): free one as a full house frees a slot. The
        // descriptor is taken before the queue is looked at, so first make sure someone waits.
        pollfd queue{acceptor->native_handle(), POLLIN, 0};
        if (::poll(&queue, 1, 0) <= 0) {
            co_await acceptor->async_wait(Acceptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
            continue;
        }
        const bool made = self->evict(true);
        if (made) continue;
        co_await awaitRoom(false);
    }
}

void MCPHost::list(Connection& connection, ConnectionList& into) noexcept {
    if (connection.line) return;
    connection.listedAt = Clock::now();
    into.push(connection);
}

void MCPHost::unlist(Connection& connection) noexcept {
    if (connection.line) connection.line->remove(connection);
}

bool MCPHost::evict(bool descriptors) {
    if (descriptors && draining_.oldest) {
        closeDraining(*draining_.oldest);
        return true;
    }
    return evictWaiting();
}

void MCPHost::closeDraining(Connection& connection) {
    unlist(connection);
    connection.dropped = true;
    // What it sent is read first: closing over unread bytes would reset the answer away.
    dropWhatWasSent(connection.fd());
    if (connection.socket) {
        boost::system::error_code ignored;
        connection.socket->close(ignored);
    }
}

bool MCPHost::evictWaiting() {
    if (!EvictionPolicy::mayMakeRoom(waiting_.size, active_)) return false;
    auto* chosen = eviction_.choose(waiting_.oldest, Clock::now(), [this](Connection& connection) { return arrivalOf(connection); });
    if (!chosen) return false;
    auto& connection = *chosen;
    unlist(connection);
    connection.dropped = true;
    // Its wait ends in an error; a wait for budget sees the flag.
    if (connection.socket) {
        boost::system::error_code ignored;
        connection.socket->close(ignored);
    }
    if (budgetWaiters_ > 0) budgetFreed_.cancel();
    return true;
}

EvictionPolicy::Arrival MCPHost::arrivalOf(Connection& connection) {
    using Arrival = EvictionPolicy::Arrival;
    auto* reader = connection.reader;
    if (!reader) return Arrival::incomplete;
    const auto authorized = [&] {
        return reader->headerRead() && BearerTokenValidator::carries(reader->request(), token_) ? Arrival::authorizedHead
                                                                                                : Arrival::incomplete;
    };
    int pending = 0;
    if (connection.waitingForBudget) {
        // Not read while the budget is spent: what waits in its socket is unknown, unless its head
        // is in and the socket holds the rest of the body.
        if (::ioctl(connection.fd(), FIONREAD, &pending) != 0) pending = 0;
        if (!reader->headerRead()) return pending > 0 ? Arrival::unread : Arrival::incomplete;
        if (reader->bodyReceived() + static_cast<std::size_t>(pending) >= reader->bodyLength()) return Arrival::whole;
        return authorized();
    }
    const auto outcome = readAvailable(connection, *reader);
    if (outcome == ReadOutcome::overBudget) return Arrival::unread;
    if (outcome != ReadOutcome::wouldBlock) {
        // Arrived whole (or refused, or ended): its task goes on with what was read once woken.
        unlist(connection);
        if (connection.socket) {
            boost::system::error_code ignored;
            connection.socket->cancel(ignored);
        }
        return Arrival::whole;
    }
    return authorized();
}

void MCPHost::noteAnswered(const Connection& connection, const mcp::HTTPResponse& response) noexcept {
    // Only a client with the token gets a 2xx.
    if (response.statusCode() / 100 != 2) return;
    eviction_.noteAnswered(connection.headLate.value_or(Clock::duration::zero()), Clock::now());
}

void MCPHost::releaseOverdraft(Connection& connection) {
    if (budget_.endReading(connection.account) && budgetWaiters_ > 0) budgetFreed_.cancel();
}

asio::awaitable<void> MCPHost::chargeParse(Connection& connection, std::size_t bodySize) {
    while (!budget_.chargeParse(connection.account, bodySize * options_.parseCostPerByte)) {
        boost::system::error_code ignored;
        ++budgetWaiters_;
        co_await budgetFreed_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        --budgetWaiters_;
    }
}

void MCPHost::releaseCharge(Connection& connection) {
    const auto released = budget_.release(connection.account);
    if (released.freed && budgetWaiters_ > 0) budgetFreed_.cancel();
    if (released.trimMemory) releaseFreeMemory();
}

void MCPHost::releaseSlot(Connection& connection) {
    unlist(connection);
    releaseOverdraft(connection);
    releaseCharge(connection);
    if (!std::exchange(connection.holdsSlot, false)) return;
    --active_;
    slotFreed_.cancel();
}

void MCPHost::connectionEnded(Connection& connection) {
    releaseSlot(connection);
    if (budget_.connectionEnded()) releaseFreeMemory();
}

bool MCPHost::answerAtOnce(int fd, HostRequestReader& reader) {
    const auto got = options_.calls.recv(fd, readBuffer_.get(), options_.readSize, 0);
    // Nothing yet, or an end or error that the task's own read meets again.
    if (got <= 0) return false;
    std::optional<mcp::HTTPResponse> response;
    // Declined, the request is the task's as it was read here: never read twice.
    if (reader.feed(std::string_view(readBuffer_.get(), static_cast<std::size_t>(got))) ==
        HostRequestReader::Status::complete) {
        try {
            response = quick_(reader.request(), token_);
        } catch (...) {
            // Declined: the accepting loop must go on whatever happens here.
        }
    }
    if (!response) return false;
    if (response->statusCode() / 100 == 2) eviction_.noteAnswered(Clock::duration::zero(), Clock::now());
    auto head = responseHead(*response, launchID());
    const auto& bodyData = response->bodyData();
    const std::string_view body = bodyData ? std::string_view(*bodyData) : std::string_view();
    const auto written = sendAvailable(fd, head, body, 0);
    if (!written || (*written == head.size() + body.size() && !bytesPending(fd))) {
        ::close(fd);
        return true;
    }
    ++active_;
    platform::spawnDetached(runtime_, serve(shared_from_this(), Descriptor(fd),
                                            Begun{std::move(head), std::move(*response), *written}));
    return true;
}

asio::awaitable<void> MCPHost::serve(std::shared_ptr<MCPHost> self, Descriptor descriptor,
                                     std::variant<HostRequestReader, Begun> start) {
    Connection connection(std::move(descriptor));
    struct Ending {
        MCPHost& host;
        Connection& connection;
        ~Ending() { host.connectionEnded(connection); }
    } ending{*self, connection};
    try {
        // Reading and answering are coroutines of their own, so that no frame holds both.
        if (auto* begun = std::get_if<Begun>(&start)) {
            // The rest of the answer, then the drain, as `answer` ends. Written out in both: GCC 12
            // handed a shared coroutine for these lines its arguments shifted by one.
            const auto& data = begun->response.bodyData();
            const std::string_view body = data ? std::string_view(*data) : std::string_view();
            bool written = begun->written == begun->head.size() + body.size();
            if (!written) {
                self->adopt(connection);
                written = co_await self->awaitWritten(connection.socket, begun->head, body, begun->written);
            }
            if (written) co_await self->drain(connection);
        } else {
            auto request = co_await self->readRequest(connection, std::get<HostRequestReader>(std::move(start)));
            if (request) co_await self->answer(std::move(*request), connection);
        }
    } catch (...) {
        // A failed connection is closed; the others go on.
    }
    if (connection.socket) {
        boost::system::error_code ignored;
        connection.socket->close(ignored);
    } else {
        ::close(connection.descriptor.release());
    }
    // The descriptor is free before the next accept is tried.
    if (!connection.holdsSlot) self->slotFreed_.cancel();
}

asio::awaitable<std::optional<mcp::HTTPRequest>> MCPHost::readRequest(Connection& connection, HostRequestReader reader) {
    // A loopback client has mostly sent its request by the time it is accepted: what the first
    // read gave counts as if read here.
    auto taken = settle(connection, reader, reader.status());
    auto outcome = taken ? *taken : readAvailable(connection, reader);
    switch (outcome) {
        case ReadOutcome::complete: releaseOverdraft(connection); co_return reader.take();
        case ReadOutcome::wouldBlock:
        case ReadOutcome::overBudget: break;
        case ReadOutcome::refused:
        case ReadOutcome::ended: co_return std::nullopt;
    }
    adopt(connection);
    list(connection, waiting_);
    auto request = co_await awaitRequest(connection, std::move(reader), outcome);
    unlist(connection);
    releaseOverdraft(connection);
    co_return request;
}

asio::awaitable<void> MCPHost::answer(mcp::HTTPRequest request, Connection& connection) {
    // A client that closes its connection while the answer is made has left, and the call it made
    // is abandoned. Only a call that waits (for the user) has anything to end, so the connection is
    // watched from that wait on: a quick answer costs no reactor registration. What the client
    // sends meanwhile is dropped.
    auto abandonment = std::make_shared<CallAbandonment>();
    abandonment->whenFirstListened([this, &connection, weak = std::weak_ptr<CallAbandonment>(abandonment)] {
        auto abandonment = weak.lock();
        if (!abandonment) return;
        // Gone already: the wait ends before it begins.
        if (!dropWhatWasSent(connection.fd())) {
            abandonment->abandon();
            return;
        }
        try {
            adopt(connection);
        } catch (const boost::system::system_error&) {
            return;  // not watched: the call runs to its end
        }
        watchForHangUp(connection.socket, std::move(abandonment));
    });
    struct Settling {
        CallAbandonment& abandonment;
        Connection& connection;
        ~Settling() {
            abandonment.settle();
            if (!connection.socket) return;
            boost::system::error_code ignored;
            connection.socket->cancel(ignored);
        }
    };
    // The token in force once the request has been read.
    std::optional<mcp::HTTPResponse> response;
    co_await chargeParse(connection, request.body ? request.body->size() : 0);
    {
        Settling settling{*abandonment, connection};
        auto making = CallAbandonment::bind(abandonment, handler_(std::move(request), token_));
        response = co_await std::move(making);
    }
    // The request is gone with the call: its bytes no longer count against the budget.
    releaseCharge(connection);
    // Late heads of clients with the token widen the grace for the next ones.
    noteAnswered(connection, *response);
    // Written even to a client that left: one that only shut its sending side still reads.

    const auto head = responseHead(*response, launchID());
    const auto& bodyData = response->bodyData();
    const std::string_view body = bodyData ? std::string_view(*bodyData) : std::string_view();
    auto written = sendAvailable(connection.fd(), head, body, 0);
    if (!written) co_return;
    if (*written < head.size() + body.size()) {
        adopt(connection);
        if (!co_await awaitWritten(connection.socket, head, body, *written)) co_return;
    }
    co_await drain(connection);
}

MCPHost::ReadOutcome MCPHost::readAvailable(Connection& connection, HostRequestReader& reader) {
    const int fd = connection.fd();
    for (;;) {
        // The host goes past its budget by at most one read per connection.
        if (!budget_.mayRead(connection.account)) return ReadOutcome::overBudget;
        const auto got = options_.calls.recv(fd, readBuffer_.get(), options_.readSize, 0);
        if (got > 0) {
            if (auto outcome = take(connection, reader, std::string_view(readBuffer_.get(), static_cast<std::size_t>(got))))
                return *outcome;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::wouldBlock;
        return ReadOutcome::ended;
    }
}

std::optional<MCPHost::ReadOutcome> MCPHost::take(Connection& connection, HostRequestReader& reader,
                                                  std::string_view bytes) {
    return settle(connection, reader, reader.feed(bytes));
}

std::optional<MCPHost::ReadOutcome> MCPHost::settle(Connection& connection, HostRequestReader& reader,
                                                    HostRequestReader::Status status) {
    if (connection.line == &waiting_ && !connection.headLate && reader.headerRead())
        connection.headLate = Clock::now() - connection.listedAt;
    budget_.hold(connection.account, reader.heldBytes());
    switch (status) {
        case HostRequestReader::Status::needMore:
            if (reader.takeContinueRequest()) {
                // The client waits for this before it sends the body.
                constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                if (options_.calls.send(connection.fd(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(kContinue.size()))
                    return ReadOutcome::ended;
            }
            return std::nullopt;
        case HostRequestReader::Status::complete: return ReadOutcome::complete;
        case HostRequestReader::Status::refused: return ReadOutcome::refused;
    }
    return ReadOutcome::refused;
}

void MCPHost::adopt(Connection& connection) {
    if (connection.socket) return;
    auto socket = std::make_shared<Socket>(runtime_);
    boost::system::error_code error;
    socket->assign(tcp::v4(), connection.descriptor.get(), error);
    if (error) throw boost::system::system_error(error);
    connection.descriptor.release();
    connection.socket = std::move(socket);
}

asio::awaitable<std::optional<mcp::HTTPRequest>> MCPHost::awaitRequest(Connection& connection, HostRequestReader reader,
                                                                       ReadOutcome outcome) {
    auto socket = connection.socket;
    connection.reader = &reader;
    struct Forget {
        Connection& connection;
        ~Forget() {
            connection.reader = nullptr;
            connection.waitingForBudget = false;
        }
    } forget{connection};
    // Waits for budget count against the deadline too.
    RequestDeadline deadline({options_.headTimeout, options_.minBodyRate, options_.idleTimeout}, connection.accepted);
    asio::steady_timer limit(runtime_);
    for (;;) {
        if (reader.headerRead()) deadline.headRead(reader.bodyLength(), Clock::now());
        boost::system::error_code error;
        if (outcome == ReadOutcome::overBudget) {
            // The deadline closes the connection and wakes the waiters, among them this one.
            limit.expires_at(deadline.deadline());
            limit.async_wait([this, weak = std::weak_ptr<Socket>(socket)](boost::system::error_code expired) {
                if (expired) return;
                if (auto socket = weak.lock()) {
                    boost::system::error_code ignored;
                    socket->close(ignored);
                }
                budgetFreed_.cancel();
            });
            ++budgetWaiters_;
            connection.waitingForBudget = true;
            co_await budgetFreed_.async_wait(asio::redirect_error(asio::use_awaitable, error));
            connection.waitingForBudget = false;
            --budgetWaiters_;
        } else {
            armIdleClose(limit, deadline.nextWait(Clock::now()), socket);
            co_await socket->async_wait(Socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
            // Closed by the timer or dropped, the descriptor reads as -1 and fails.
            if (error && error != asio::error::operation_aborted) co_return std::nullopt;
        }
        limit.cancel();
        if (connection.dropped || !socket->is_open()) co_return std::nullopt;
        // Room-making may have read the rest already.
        if (reader.status() == HostRequestReader::Status::complete) co_return reader.take();
        if (reader.status() == HostRequestReader::Status::refused) co_return std::nullopt;
        outcome = readAvailable(connection, reader);
        switch (outcome) {
            case ReadOutcome::wouldBlock:
            case ReadOutcome::overBudget: continue;
            case ReadOutcome::complete: co_return reader.take();
            case ReadOutcome::refused:
            case ReadOutcome::ended: co_return std::nullopt;
        }
    }
}

asio::awaitable<bool> MCPHost::awaitWritten(std::shared_ptr<Socket> socket, std::string_view head, std::string_view body,
                                            std::size_t written) {
    // One limit for the whole rest of the answer, as for a reader that never takes it.
    asio::steady_timer idle(runtime_);
    armIdleClose(idle, options_.idleTimeout, socket);
    while (written < head.size() + body.size()) {
        boost::system::error_code error;
        co_await socket->async_wait(Socket::wait_write, asio::redirect_error(asio::use_awaitable, error));
        if (error) break;
        auto sent = sendAvailable(socket->native_handle(), head, body, written);
        if (!sent) break;
        written = *sent;
    }
    idle.cancel();
    co_return written == head.size() + body.size() && socket->is_open();
}

asio::awaitable<void> MCPHost::drain(Connection& connection) {
    // Closing with unread bytes, or as more arrive, would send a reset, and a reset may destroy
    // the answer before the client has read it. A client that has sent nothing more is closed at
    // once; for the others the end of the answer goes out first, and the connection closes once
    // the client has closed its side or the drain time is over, holding no slot meanwhile.
    if (!bytesPending(connection.fd()) || options_.calls.shutdown(connection.fd(), SHUT_WR) != 0) co_return;
    releaseSlot(connection);
    if (drainPolicy_.makesRoom(draining_.size)) closeDraining(*draining_.oldest);
    const auto began = Clock::now();
    asio::steady_timer limit(runtime_);
    bool armed = false;
    for (;;) {
        for (std::size_t turn = 0; !drainPolicy_.turnOver(turn);) {
            const auto got = options_.calls.recv(connection.fd(), readBuffer_.get(), options_.readSize, 0);
            if (got > 0) {
                turn += static_cast<std::size_t>(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (armed) limit.cancel();
            unlist(connection);
            co_return;
        }
        // Most clients have closed by now; the others are waited for.
        if (!armed) {
            armed = true;
            adopt(connection);
            list(connection, draining_);
            limit.expires_at(drainPolicy_.ends(began));
            closeOnExpiry(limit, connection.socket);
        }
        boost::system::error_code error;
        co_await connection.socket->async_wait(Socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
        if (error || !connection.socket->is_open()) break;
    }
    limit.cancel();
    unlist(connection);
}

}  // namespace inkwarden
