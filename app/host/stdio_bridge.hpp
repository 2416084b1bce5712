#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/value.hpp>

#include "host/host_request_reader.hpp"

namespace inkwarden {

/// The relay an AI client starts as `inkwarden --stdio`: it reads JSON-RPC lines from its input,
/// posts each to the running application's local endpoint and writes each reply back as one line.
/// It starts the application when nothing listens, and tells the client when the application was
/// restarted between two lines.
///
/// Lines are forwarded as they arrive, each on a connection of its own, and replies are written
/// as they complete, so a quick request is never held behind one that waits for the user. A
/// "notifications/cancelled" for a request in flight closes that request's connection (the
/// application then cancels the call) and is forwarded. The token goes only to a listener owned
/// by the relay's own user. The relay stops once its output is closed.
///
/// The exchanges run on a runtime thread of the relay's own; the caller's thread reads the input.
/// Uses no Qt and writes nothing to standard error. One object per relay; `relay` once.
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
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(660);
        /// What `launchApp` starts: the running executable, with no arguments.
        std::filesystem::path executable = "/proc/self/exe";
        /// The environment it is started with: the relay's, completed from the user's desktop
        /// session where the client passed no display or session variables.
        std::function<std::vector<std::string>()> launchEnvironment;
        /// Where its output goes: a log in the private folder.
        std::function<std::filesystem::path()> launchLog;
        /// The running application's single-instance lock: while it is held, the relay never
        /// starts another instance.
        std::function<std::filesystem::path()> instanceLock;
        /// The users owning the listeners on a loopback port; the kernel's table by default.
        std::function<std::vector<uid_t>(std::uint16_t port)> listenerOwners;
        int probes = 40;
        std::chrono::milliseconds probeInterval = std::chrono::milliseconds(250);
        std::chrono::milliseconds probeTimeout = std::chrono::seconds(60);
        /// Probes of an instance that holds its lock but does not answer, before giving up.
        int runningProbes = 3;
        /// Waits one probe interval; replaced in tests to act between probes.
        std::function<void(std::chrono::milliseconds)> pause;
        std::chrono::milliseconds parentCheckInterval = std::chrono::seconds(3);
        /// The longest line forwarded: the largest body the application accepts.
        std::size_t maxLineBytes = HostRequestReader::Limits{}.maxBodyBytes;
        /// The largest reply read.
        std::size_t maxReplyBytes = 64 * 1024 * 1024;
    };

    /// One answer of the application.
    struct Reply {
        int status = 0;
        std::string body;
        /// The "X-Inkwarden-Launch" header: which run of the application answered.
        std::optional<std::string> launch;
    };

    /// With the settings file's endpoint and token and the standard streams.
    StdioBridge();
    explicit StdioBridge(Options options);
    ~StdioBridge();
    StdioBridge(const StdioBridge&) = delete;
    StdioBridge& operator=(const StdioBridge&) = delete;

    /// The relay's whole life: the line loop, then exit status 0; exits with 0 as well as soon as
    /// the parent process is gone, even while a request is in flight. Never returns.
    [[noreturn]] void run();

    /// The line loop; returns at the end of input once every reply is written, or at once when
    /// the output is closed (the connections still open are closed).
    void relay();

    /// Starts the application and probes its endpoint until any HTTP answer comes. Throws
    /// std::system_error when it cannot be started and std::runtime_error when every probe
    /// failed, when it ended before answering (at once, saying why) or when a running instance
    /// holds the lock but does not answer. Blocks.
    void launchApp();

    /// The "id" member of a JSON object line, of any type (null included); none otherwise.
    static std::optional<boost::json::value> requestID(std::string_view line);

    /// For an "initialize" request line: params.clientInfo.title when it is a string, else its
    /// name when that is a string.
    static std::optional<std::string> clientName(std::string_view line);

    /// result.protocolVersion of a reply body, when it is a string.
    static std::optional<std::string> negotiatedVersion(std::string_view body);

    /// The name as "X-Inkwarden-Client" carries it: every character that is no Unicode letter,
    /// mark or number becomes "%XX" for each of its UTF-8 bytes.
    static std::string percentEncodedName(std::string_view name);

    /// `body` as one line: a body holding a line feed that reads as JSON loses the white space
    /// between its tokens and the escapes of "/"; its numbers and other texts stay as written.
    /// Any other body is given as it is.
    static std::string singleLine(std::string body);

private:
    struct Exchange;
    struct Launch;

    void watchParent() const;
    /// Takes one line on the runtime thread, in input order.
    void take(std::string line);
    /// Answers a line that was too long, with the id found in it.
    void refuseLong(std::optional<boost::json::value> id);
    boost::asio::awaitable<void> forward(std::shared_ptr<Exchange> exchange);
    boost::asio::awaitable<Reply> post(std::shared_ptr<Exchange> exchange);
    boost::asio::awaitable<Reply> send(std::shared_ptr<Exchange> exchange);
    boost::asio::awaitable<void> launchOnce();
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
    std::size_t pending_ = 0;
    std::shared_ptr<Launch> launch_;
    /// Set once the input ended; the runtime then stops when the last exchange finishes.
    bool ended_ = false;
    std::function<void()> inputEnded_;
    std::thread launcher_;
    std::atomic<bool> outputClosed_ = false;
};

}  // namespace inkwarden
