/*
 * Wires the host together. create makes the SocketLoop, which serves connections, and the
 * HostListener, which accepts them, and joins the two with two hooks: one hands each accepted
 * acceptor and its token to the loop, and the other tells the loop that the listener closed.
 * start, stop and port pass to the listener, and the connection and memory counts come from the
 * loop. The launch ID is made once for the process.
 */
#include "host/mcp_host.hpp"

#include "host/host_listener.hpp"
#include "host/socket_loop.hpp"
#include "platform/uuid.hpp"

namespace inkwarden {

namespace asio = boost::asio;

std::shared_ptr<MCPHost> MCPHost::create(asio::any_io_executor runtime, MainThread& mainThread, HostStatus& status,
                                         AppSettings& settings, Handler handler, Options options) {
    auto loop = std::make_shared<SocketLoop>(runtime, std::move(handler), options, launchID());
    HostListener::Hooks hooks{
        [weak = std::weak_ptr<SocketLoop>(loop)](std::shared_ptr<HostListener::Acceptor> acceptor, std::string token) {
            if (auto loop = weak.lock()) loop->serve(std::move(acceptor), std::move(token));
        },
        [weak = std::weak_ptr<SocketLoop>(loop)] {
            if (auto loop = weak.lock()) loop->listenerClosed();
        },
    };
    auto listener = std::make_shared<HostListener>(std::move(runtime), mainThread, status, ListenerSettings::of(settings),
                                                   options.retryInterval, std::move(hooks));
    // new is used rather than make_shared because the constructor is private.
    return std::shared_ptr<MCPHost>(new MCPHost(std::move(loop), std::move(listener)));
}

MCPHost::MCPHost(std::shared_ptr<SocketLoop> loop, std::shared_ptr<HostListener> listener)
    : loop_(std::move(loop)), listener_(std::move(listener)) {}

MCPHost::~MCPHost() = default;

asio::awaitable<void> MCPHost::start() { return listener_->start(); }

asio::awaitable<void> MCPHost::stop() { return listener_->stop(); }

std::optional<std::uint16_t> MCPHost::port() const { return listener_->port(); }

std::size_t MCPHost::activeConnections() const noexcept { return loop_->activeConnections(); }

std::size_t MCPHost::waitingConnections() const noexcept { return loop_->waitingConnections(); }

std::size_t MCPHost::parkedConnections() const noexcept { return loop_->parkedConnections(); }

std::size_t MCPHost::drainingConnections() const noexcept { return loop_->drainingConnections(); }

std::size_t MCPHost::heldRequestBytes() const noexcept { return loop_->heldRequestBytes(); }

const std::string& MCPHost::launchID() {
    // A function-local static is made on the first call and returned as the same string ever
    // after, so every response of the process carries one ID.
    static const std::string id = platform::makeUUIDString();
    return id;
}

}  // namespace inkwarden
