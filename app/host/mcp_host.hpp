#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/host_request_reader.hpp"
#include "mcp/base/http_request.hpp"
#include "mcp/base/transports/http_server/http_response.hpp"
#include "platform/file_access.hpp"
#include "platform/main_thread.hpp"
#include "state/host_status.hpp"

namespace inkwarden {

/// The application's only network service: a listener on 127.0.0.1 that reads one HTTP request
/// per connection, has it answered, writes the answer with "Connection: close", shuts its sending
/// side and closes once the client has closed too (or after `drainTimeout`), so that bytes the
/// client still sends never reset the answer away.
///
/// Owned by std::shared_ptr (made by `create`) and confined to its runtime thread: call `start`
/// and `stop` from coroutines running there. Connections are served concurrently, each in a task
/// of its own; at most `maxConnections` at once. When all are taken, the connection that has
/// waited longest without completing its request is closed to make room. A request's head must
/// arrive within `headTimeout` of the connection, its body at `minBodyRate` at least, and nothing
/// is waited for longer than `idleTimeout` without a byte. The bytes of all requests held at once
/// stay within `requestBudget` (one request may go past it at a time, so that one always ends):
/// beyond it no connection reads until others end. A connection that closes before its answer
/// is ready abandons its call (see CallAbandonment). `HostStatus` is changed on the main thread
/// only.
class MCPHost : public std::enable_shared_from_this<MCPHost> {
public:
    /// Answers one request read from a connection, given the token in force. Never throws.
    using Handler = std::function<boost::asio::awaitable<mcp::HTTPResponse>(mcp::HTTPRequest request, std::string token)>;

    struct Options {
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
        /// From the connection to the end of the request's header block, whatever arrives.
        std::chrono::milliseconds headTimeout = std::chrono::seconds(10);
        /// Bytes per second; a body gets `headTimeout` more than its length takes at this rate.
        std::size_t minBodyRate = 262144;
        /// How long, after the answer, the client's remaining bytes are read and dropped.
        std::chrono::milliseconds drainTimeout = std::chrono::seconds(2);
        /// The memory all requests held at once may take.
        std::size_t requestBudget = std::size_t(256) << 20;
        std::size_t maxConnections = 256;
        /// The size of one read from a connection.
        std::size_t readSize = 65536;
        HostRequestReader::Limits limits = {};
        /// How long a start waits before it tries again to listen on a busy port, or to store a
        /// token the settings file did not take.
        std::chrono::milliseconds retryInterval = std::chrono::seconds(3);
    };

    static std::shared_ptr<MCPHost> create(boost::asio::any_io_executor runtime, MainThread& mainThread,
                                           HostStatus& status, Handler handler, Options options);
    static std::shared_ptr<MCPHost> create(boost::asio::any_io_executor runtime, MainThread& mainThread,
                                           HostStatus& status, Handler handler);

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

    /// The number of connections being served now.
    std::size_t activeConnections() const noexcept { return active_; }

    /// The memory the requests held now take, as counted against the budget.
    std::size_t heldRequestBytes() const noexcept { return held_; }

    /// A random upper-case UUID, fixed for the life of the process: clients see a restart of
    /// the application by its change.
    static const std::string& launchID();

    /// The application's version ("1.0" when none is compiled in).
    static std::string appVersion();

private:
    MCPHost(boost::asio::any_io_executor runtime, MainThread& mainThread, HostStatus& status, Handler handler,
            Options options);

    using Acceptor = boost::asio::ip::tcp::acceptor;
    using Socket = boost::asio::ip::tcp::socket;
    using Clock = std::chrono::steady_clock;

    /// One accepted connection, in the frame of the task that serves it.
    struct Connection {
        explicit Connection(Descriptor descriptor) : descriptor(std::move(descriptor)) {}
        // A connection becomes an Asio socket only when it has to wait: a bare descriptor costs no
        // reactor registration while its request is read at once.
        Descriptor descriptor;
        std::shared_ptr<Socket> socket;
        Clock::time_point accepted = Clock::now();
        /// The bytes of the budget this connection holds.
        std::size_t charged = 0;
        /// Closed to make room for a newer connection.
        bool dropped = false;
        // Among the connections waiting for the rest of their request, oldest first.
        Connection* previous = nullptr;
        Connection* next = nullptr;
        bool listed = false;

        int fd() const noexcept { return socket ? socket->native_handle() : descriptor.get(); }
    };

    /// What one try to listen came to: listening or given up for good, or worth another try.
    enum class Attempt { done, retry };

    boost::asio::awaitable<void> closeListener();
    boost::asio::awaitable<Attempt> listen(unsigned long generation);
    static boost::asio::awaitable<void> retryListening(std::shared_ptr<MCPHost> self, unsigned long generation);
    boost::asio::awaitable<void> report(HostStatus::ListenerState state, long long port, std::string description);
    static boost::asio::awaitable<void> acceptLoop(std::shared_ptr<MCPHost> self, std::shared_ptr<Acceptor> acceptor,
                                                   long long port);
    static boost::asio::awaitable<void> serve(std::shared_ptr<MCPHost> self, Descriptor descriptor);
    /// The request `connection` sends; nothing when it is refused, ends or is dropped first.
    boost::asio::awaitable<std::optional<mcp::HTTPRequest>> readRequest(Connection& connection);
    /// Answers `request` on the connection, then lets the client finish.
    boost::asio::awaitable<void> answer(mcp::HTTPRequest request, Connection& connection);

    /// What reading the bytes a connection holds now came to.
    enum class ReadOutcome { complete, refused, ended, wouldBlock, overBudget };
    ReadOutcome readAvailable(Connection& connection, HostRequestReader& reader);

    void adopt(Connection& connection);
    boost::asio::awaitable<std::optional<mcp::HTTPRequest>> awaitRequest(Connection& connection,
                                                                         HostRequestReader reader, ReadOutcome outcome);
    /// Writes the rest of the answer from `written` on; `head` and `body` live in the caller's frame.
    boost::asio::awaitable<bool> awaitWritten(std::shared_ptr<Socket> socket, std::string_view head,
                                              std::string_view body, std::size_t written);
    /// Reads and drops what the client still sends until it closes or `drainTimeout` passes.
    boost::asio::awaitable<void> drain(Connection& connection);

    void list(Connection& connection) noexcept;
    void unlist(Connection& connection) noexcept;
    /// Closes the connection that has waited longest for the rest of its request; false when no
    /// connection waits so.
    bool dropOldest();
    void releaseOverdraft(Connection& connection);
    void releaseCharge(Connection& connection);
    void connectionEnded(Connection& connection);

    boost::asio::any_io_executor runtime_;
    MainThread& mainThread_;
    HostStatus& status_;
    Handler handler_;
    Options options_;
    std::shared_ptr<Acceptor> acceptor_;
    long long port_ = 0;
    std::string token_;
    std::size_t active_ = 0;
    unsigned long startGeneration_ = 0;
    boost::asio::steady_timer slotFreed_;
    /// Request bytes held now, against `requestBudget`.
    std::size_t held_ = 0;
    /// The one connection reading while the budget is spent.
    Connection* overdraft_ = nullptr;
    std::size_t budgetWaiters_ = 0;
    /// Set while large requests come in, until most of their memory is given back.
    bool burst_ = false;
    /// Set when a burst is over, until the requests held then have ended too.
    bool burstTail_ = false;
    /// Cancelled whenever budget is given back; never expires.
    boost::asio::steady_timer budgetFreed_;
    Connection* oldestWaiting_ = nullptr;
    Connection* newestWaiting_ = nullptr;
    /// Every read lands here first: reads never overlap on the one runtime thread.
    std::unique_ptr<char[]> readBuffer_;
};

}  // namespace inkwarden
