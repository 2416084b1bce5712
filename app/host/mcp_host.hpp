#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/connection_line.hpp"
#include "host/drain_policy.hpp"
#include "host/eviction_policy.hpp"
#include "host/host_request_reader.hpp"
#include "host/request_budget.hpp"
#include "host/socket_calls.hpp"
#include "mcp/base/http_request.hpp"
#include "mcp/base/transports/http_server/http_response.hpp"
#include "platform/async/task.hpp"
#include "platform/file_access.hpp"
#include "platform/main_thread.hpp"
#include "state/host_status.hpp"

namespace inkwarden {

class CallAbandonment;

/// The application's only network service: a listener on 127.0.0.1 that reads one HTTP request
/// per connection, has it answered and writes the answer with "Connection: close". A client that
/// has sent nothing more by then is closed at once; one with bytes still coming is drained: the
/// host shuts its sending side and reads until the client closes (or `drainTimeout` passes), so
/// that those bytes never reset the answer away.
///
/// Owned by std::shared_ptr (made by `create`) and confined to its runtime thread: call `start`
/// and `stop` from coroutines running there. A request that comes whole in the first read is
/// offered to the QuickHandler, if any; the others are served concurrently, each in a task of its
/// own; at most `maxConnections` at once hold a slot, and a draining connection holds none.
/// When all slots are taken, or the process runs out of descriptors, room is made: first by
/// closing the oldest draining connection (descriptors only), then, once half the connections
/// wait for their requests, the one that has waited longest, and at least `evictionGrace`
/// (longer while many clients with the token are seen sending their heads late). Spared are a
/// request that has fully arrived, in the socket or read, and a head that carries the token (see
/// EvictionPolicy). A request's head must
/// arrive within `headTimeout` of the connection, its body at `minBodyRate` at least, and nothing
/// is waited for longer than `idleTimeout` without a byte. The memory of all requests held at
/// once, their parsed bodies included, stays within `requestBudget` (one request may go past it
/// at a time, so that one always ends): beyond it no connection reads until others end. A
/// connection that closes before its answer is ready abandons its call (see CallAbandonment).
/// A call that starts to wait for the user, from a client that takes an event stream, is answered
/// as one from then on: the head at once, a keep-alive every `userWaitKeepAlive`, then the answer
/// as the stream's one message; every other answer is written whole as it is.
/// `HostStatus` is changed on the main thread only.
class MCPHost : public std::enable_shared_from_this<MCPHost> {
public:
    /// Answers one request read from a connection, given the token in force. Never throws.
    using Handler = std::function<boost::asio::awaitable<mcp::HTTPResponse>(mcp::HTTPRequest request, std::string token)>;

    /// Answers a request at once, or declines (none) and leaves it to the Handler; it never waits,
    /// and a throw counts as declining. A request that comes whole in the first read of its
    /// connection is offered to it, and one it answers is written and closed in the same turn,
    /// without a task of its own.
    using QuickHandler =
        std::function<std::optional<mcp::HTTPResponse>(const mcp::HTTPRequest& request, const std::string& token)>;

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
        /// What a body costs once parsed, in bytes per byte of its text: the parsed forms of a
        /// body of small numbers, the costliest there is, take about nine times its size.
        std::size_t parseCostPerByte = 10;
        std::size_t maxConnections = 256;
        /// A connection that has sent nothing of its head for this long may be closed to make
        /// room; a younger one is a client still on its way.
        std::chrono::milliseconds evictionGrace = std::chrono::milliseconds(100);
        /// How far the grace may grow. Clients with the token whose request heads came late (their
        /// machine starved of CPU) widen it to twice that lateness for `lateHeadMemory`, once at
        /// least `lateHeadQuorum` of the last answered requests came that late; only an answered
        /// request counts, so a client without the token cannot widen it.
        std::chrono::milliseconds maxEvictionGrace = std::chrono::seconds(1);
        std::chrono::milliseconds lateHeadMemory = std::chrono::seconds(10);
        std::size_t lateHeadQuorum = 4;
        /// At most this many connections drain at once; the oldest goes for a newer one.
        std::size_t maxDraining = 256;
        /// The size of one read from a connection.
        std::size_t readSize = 65536;
        HostRequestReader::Limits limits = {};
        /// While a call waits for the user and its answer is an event stream, how often the
        /// stream carries a comment (and progress, when the client gave a token), so that the
        /// client knows it is still being answered.
        std::chrono::milliseconds userWaitKeepAlive = std::chrono::seconds(15);
        /// How long a start waits before it tries again to listen on a busy port, or to store a
        /// token the settings file did not take.
        std::chrono::milliseconds retryInterval = std::chrono::seconds(3);
        /// The calls made on connections (a test's may fail one).
        SocketCalls calls = {};
    };

    static std::shared_ptr<MCPHost> create(boost::asio::any_io_executor runtime, MainThread& mainThread,
                                           HostStatus& status, Handler handler, Options options);
    static std::shared_ptr<MCPHost> create(boost::asio::any_io_executor runtime, MainThread& mainThread,
                                           HostStatus& status, Handler handler);
    static std::shared_ptr<MCPHost> create(boost::asio::any_io_executor runtime, MainThread& mainThread,
                                           HostStatus& status, Handler handler, QuickHandler quick, Options options);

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
    std::size_t activeConnections() const noexcept { return active_; }

    /// The number of connections waiting for the rest of their request now.
    std::size_t waitingConnections() const noexcept { return waiting_.size; }

    /// The number of connections draining now, answered and holding no slot.
    std::size_t drainingConnections() const noexcept { return draining_.size; }

    /// The memory the requests held now take, as counted against the budget.
    std::size_t heldRequestBytes() const noexcept { return budget_.held(); }

    /// A random upper-case UUID, fixed for the life of the process: clients see a restart of
    /// the application by its change.
    static const std::string& launchID();

    /// The application's version ("1.0" when none is compiled in).
    static std::string appVersion();

private:
    MCPHost(boost::asio::any_io_executor runtime, MainThread& mainThread, HostStatus& status, Handler handler,
            QuickHandler quick, Options options);

    using Acceptor = boost::asio::ip::tcp::acceptor;
    using Socket = boost::asio::ip::tcp::socket;
    using Clock = std::chrono::steady_clock;

    struct Connection;

    using ConnectionList = ConnectionLine<Connection>;

    /// One accepted connection, in the frame of the task that serves it.
    struct Connection {
        explicit Connection(Descriptor descriptor) : descriptor(std::move(descriptor)) {}
        // A connection becomes an Asio socket only when it has to wait: a bare descriptor costs no
        // reactor registration while its request is read at once.
        Descriptor descriptor;
        std::shared_ptr<Socket> socket;
        Clock::time_point accepted = Clock::now();
        /// Since when it is in the list it is in.
        Clock::time_point listedAt;
        /// What this connection holds of the budget.
        RequestBudget::Account account;
        /// Closed to make room for a newer connection.
        bool dropped = false;
        /// Counted among the `maxConnections`; a draining connection is not.
        bool holdsSlot = true;
        /// Waiting for others to give back budget rather than for its socket.
        bool waitingForBudget = false;
        /// How long after it was listed as waiting the head of its request came, when it came then.
        std::optional<Clock::duration> headLate;
        /// The reader of its request while the request is awaited.
        HostRequestReader* reader = nullptr;
        // Among the connections waiting for the rest of their request, or among those draining.
        Connection* previous = nullptr;
        Connection* next = nullptr;
        ConnectionList* line = nullptr;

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
    /// An answer written in part, or in whole to a client that still sends, in the accepting turn.
    struct Begun {
        std::string head;
        mcp::HTTPResponse response;
        std::size_t written;
    };
    /// Serves a connection from what its first read gave, or from an answer begun.
    static boost::asio::awaitable<void> serve(std::shared_ptr<MCPHost> self, Descriptor descriptor,
                                              std::variant<HostRequestReader, Begun> start);
    /// Offers the request that came whole in the first read to the QuickHandler. True when the
    /// connection is answered (or handed to a task that ends the answer); otherwise `reader` has
    /// taken the bytes read from it, and holds the request when they made it whole.
    bool answerAtOnce(int fd, HostRequestReader& reader);
    /// The request `connection` sends, after what `reader` has taken from it already; nothing when
    /// it is refused, ends or is dropped first.
    boost::asio::awaitable<std::optional<mcp::HTTPRequest>> readRequest(Connection& connection, HostRequestReader reader);
    /// Answers `request` on the connection, then lets the client finish.
    boost::asio::awaitable<void> answer(mcp::HTTPRequest request, Connection& connection);
    /// What reading the bytes a connection holds now came to.
    enum class ReadOutcome { complete, refused, ended, wouldBlock, overBudget };
    ReadOutcome readAvailable(Connection& connection, HostRequestReader& reader);
    /// Feeds bytes read from the connection; none while the request needs more.
    std::optional<ReadOutcome> take(Connection& connection, HostRequestReader& reader, std::string_view bytes);
    /// What `take` makes of the reader's `status` after its bytes.
    std::optional<ReadOutcome> settle(Connection& connection, HostRequestReader& reader, HostRequestReader::Status status);

    void adopt(Connection& connection);
    boost::asio::awaitable<std::optional<mcp::HTTPRequest>> awaitRequest(Connection& connection,
                                                                         HostRequestReader reader, ReadOutcome outcome);
    /// Writes the rest of the answer from `written` on; `head` and `body` live in the caller's frame.
    boost::asio::awaitable<bool> awaitWritten(std::shared_ptr<Socket> socket, std::string_view head,
                                              std::string_view body, std::size_t written);
    /// Reads and drops what the client still sends until it closes or `drainTimeout` passes.
    boost::asio::awaitable<void> drain(Connection& connection);

    /// Sends what the connection takes now of `head` then `body`, from `offset` on; gives the new
    /// offset, or none when the connection failed.
    std::optional<std::size_t> sendAvailable(int fd, std::string_view head, std::string_view body,
                                             std::size_t offset) const;
    /// True when the client has sent more than its request: closing now would reset the answer
    /// away. An end, or an error, leaves nothing to wait for.
    bool bytesPending(int fd) const;
    /// Reads and drops what the client has sent, up to 256 KiB a call so that a client that keeps
    /// sending cannot hold the thread; false once it has closed its side or failed.
    bool dropWhatWasSent(int fd) const;
    static bool dropWhatWasSent(const SocketCalls& calls, int fd);
    /// Reads and drops what the client sends while its answer is made; its end abandons the call.
    void watchForHangUp(std::shared_ptr<Socket> socket, std::shared_ptr<CallAbandonment> abandonment) const;
    static void watchForHangUp(SocketCalls calls, std::shared_ptr<Socket> socket,
                               std::shared_ptr<CallAbandonment> abandonment);

    void list(Connection& connection, ConnectionList& into) noexcept;
    void unlist(Connection& connection) noexcept;
    /// Closes a connection to make room for a newcomer: the one that has waited longest, and at
    /// least the grace, that EvictionPolicy does not spare. Reads what each candidate has sent
    /// first, so that a request that has arrived is served instead. With `descriptors`, a draining
    /// connection goes first. False when no connection may go.
    bool evict(bool descriptors);
    bool evictWaiting();
    /// What a waiting connection has sent; reads what it holds first, and hands a request that
    /// has arrived back to its task.
    EvictionPolicy::Arrival arrivalOf(Connection& connection);
    /// Remembers how late the head of a request the token let through came.
    void noteAnswered(const Connection& connection, const mcp::HTTPResponse& response) noexcept;
    void closeDraining(Connection& connection);
    /// Charges the memory a body costs once parsed; waits while the budget is spent.
    boost::asio::awaitable<void> chargeParse(Connection& connection, std::size_t bodySize);
    void releaseOverdraft(Connection& connection);
    void releaseCharge(Connection& connection);
    /// Gives the connection's slot to the next; it may still drain.
    void releaseSlot(Connection& connection);
    void connectionEnded(Connection& connection);

    boost::asio::any_io_executor runtime_;
    MainThread& mainThread_;
    HostStatus& status_;
    Handler handler_;
    QuickHandler quick_;
    Options options_;
    std::shared_ptr<Acceptor> acceptor_;
    long long port_ = 0;
    std::string token_;
    std::size_t active_ = 0;
    unsigned long startGeneration_ = 0;
    boost::asio::steady_timer slotFreed_;
    RequestBudget budget_;
    std::size_t budgetWaiters_ = 0;
    /// Cancelled whenever budget is given back; never expires.
    boost::asio::steady_timer budgetFreed_;
    EvictionPolicy eviction_;
    DrainPolicy drainPolicy_;
    /// Connections waiting for the rest of their request, oldest first.
    ConnectionList waiting_;
    /// Connections answered and draining, oldest first.
    ConnectionList draining_;
    /// Every read lands here first: reads never overlap on the one runtime thread.
    std::unique_ptr<char[]> readBuffer_;
};

}  // namespace inkwarden
