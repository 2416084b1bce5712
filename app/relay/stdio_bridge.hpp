#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "host/host_request_reader.hpp"
#include "platform/application_launch.hpp"
#include "platform/session_environment.hpp"
#include "relay/relay_endpoint.hpp"
#include "relay/reply_reader.hpp"

namespace inkwarden {

/// The relay an AI client starts as `inkwarden --stdio`: it reads JSON-RPC lines from its input,
/// posts each to the running application's local endpoint and writes each reply back as one line.
/// It starts the application when nothing listens, or when another user's program holds a port
/// the application moves off as it starts (see `portIsTheApps`), and tells the client when the
/// application was restarted between two lines. A start that ended before it served is not made
/// again for a while (`endedStartKept`).
///
/// Lines are forwarded as they arrive, each on a connection of its own (at most `maxConnections`
/// at once; later lines wait their turn), and replies are written as they complete, so a quick
/// request is never held behind one that waits for the user. A
/// "notifications/cancelled" for a request in flight closes that request's connection (the
/// application then cancels the call) and is forwarded. The token goes only to a program of the
/// relay's own user: no listener of another user may hold the port, and the other end of the very
/// connection made must be the user's before a byte is written. Once the input ends, every line is
/// still sent (one may wait for the application to start), and each answer is still written for
/// `inputEndGrace`, counted from the end of input or from when its line was sent, whichever is
/// later; then the requests still awaiting theirs are closed, so no window stays open for a client
/// that has gone. A line that cannot be delivered (the application cannot be reached or started,
/// or another program holds its port) is answered as the application would answer it
/// (standInAnswer), a tool call with the reason. The relay stops at once when its output closes.
///
/// The exchanges run on a runtime thread of the relay's own; the caller's thread reads the input.
/// Uses no Qt and writes nothing to standard error. One object per relay; `relay` once.
class AppSettings;

class StdioBridge {
public:
    struct Options {
        int input = STDIN_FILENO;
        int output = STDOUT_FILENO;
        /// Read before every request, so a changed setting is seen by the next line.
        std::function<std::string()> endpoint;
        std::function<std::string()> token;
        /// Throws when the settings cannot be used (another user could have written them, or
        /// they are damaged); called before every request reads them.
        std::function<void()> checkSettings;
        /// Whether the application moves off its port when it starts and finds another user's
        /// program there (the user wrote no port of their own): the relay starts it then, and
        /// follows it to its new port. None: the port is the user's.
        std::function<bool()> portIsTheApps;
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(660);
        /// What `launchApp` starts: the running executable, with no arguments.
        std::filesystem::path executable = "/proc/self/exe";
        /// The environment it is started with: the relay's, completed from the user's desktop
        /// session where the client passed no display or session variables.
        std::function<SessionEnvironment()> launchEnvironment;
        /// Where its output goes: a log in the private folder. Throws, saying why, when there is
        /// none; the output then goes nowhere.
        std::function<std::filesystem::path()> launchLog;
        /// The running application's single-instance lock: while it is held, the relay never
        /// starts another instance.
        std::function<std::filesystem::path()> instanceLock;
        /// The users owning the listeners on a loopback port; the kernel's table by default.
        std::function<std::vector<uid_t>(std::uint16_t port)> listenerOwners;
        /// The user owning the other end of a connection made; the kernel's table by default.
        std::function<std::optional<uid_t>(int fd)> connectionOwner;
        int probes = 40;
        std::chrono::milliseconds probeInterval = std::chrono::milliseconds(250);
        std::chrono::milliseconds probeTimeout = std::chrono::seconds(60);
        /// Probes of an instance that holds its lock but does not answer, before giving up.
        int runningProbes = 3;
        /// How long a start that ended before it served (no display, a crash) stands: the lines
        /// that find the application unreachable meanwhile get its reason at once, with no start
        /// of their own. Until the application answers a line.
        std::chrono::milliseconds endedStartKept = std::chrono::seconds(30);
        /// Waits one probe interval; replaced in tests to act between probes.
        std::function<void(std::chrono::milliseconds)> pause;
        std::chrono::milliseconds parentCheckInterval = std::chrono::seconds(3);
        /// The longest line forwarded: the largest body the application accepts.
        std::size_t maxLineBytes = HostRequestReader::Limits{}.maxBodyBytes;
        /// After the input ends, how long each answer is still awaited (from the end of input, or
        /// from when its line was sent if later) before its request is closed (and its call
        /// cancelled).
        std::chrono::milliseconds inputEndGrace = std::chrono::milliseconds(1500);
        /// The most connections to the application at once; further lines wait their turn.
        std::size_t maxConnections = 32;
        /// Bytes of the lines waiting their turn beyond which no more input is read (one line may
        /// go past it, so that one always gets in).
        std::size_t maxWaitingBytes = 64 * 1024 * 1024;
        /// The largest reply read.
        std::size_t maxReplyBytes = 64 * 1024 * 1024;
    };

    using Reply = RelayReply;

    /// With the endpoint, token and check of `settings` where `options` gives none.
    StdioBridge(AppSettings& settings, Options options);
    /// With the endpoint, token and check `options` gives.
    explicit StdioBridge(Options options);
    ~StdioBridge();
    StdioBridge(const StdioBridge&) = delete;
    StdioBridge& operator=(const StdioBridge&) = delete;

    /// The relay's whole life: the line loop, then exit status 0; exits with 0 as well as soon as
    /// the parent process is gone, even while a request is in flight. Never returns.
    [[noreturn]] void run();

    /// The line loop; returns after the end of input once every line is answered or given up
    /// (see `inputEndGrace`), or at once when the output is closed (the connections still open
    /// are closed).
    void relay();

    /// Starts the application and probes its endpoint until any HTTP answer comes (from a program
    /// of the user's: another user's on the port is not the application). Throws
    /// std::system_error when it cannot be started and std::runtime_error when every probe
    /// failed, when it refused to start (with its own reason, read from its log, while its window
    /// saying so may still be up; no other start is made then until it has ended), when it ended
    /// before answering (at once, saying why) or when a running instance holds the lock but does
    /// not answer. Blocks.
    void launchApp();

private:
    struct Exchange;
    struct Launch;

    void watchParent() const;
    /// On the runtime thread once the input has ended.
    void endOfInput();
    /// Closes the exchange's connection once `inputEndGrace` has passed without its answer.
    void awaitBriefly(const std::shared_ptr<Exchange>& exchange);
    /// Takes one line on the runtime thread, in input order.
    void take(std::string line);
    /// Answers a line that was too long, with the id found in it.
    void refuseLong(std::optional<boost::json::value> id);
    boost::asio::awaitable<void> forward(std::shared_ptr<Exchange> exchange);
    boost::asio::awaitable<Reply> post(std::shared_ptr<Exchange> exchange);
    /// One exchange with the application: connect, write, read the answer. Throws NotListening
    /// when nothing accepts the connection, std::runtime_error for anything else that keeps the
    /// line from the application, a port held by a program other than Inkwarden included.
    boost::asio::awaitable<Reply> send(std::shared_ptr<Exchange> exchange);
    /// Where the line goes, once the settings and the port's listeners are found fit for the token.
    RelayEndpoint target(Exchange& exchange) const;
    /// Whether a program of another user listens on the loopback `port`.
    bool heldByAnotherUser(std::uint16_t port) const;
    /// Throws for a `port` another user's program holds: StartNeeded when the application moves
    /// off it as it starts, std::runtime_error when no start helps.
    [[noreturn]] void refuseHeldPort(std::uint16_t port) const;
    /// Connects, and checks that the other end of the connection is the user's.
    boost::asio::awaitable<void> connect(std::shared_ptr<Exchange> exchange, const RelayEndpoint& target);
    static std::string requestHead(const Exchange& exchange, const RelayEndpoint& target, const std::string& token);
    boost::asio::awaitable<Reply> receive(std::shared_ptr<Exchange> exchange);
    static std::runtime_error failure(const Exchange& exchange, const boost::system::error_code& error, const char* what);
    boost::asio::awaitable<void> launchOnce();
    /// On the runtime thread, once a start is over: remembers one that ended before it served.
    void noteEnded(const std::exception_ptr& error);
    /// Starts waiting lines while connections are free.
    void admit();
    /// On the input's thread: waits while the lines waiting their turn hold too many bytes.
    void waitForRoom();
    /// Lines of `bytes` no longer wait.
    void leftWaiting(std::size_t bytes);
    /// Answers a line that could not be delivered, for `reason`.
    boost::asio::awaitable<void> answerInstead(std::shared_ptr<Exchange> exchange, std::string reason);
    /// Writes the application's answer to a line, and the restart notice when it shows one.
    void delivered(Exchange& exchange, Reply reply);
    /// Writes one message of the application's answer to a line, or tells the client what came
    /// instead of one.
    void deliver(Exchange& exchange, int status, std::string body);
    /// One message of an answer streamed as events: notifications, then the answer.
    void deliverStreamed(Exchange& exchange, std::string message);
    void finished(const std::shared_ptr<Exchange>& exchange);
    void emit(std::string_view body);
    void emitError(const boost::json::value& id, std::int64_t code, const std::string& message);
    void write(std::string_view bytes);

    Options options_;
    boost::asio::io_context runtime_;
    std::optional<std::string> protocolVersion_;
    std::optional<std::string> clientName_;
    std::optional<std::string> knownLaunch_;
    /// Requests in flight by their id as JSON text, for cancellation.
    std::multimap<std::string, std::shared_ptr<Exchange>> inFlight_;
    /// Lines taken and not yet finished, waiting ones included.
    std::size_t pending_ = 0;
    /// Lines waiting for a connection, in input order.
    std::deque<std::shared_ptr<Exchange>> waiting_;
    /// Bytes of the lines read and not yet sent off, guarded by `waitingMutex_`: shared with the
    /// input's thread.
    std::size_t waitingBytes_ = 0;
    std::mutex waitingMutex_;
    std::condition_variable waitingShrank_;
    std::size_t connections_ = 0;
    /// Lines on their way: connecting, starting the application, sending or awaiting an answer.
    std::set<std::shared_ptr<Exchange>> active_;
    std::shared_ptr<Launch> launch_;
    /// The last start that refused, and why; on the launching thread only.
    struct Refusal {
        StartedProcess start;
        std::string reason;
    };
    std::optional<Refusal> refused_;
    /// The last start that ended before it served, and why; on the runtime thread.
    struct EndedStart {
        std::string reason;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<EndedStart> endedStart_;
    /// Set once the input ended; the runtime then stops when the last exchange finishes.
    bool ended_ = false;
    std::function<void()> inputEnded_;
    std::thread launcher_;
    std::atomic<bool> outputClosed_ = false;
};

}  // namespace inkwarden
