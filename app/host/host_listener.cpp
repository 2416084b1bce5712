#include "host/host_listener.hpp"

#include <unistd.h>

#include <system_error>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/async/task.hpp"
#include "platform/listener_owners.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// True as soon as any loopback listener on the port belongs to a user other than this process's
// real user; an empty owner list reads as false.
bool heldByAnotherUser(std::uint16_t port) {
    for (auto owner : loopbackListenerOwners(port)) {
        if (owner != ::getuid()) return true;
    }
    return false;
}

}  // namespace

// Each function reads the settings when called, so the next listen sees a port or token changed
// since; `settings` must outlive the listener.
ListenerSettings ListenerSettings::of(AppSettings& settings) {
    return {[&settings] { return static_cast<long long>(settings.port()); }, [&settings] { return settings.token(); },
            [&settings] { return settings.claimFreePort(); }};
}

HostListener::HostListener(asio::any_io_executor runtime, MainThread& mainThread, HostStatus& status,
                           ListenerSettings settings, std::chrono::milliseconds retryInterval, Hooks hooks)
    : runtime_(std::move(runtime)),
      mainThread_(mainThread),
      status_(status),
      settings_(std::move(settings)),
      retryInterval_(retryInterval),
      hooks_(std::move(hooks)) {}

std::optional<std::uint16_t> HostListener::port() const {
    if (!acceptor_ || !acceptor_->is_open()) return std::nullopt;
    boost::system::error_code error;
    auto endpoint = acceptor_->local_endpoint(error);
    if (error) return std::nullopt;
    return endpoint.port();
}

asio::awaitable<void> HostListener::report(HostStatus::ListenerState state, long long port, std::string description) {
    auto& status = status_;
    auto update = mainThread_.call([&status, state, port, description] { status.update(state, port, description); });
    co_await std::move(update);
}

asio::awaitable<void> HostListener::setProblem(std::string problem, bool stopped) {
    auto& status = status_;
    auto update = mainThread_.call([&status, problem, stopped] {
        if (stopped) status.setRunning(false);
        status.setProblem(problem);
    });
    co_await std::move(update);
}

asio::awaitable<void> HostListener::closeListener() {
    // Taking the acceptor before the first suspension means a close that runs meanwhile finds
    // none, so the closed hook and the cancelled report come once, and only when a listener was
    // open.
    auto acceptor = std::exchange(acceptor_, nullptr);
    if (!acceptor) co_return;
    boost::system::error_code ignored;
    acceptor->close(ignored);
    hooks_.closed();
    co_await report(HostStatus::ListenerState::cancelled, port_, {});
}

asio::awaitable<void> HostListener::start() {
    // A later start or stop overtaking this one at a suspension wins; this one then stops.
    const auto generation = ++generation_;
    co_await closeListener();
    if (generation != generation_) co_return;
    if (co_await listen(generation) == Attempt::retry)
        platform::spawnDetached(runtime_, retry(shared_from_this(), generation));
}

asio::awaitable<void> HostListener::stop() {
    ++generation_;  // no start in progress or retry goes on
    co_await closeListener();
}

asio::awaitable<void> HostListener::retry(std::shared_ptr<HostListener> self, unsigned long generation) {
    for (;;) {
        // A fresh timer each round; a failed wait is ignored, and only the generation check
        // decides whether to go on.
        asio::steady_timer pause(self->runtime_, self->retryInterval_);
        boost::system::error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        if (generation != self->generation_) co_return;
        if (co_await self->listen(generation) != Attempt::retry) co_return;
    }
}

asio::awaitable<HostListener::Attempt> HostListener::listen(unsigned long generation) {
    const auto port = settings_.port();
    // Kept before validation: closeListener reports this port, the one tried last.
    port_ = port;
    // For example, a stored 0 or 70000 is reported as a problem that does not stop the host, and
    // ends with done, so no retry follows.
    if (port < 1 || port > 65535) {
        co_await setProblem("The port " + std::to_string(port) + " is no valid TCP port.", false);
        co_return Attempt::done;
    }
    std::string token;
    std::optional<std::string> unsaved;
    try {
        token = settings_.token();
    } catch (const std::system_error& error) {
        unsaved = error.what();
    }
    if (unsaved) {
        // Serving with a token no client can read would refuse them all: say why instead, and
        // try again, as the file may become writable.
        co_await setProblem(*unsaved, true);
        co_return Attempt::retry;
    }
    auto acceptor = std::make_shared<Acceptor>(runtime_);
    boost::system::error_code error;
    acceptor->open(tcp::v4(), error);
    if (error) {
        co_await setProblem(error.message(), false);
        co_return Attempt::done;
    }
    if (auto error = bind(*acceptor, port)) {
        auto attempt = co_await failed(error, port, generation);
        co_return attempt;
    }
    // A newer generation leaves this acceptor unstored; it closes when its last reference goes.
    if (generation != generation_) co_return Attempt::done;
    acceptor_ = acceptor;
    co_await report(HostStatus::ListenerState::ready, port, {});
    // The report suspends; if a close or a newer listen replaced acceptor_ meanwhile, the hook is
    // not called for this one.
    if (acceptor_ == acceptor) hooks_.listening(acceptor, token);
    co_return Attempt::done;
}

boost::system::error_code HostListener::bind(Acceptor& acceptor, long long port) {
    boost::system::error_code error;
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    // The port was checked to be within 1 to 65535 before this is reached, so the cast keeps its
    // value.
    if (!error) acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)), error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) acceptor.non_blocking(true, error);
    return error;
}

asio::awaitable<HostListener::Attempt> HostListener::failed(boost::system::error_code error, long long port,
                                                           unsigned long generation) {
    if (error == asio::error::address_in_use) {
        // The port is busy: another program listens on it, or a connection took it as its own
        // local port. Either may let go, so the bind is tried again.
        auto description = error.message();
        if (heldByAnotherUser(static_cast<std::uint16_t>(port))) {
            // Two users on one computer: one who never chose a port moves to a free one.
            if (generation == generation_ && settings_.claimFreePort()) {
                auto attempt = co_await listen(generation);
                co_return attempt;
            }
            description = std::string(kHeldByAnotherUser);
        }
        co_await report(HostStatus::ListenerState::failed, port, description);
        co_return Attempt::retry;
    }
    // Any other bind error is final: reported as failed, with no retry.
    co_await report(HostStatus::ListenerState::failed, port, error.message());
    co_return Attempt::done;
}

}  // namespace inkwarden
