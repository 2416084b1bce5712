/*
 * Forwards TCP connections from a reserved loopback port to a target port on 127.0.0.1. All state
 * lives in a State shared by shared_ptr with the accept, forward and pump coroutines, which may
 * outlive the OutageProxy. listen makes a fresh acceptor for each listening spell and records it
 * as current, and an accept loop ends once its acceptor is no longer current. Each accepted
 * connection is a Pair held weakly in pairs, so cut and refuseFor can close both sockets of every
 * live one.
 */
#include "support/outage_proxy.hpp"

#include "support/reserved_port.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <list>

namespace testing_support {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

/// One connection taken, and the one made for it to the target.
struct Pair {
    // back shares front's executor and stays unconnected until forward connects it.
    explicit Pair(tcp::socket front) : front(std::move(front)), back(this->front.get_executor()) {}
    tcp::socket front;
    tcp::socket back;

    void close() {
        boost::system::error_code ignored;
        front.close(ignored);
        back.close(ignored);
    }
};

}  // namespace

struct OutageProxy::State {
    State(asio::any_io_executor executor, std::uint16_t targetPort)
        : executor(executor), target(asio::ip::make_address("127.0.0.1"), targetPort), reopen(executor) {}

    asio::any_io_executor executor;
    tcp::endpoint target;
    ReservedPort reserved;
    // None while it refuses; each listening spell has an acceptor of its own, which its accept
    // loop holds.
    std::shared_ptr<tcp::acceptor> acceptor;
    // Weak, as the pump coroutines own the pairs; expired entries are purged on each accept.
    std::list<std::weak_ptr<Pair>> pairs;
    asio::steady_timer reopen;
    bool stopped = false;
};

namespace {

// Copies one direction. Any read or write error, end of stream included, closes both sockets,
// which fails the other direction's pending operation so that pump ends too.
asio::awaitable<void> pump(std::shared_ptr<Pair> pair, tcp::socket& from, tcp::socket& to) {
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        auto [readError, read] = co_await from.async_read_some(asio::buffer(buffer), tuple);
        if (readError) break;
        auto [writeError, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), read), tuple);
        if (writeError) break;
    }
    pair->close();
}

asio::awaitable<void> forward(std::shared_ptr<OutageProxy::State> state, std::shared_ptr<Pair> pair) {
    auto [error] = co_await pair->back.async_connect(state->target, tuple);
    // A refused target closes the client's socket too, so the client sees the connection drop.
    if (error) {
        pair->close();
        co_return;
    }
    // One direction runs in a detached coroutine, the other in this one; each holds the pair.
    asio::co_spawn(state->executor, pump(pair, pair->back, pair->front), asio::detached);
    co_await pump(pair, pair->front, pair->back);
}

asio::awaitable<void> acceptLoop(std::shared_ptr<OutageProxy::State> state, std::shared_ptr<tcp::acceptor> acceptor) {
    for (;;) {
        auto [error, socket] = co_await acceptor->async_accept(tuple);
        // After refuseFor and a later listen, an old loop whose accept completes ends here instead
        // of serving.
        if (error || state->acceptor != acceptor) co_return;
        std::erase_if(state->pairs, [](const auto& weak) { return weak.expired(); });
        auto pair = std::make_shared<Pair>(std::move(socket));
        state->pairs.push_back(pair);
        asio::co_spawn(state->executor, forward(state, pair), asio::detached);
    }
}

void listen(const std::shared_ptr<OutageProxy::State>& state) {
    auto acceptor = std::make_shared<tcp::acceptor>(state->executor);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), state->reserved.port());
    acceptor->open(endpoint.protocol());
    // Lets each new spell bind the same reserved port again while earlier connections on it linger
    // in TIME_WAIT.
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    state->acceptor = acceptor;
    asio::co_spawn(state->executor, acceptLoop(state, acceptor), asio::detached);
}

void closeAcceptor(OutageProxy::State& state) {
    if (!state.acceptor) return;
    boost::system::error_code ignored;
    // Cleared before closing, so refusing() turns true and the old loop sees that its acceptor is
    // no longer current.
    std::exchange(state.acceptor, nullptr)->close(ignored);
}

void cutAll(OutageProxy::State& state) {
    // The list is moved out and left empty; pairs whose coroutines have ended are skipped.
    for (auto& weak : std::exchange(state.pairs, {})) {
        if (auto pair = weak.lock()) pair->close();
    }
}

}  // namespace

OutageProxy::OutageProxy(asio::any_io_executor executor, std::uint16_t targetPort)
    : state_(std::make_shared<State>(executor, targetPort)) {
    listen(state_);
}

OutageProxy::~OutageProxy() {
    // Set before the timer is cancelled, so a handler already queued does not listen again.
    state_->stopped = true;
    state_->reopen.cancel();
    closeAcceptor(*state_);
    cutAll(*state_);
}

std::uint16_t OutageProxy::port() const noexcept { return state_->reserved.port(); }

bool OutageProxy::refusing() const noexcept { return !state_->acceptor; }

void OutageProxy::cut() { cutAll(*state_); }

void OutageProxy::refuseFor(std::chrono::steady_clock::duration length) {
    closeAcceptor(*state_);
    cutAll(*state_);
    // Resetting the expiry cancels a pending wait, so a second call restarts the spell:
    // refuseFor(1s) then refuseFor(3s) half a second later reopens three seconds after the second
    // call.
    state_->reopen.expires_after(length);
    state_->reopen.async_wait([state = state_](boost::system::error_code error) {
        // A cancelled wait, a destroyed proxy or an acceptor already listening leaves things as
        // they are.
        if (error || state->stopped || state->acceptor) return;
        listen(state);
    });
}

}  // namespace testing_support
