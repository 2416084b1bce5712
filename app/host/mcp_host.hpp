#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "host/host_options.hpp"
#include "platform/main_thread.hpp"
#include "state/host_status.hpp"

namespace inkwarden {

class AppSettings;
class HostListener;
class SocketLoop;

/// The application's only network service: a listener on 127.0.0.1 (HostListener) that reads one
/// HTTP request per connection, has the Handler answer it and writes the answer with
/// "Connection: close" (SocketLoop): whole with its length, or, when the Handler answers with an
/// event stream, its head at once and each event as it comes, the close ending it.
///
/// Requests are served concurrently, each in a task of its own; at most `maxConnections` at
/// once hold a slot, and more wait in the listen queue. A connection holds a slot only from the
/// moment its whole head has come to the end of its answer: a draining one holds none, nor does
/// one whose head has not come whole when it is first read. That one is parked, its bytes read as
/// they come, until its head is whole (it then takes the next free slot, before the listen queue);
/// one that has sent nothing is closed `silentGrace` after its connect, one whose head has begun
/// at its head's deadline, and the oldest begun head for more than `maxParkedHeadBytes` of them
/// (see ParkedConnections). When the process runs out of descriptors, the oldest draining
/// connection is closed, else a parked one. A request's head must arrive within `headTimeout` of
/// the connection, its body at `minBodyRate` at least, and nothing is waited for longer than
/// `idleTimeout` without a byte; a header block not ended within 64 KiB is refused at once (see
/// HostRequestReader). The memory of all requests held at once, their parsed bodies included,
/// stays within `requestBudget` (one request may go past it at a time, so that one always ends):
/// beyond it no connection reads until others end, but a small request (`smallRequest`), for
/// which a reserve of it is kept, never waits behind large ones. A connection that closes before
/// its answer is ready, or while its stream is written, abandons its call (see CallAbandonment).
///
/// Owned by std::shared_ptr (made by `create`) and confined to its runtime thread: call `start`
/// and `stop` from coroutines running there. `HostStatus` is changed on the main thread only.
class MCPHost {
public:
    using Handler = HostHandler;
    using Options = HostOptions;

    static std::shared_ptr<MCPHost> create(boost::asio::any_io_executor runtime, MainThread& mainThread,
                                           HostStatus& status, AppSettings& settings, Handler handler,
                                           Options options = {});

    MCPHost(const MCPHost&) = delete;
    MCPHost& operator=(const MCPHost&) = delete;
    ~MCPHost();

    /// (Re)starts the listener with the port and token stored now: the old listener closes (its
    /// accepted connections go on) and reports itself cancelled; the new one reports ready, or
    /// failed ("Port N: <description>") when it cannot listen. A stored port that is no TCP port
    /// is reported without the prefix. Returns once the status has been applied. While the port
    /// is busy, or no token can be stored, it tries again every `retryInterval` until it listens
    /// or the next start or stop.
    boost::asio::awaitable<void> start();

    /// Closes the listener (connections in progress go on), ends the tries of a start, and reports
    /// it cancelled.
    boost::asio::awaitable<void> stop();

    /// The port the current listener is bound to; none without one.
    std::optional<std::uint16_t> port() const;

    /// The number of connections holding a slot now.
    std::size_t activeConnections() const noexcept;

    /// The number of connections waiting for the rest of their request now.
    std::size_t waitingConnections() const noexcept;

    /// The number of connections parked now: their heads had not come whole, and they hold no slot.
    std::size_t parkedConnections() const noexcept;

    /// The number of connections draining now, answered and holding no slot.
    std::size_t drainingConnections() const noexcept;

    /// The memory the requests held now take, as counted against the budget.
    std::size_t heldRequestBytes() const noexcept;

    /// A random upper-case UUID, fixed for the life of the process: clients see a restart of
    /// the application by its change.
    static const std::string& launchID();

private:
    MCPHost(std::shared_ptr<SocketLoop> loop, std::shared_ptr<HostListener> listener);

    std::shared_ptr<SocketLoop> loop_;
    std::shared_ptr<HostListener> listener_;
};

}  // namespace inkwarden
