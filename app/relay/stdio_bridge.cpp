#include "relay/stdio_bridge.hpp"

#include <poll.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/app_folders.hpp"
#include "platform/connection_owner.hpp"
#include "platform/application_launch.hpp"
#include "platform/describe.hpp"
#include "platform/listener_owners.hpp"
#include "platform/session_environment.hpp"
#include "platform/single_instance.hpp"
#include "platform/start_refusal_line.hpp"
#include "relay/client_name_header.hpp"
#include "relay/endpoint_probe.hpp"
#include "relay/input_reader.hpp"
#include "relay/line_splitter.hpp"
#include "relay/relay_endpoint.hpp"
#include "relay/relayed_line.hpp"
#include "relay/reply_line.hpp"
#include "relay/stand_in_answer.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kRestartNotice = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n";
constexpr std::string_view kUnreachable = "Inkwarden isn't reachable: ";
constexpr std::int64_t kUnreachableCode = -32000;
constexpr const char* kStreamCut = "The connection was lost before the answer was complete";
constexpr std::int64_t kInvalidRequestCode = -32600;
constexpr std::size_t kReadSize = 65536;
constexpr const char* kRunningButSilent =
    "Inkwarden is running but doesn't answer on its port; its tray panel says why";

/// The application is not serving where the line goes, and starting it may change that: nothing
/// accepted the connection, or another user's program holds a port the application moves off when
/// it starts.
class StartNeeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The started application ended before it served: another start would end so too, for a while.
class StartEnded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

/// One line on its way to the application.
struct StdioBridge::Exchange {
    explicit Exchange(asio::io_context& runtime) : socket(runtime), deadline(runtime), grace(runtime) {}

    /// Closes the connection; the waiting exchange ends without a reply.
    void cancel() {
        cancelled = true;
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    std::string line;
    std::optional<boost::json::value> id;
    std::optional<std::string> method;
    std::string key;
    /// The port the line went to.
    std::uint16_t port = 0;
    /// The headers as known when the line was taken.
    std::optional<std::string> protocolVersion;
    std::optional<std::string> clientName;
    tcp::socket socket;
    asio::steady_timer deadline;
    /// Once the client's input has ended: how long its answer is still awaited.
    asio::steady_timer grace;
    bool cancelled = false;
    bool timedOut = false;
    /// The request has been written whole; only its answer is awaited.
    bool sent = false;
    /// An answer streamed as events has come: the messages before it were notifications.
    bool answered = false;
};

/// One start of the application that every line finding it unreachable meanwhile waits for.
struct StdioBridge::Launch {
    explicit Launch(asio::io_context& runtime) : done(runtime, asio::steady_timer::time_point::max()) {}

    asio::steady_timer done;
    bool finished = false;
    std::exception_ptr error;
};

StdioBridge::StdioBridge(AppSettings& settings, Options options) : StdioBridge(std::move(options)) {
    if (!options_.endpoint) options_.endpoint = [&settings] { return settings.endpoint(); };
    if (!options_.token) options_.token = [&settings] { return settings.token(); };
    if (!options_.checkSettings) options_.checkSettings = [&settings] { settings.checkUsable(); };
    if (!options_.portIsTheApps) options_.portIsTheApps = [&settings] { return AppSettings::portIsTheApps(settings.read()); };
}

StdioBridge::StdioBridge(Options options) : options_(std::move(options)) {
    if (!options_.launchEnvironment) options_.launchEnvironment = [] { return withSessionEnvironment(currentEnvironment()); };
    if (!options_.launchLog) options_.launchLog = &applicationLaunchLog;
    if (!options_.instanceLock) options_.instanceLock = [] { return AppFolders::runtimeCandidate() / kInstanceLockName; };
    if (!options_.listenerOwners) options_.listenerOwners = &loopbackListenerOwners;
    if (!options_.connectionOwner) options_.connectionOwner = &connectionPeerOwner;
    if (!options_.pause) options_.pause = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
}

StdioBridge::~StdioBridge() {
    if (launcher_.joinable()) launcher_.join();
}

void StdioBridge::run() {
    // A client that closed our output must not kill us mid-line; the application we start is
    // reaped by the system.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_IGN);
    watchParent();
    relay();
    // _exit: the parent check may end the process at any moment too, so neither runs exit handlers.
    ::_exit(0);
}

void StdioBridge::watchParent() const {
    // Compared with the parent at start rather than with 1: a subreaper may adopt the orphan.
    std::thread([parent = ::getppid(), interval = options_.parentCheckInterval] {
        for (;;) {
            std::this_thread::sleep_for(interval);
            if (::getppid() != parent) ::_exit(0);
        }
    }).detach();
}

void StdioBridge::relay() {
    auto work = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(runtime_.get_executor());
    inputEnded_ = [work] { work->reset(); };
    std::thread runtimeThread([this] { runtime_.run(); });
    InputReader reader(options_.input, options_.output, options_.maxLineBytes, outputClosed_);
    while (auto item = reader.next()) {
        if (item->tooLong) {
            asio::post(runtime_, [this, id = std::move(item->id)] { refuseLong(id); });
            continue;
        }
        // Lines beyond the bound stay unread in the input, not in memory.
        waitForRoom();
        {
            std::lock_guard lock(waitingMutex_);
            waitingBytes_ += item->text.size();
        }
        asio::post(runtime_, [this, line = std::move(item->text)]() mutable { take(std::move(line)); });
    }
    if (outputClosed_) {
        // Nobody is left to answer: the connections close with the runtime.
        runtime_.stop();
    } else {
        asio::post(runtime_, [this] { endOfInput(); });
    }
    runtimeThread.join();
    // Requests still open when the output closed: their connections close now, which cancels
    // their calls in the application.
    for (auto& [key, exchange] : inFlight_) exchange->cancel();
    inFlight_.clear();
    waiting_.clear();
}

void StdioBridge::endOfInput() {
    ended_ = true;
    if (pending_ == 0) {
        inputEnded_();
        return;
    }
    // The client has gone: what answers soon still reaches it, but no window stays open for it.
    // A line still starting the application, or waiting its turn, goes on; its wait counts from
    // when it is sent.
    for (const auto& exchange : active_) {
        if (exchange->sent) awaitBriefly(exchange);
    }
}

void StdioBridge::awaitBriefly(const std::shared_ptr<Exchange>& exchange) {
    exchange->grace.expires_after(options_.inputEndGrace);
    exchange->grace.async_wait([weak = std::weak_ptr<Exchange>(exchange)](boost::system::error_code error) {
        auto exchange = weak.lock();
        if (error || !exchange) return;
        // Its connection closes, which cancels the call, and the application closes its window.
        exchange->cancel();
    });
}

void StdioBridge::waitForRoom() {
    std::unique_lock lock(waitingMutex_);
    while (waitingBytes_ >= options_.maxWaitingBytes && !outputClosed_) {
        waitingShrank_.wait_for(lock, std::chrono::milliseconds(100));
        // A client that closed the output while its input waits has nobody left to answer.
        pollfd watch{options_.output, 0, 0};
        if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLERR | POLLHUP | POLLNVAL))) outputClosed_ = true;
    }
}

void StdioBridge::leftWaiting(std::size_t bytes) {
    {
        std::lock_guard lock(waitingMutex_);
        waitingBytes_ -= bytes;
    }
    waitingShrank_.notify_one();
}

void StdioBridge::take(std::string line) {
    if (isBlank(line)) {
        leftWaiting(line.size());
        return;
    }
    auto exchange = std::make_shared<Exchange>(runtime_);
    auto facts = RelayedLine::read(line);
    exchange->id = std::move(facts.id);
    exchange->method = std::move(facts.method);
    if (facts.clientName) clientName_ = std::move(facts.clientName);
    if (facts.cancels) {
        // The application cancels a call whose connection closed; the notice goes on too.
        auto [first, last] = inFlight_.equal_range(*facts.cancels);
        for (auto it = first; it != last; ++it) it->second->cancel();
    }
    exchange->line = std::move(line);
    exchange->protocolVersion = protocolVersion_;
    exchange->clientName = clientName_;
    if (exchange->id) {
        exchange->key = idKey(*exchange->id);
        inFlight_.emplace(exchange->key, exchange);
    }
    ++pending_;
    waiting_.push_back(std::move(exchange));
    admit();
}

void StdioBridge::admit() {
    // Beyond the bound, lines wait their turn in input order: none is failed for it, and the
    // application never sees more of the relay's connections than it serves at once.
    while (connections_ < options_.maxConnections && !waiting_.empty()) {
        auto exchange = std::move(waiting_.front());
        waiting_.pop_front();
        leftWaiting(exchange->line.size());
        ++connections_;
        active_.insert(exchange);
        asio::co_spawn(runtime_, forward(std::move(exchange)), asio::detached);
    }
}

void StdioBridge::refuseLong(std::optional<boost::json::value> id) {
    if (!id) return;
    emitError(*id, kInvalidRequestCode,
              "The message is longer than the " + std::to_string(options_.maxLineBytes) + " bytes Inkwarden accepts");
}

asio::awaitable<void> StdioBridge::forward(std::shared_ptr<Exchange> exchange) {
    std::optional<Reply> reply;
    std::exception_ptr failure;
    try {
        // Cancelled while it waited its turn: never sent.
        if (!exchange->cancelled) reply = co_await post(exchange);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled request expects no answer.
    if (exchange->cancelled) {
    } else if (failure) {
        co_await answerInstead(exchange, platform::describe(failure));
    } else {
        delivered(*exchange, std::move(*reply));
    }
    finished(exchange);
}

asio::awaitable<void> StdioBridge::answerInstead(std::shared_ptr<Exchange> exchange, std::string reason) {
    // Only the application runs a tool: a call is told why it cannot.
    if (exchange->method == "tools/call") {
        if (exchange->id) emitError(*exchange->id, kUnreachableCode, std::string(kUnreachable) + reason);
        co_return;
    }
    // Anything else is answered as the application would answer it, so that a client that cannot
    // start without its servers still starts, and learns why at its first call.
    auto answer = co_await standInAnswer(exchange->line, exchange->protocolVersion);
    const auto& body = answer.bodyData();
    if (!exchange->cancelled && answer.statusCode() != 202 && body && !body->empty())
        deliver(*exchange, answer.statusCode(), *body);
}

void StdioBridge::delivered(Exchange& exchange, Reply reply) {
    // It serves: a start that ended before says nothing of the next one.
    endedStart_.reset();
    bool restarted = knownLaunch_ && reply.launch && *knownLaunch_ != *reply.launch;
    if (reply.launch) knownLaunch_ = reply.launch;
    if (reply.eventStream) {
        for (auto& message : reply.events) deliverStreamed(exchange, std::move(message));
        // A stream cut before its answer (the application ended) leaves the client told.
        if (!exchange.answered && exchange.id)
            emitError(*exchange.id, kUnreachableCode, std::string(kUnreachable) + kStreamCut);
    } else if (reply.status != 202 && !reply.body.empty()) {
        deliver(exchange, reply.status, std::move(reply.body));
    }
    if (restarted) write(kRestartNotice);
}

void StdioBridge::deliver(Exchange& exchange, int status, std::string body) {
    if (!isJsonMessage(body)) {
        // Not the application's answer (a web page, plain text): none of it reaches the client,
        // which is told instead, by the id it waits on.
        if (exchange.id)
            emitError(*exchange.id, kUnreachableCode,
                      std::string(kUnreachable) + "Port " + std::to_string(exchange.port) + " answered HTTP " +
                          std::to_string(status) + " with no JSON-RPC message");
        exchange.answered = true;
        return;
    }
    if (auto version = negotiatedVersion(body)) protocolVersion_ = std::move(version);
    if (exchange.id && !exchange.id->is_null()) {
        // A refusal before the message was read (401, 400) cannot name its id.
        if (auto answered = withRequestId(body, *exchange.id)) body = std::move(*answered);
    }
    emit(body);
}

void StdioBridge::deliverStreamed(Exchange& exchange, std::string message) {
    if (isResponse(message)) exchange.answered = true;
    deliver(exchange, 200, std::move(message));
}

void StdioBridge::finished(const std::shared_ptr<Exchange>& exchange) {
    auto [first, last] = inFlight_.equal_range(exchange->key);
    for (auto it = first; it != last; ++it) {
        if (it->second == exchange) {
            inFlight_.erase(it);
            break;
        }
    }
    // Closed before the next line takes its place.
    boost::system::error_code ignored;
    exchange->socket.close(ignored);
    active_.erase(exchange);
    --pending_;
    --connections_;
    if (outputClosed_) {
        runtime_.stop();
        return;
    }
    admit();
    if (ended_ && pending_ == 0) inputEnded_();
}

asio::awaitable<StdioBridge::Reply> StdioBridge::post(std::shared_ptr<Exchange> exchange) {
    try {
        co_return co_await send(exchange);
    } catch (const StartNeeded&) {
        // Started below, then sent once more.
    }
    co_await launchOnce();
    co_return co_await send(exchange);
}

RelayEndpoint StdioBridge::target(Exchange& exchange) const {
    // Neither port nor token is taken from settings another user could have written, and a
    // damaged file is left for the application to keep aside.
    options_.checkSettings();
    auto target = RelayEndpoint::parse(options_.endpoint());
    exchange.port = target.port;
    // The token is for Inkwarden alone; a program of another user on the port gets nothing.
    if (heldByAnotherUser(target.port)) refuseHeldPort(target.port);
    return target;
}

bool StdioBridge::heldByAnotherUser(std::uint16_t port) const {
    for (auto owner : options_.listenerOwners(port)) {
        if (owner != ::getuid()) return true;
    }
    return false;
}

void StdioBridge::refuseHeldPort(std::uint16_t port) const {
    const auto reason = "Port " + std::to_string(port) + ": " + std::string(kHeldByAnotherUser);
    // The application moves off a port that is its own to change when it starts and finds it
    // taken; for a port the user wrote no start helps.
    if (options_.portIsTheApps && options_.portIsTheApps()) throw StartNeeded(reason);
    throw std::runtime_error(reason);
}

asio::awaitable<void> StdioBridge::connect(std::shared_ptr<Exchange> exchange, const RelayEndpoint& target) {
    auto& socket = exchange->socket;
    boost::system::error_code error;
    co_await socket.async_connect(tcp::endpoint(target.address, target.port), asio::redirect_error(asio::use_awaitable, error));
    if (exchange->cancelled) throw std::runtime_error("Cancelled");
    if (error == asio::error::connection_refused)
        throw StartNeeded("Cannot connect to " + target.host + ": " + error.message());
    if (error) throw failure(*exchange, error, "Cannot connect");
    // The listeners seen before may have changed since: another user's program may have taken
    // the port in between. What counts is who holds the other end of this very connection.
    const auto owner = options_.connectionOwner(socket.native_handle());
    if (owner != ::getuid()) {
        socket.close(error);
        if (!owner) throw std::runtime_error("Port " + std::to_string(target.port) + ": The connection ended before its owner was known");
        refuseHeldPort(target.port);
    }
    socket.set_option(tcp::no_delay(true), error);
}

std::string StdioBridge::requestHead(const Exchange& exchange, const RelayEndpoint& target, const std::string& token) {
    // Written here rather than by an HTTP client: the owner of the other end is checked on the
    // connected socket before the first byte, and the token must not go out before that.
    std::string head = "POST " + target.path + " HTTP/1.1\r\nHost: " + target.host +
                       "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                       "Authorization: Bearer " + token + "\r\n";
    if (exchange.protocolVersion) head += "MCP-Protocol-Version: " + *exchange.protocolVersion + "\r\n";
    if (exchange.clientName) head += "X-Inkwarden-Client: " + percentEncodedName(*exchange.clientName) + "\r\n";
    head += "Content-Length: " + std::to_string(exchange.line.size()) + "\r\nConnection: close\r\n\r\n";
    return head;
}

std::runtime_error StdioBridge::failure(const Exchange& exchange, const boost::system::error_code& error, const char* what) {
    if (exchange.timedOut) return std::runtime_error("The request timed out");
    return std::runtime_error(std::string(what) + ": " + error.message());
}

asio::awaitable<StdioBridge::Reply> StdioBridge::send(std::shared_ptr<Exchange> exchange) {
    const auto where = target(*exchange);
    // Read afresh for every request: the panel may reset it at any time.
    const auto token = options_.token();

    auto& socket = exchange->socket;
    if (socket.is_open()) {
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    exchange->deadline.expires_after(options_.requestTimeout);
    exchange->deadline.async_wait([weak = std::weak_ptr<Exchange>(exchange)](boost::system::error_code error) {
        auto exchange = weak.lock();
        if (error || !exchange) return;
        exchange->timedOut = true;
        boost::system::error_code ignored;
        exchange->socket.close(ignored);
    });
    struct Disarm {
        asio::steady_timer& timer;
        ~Disarm() {
            // Cancelling a timer throws only where the system fails; nothing is left to do then.
            try {
                timer.cancel();
            } catch (...) {
            }
        }
    } disarm{exchange->deadline};

    co_await connect(exchange, where);
    const auto head = requestHead(*exchange, where, token);
    std::array<asio::const_buffer, 2> request{asio::buffer(head), asio::buffer(exchange->line)};
    boost::system::error_code error;
    co_await asio::async_write(socket, request, asio::redirect_error(asio::use_awaitable, error));
    if (exchange->cancelled) throw std::runtime_error("Cancelled");
    if (error) throw failure(*exchange, error, "The request could not be sent");
    exchange->sent = true;
    // Sent after the client's input ended (the application was starting, or it waited its turn):
    // its answer is awaited as long as any other's then.
    if (ended_) awaitBriefly(exchange);
    auto reply = co_await receive(exchange);
    if (!reply.eventStream && reply.status != 202 && !reply.body.empty() && !isJsonMessage(reply.body)) {
        // Not Inkwarden (a web page, plain text): another program of the user's holds the port,
        // which is what Inkwarden's panel says too.
        throw std::runtime_error("Port " + std::to_string(where.port) + ": " +
                                 std::make_error_code(std::errc::address_in_use).message());
    }
    co_return reply;
}

asio::awaitable<StdioBridge::Reply> StdioBridge::receive(std::shared_ptr<Exchange> exchange) {
    ReplyReader reader({.maxBodyBytes = options_.maxReplyBytes});
    std::string chunk(kReadSize, '\0');
    boost::system::error_code error;
    for (;;) {
        auto got = co_await exchange->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::eof) co_return reader.finish(true);
        if (error) throw failure(*exchange, error, "The connection was lost");
        const bool complete = reader.feed(std::string_view(chunk.data(), got));
        // A call that waits for the user streams its progress ahead of its answer.
        for (auto& message : reader.takeMessages()) {
            if (!exchange->cancelled) deliverStreamed(*exchange, std::move(message));
        }
        if (complete) co_return reader.finish(false);
    }
}

asio::awaitable<void> StdioBridge::launchOnce() {
    // A start that ended before it served (no display, a crash) would end so again: its reason
    // stands for the lines after it, each answered at once, until a while has passed.
    if (endedStart_ && std::chrono::steady_clock::now() - endedStart_->at < options_.endedStartKept)
        throw std::runtime_error(endedStart_->reason);
    if (!launch_) {
        // One start at a time, on a thread of its own: the probes block, and other lines go on.
        auto launch = std::make_shared<Launch>(runtime_);
        launch_ = launch;
        if (launcher_.joinable()) launcher_.join();  // the last start is over: it posted its end
        launcher_ = std::thread([this, launch]() mutable {
            std::exception_ptr error;
            try {
                launchApp();
            } catch (...) {
                error = std::current_exception();
            }
            // Moved, not shared: the runtime thread alone holds the start and its error from here
            // on, and lets them go there.
            asio::post(runtime_, [this, launch = std::move(launch), error = std::move(error)] {
                launch->finished = true;
                launch->error = error;
                noteEnded(error);
                launch->done.cancel();
                if (launch_ == launch) launch_.reset();
            });
        });
    }
    auto launch = launch_;
    while (!launch->finished) {
        boost::system::error_code ignored;
        co_await launch->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (launch->error) std::rethrow_exception(launch->error);
}

void StdioBridge::noteEnded(const std::exception_ptr& error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const StartEnded& ended) {
        endedStart_ = EndedStart{ended.what(), std::chrono::steady_clock::now()};
    } catch (...) {
        // Any other failure is no sign that the next start ends too.
    }
}

void StdioBridge::launchApp() {
    auto probed = [this] {
        try {
            const auto endpoint = RelayEndpoint::parse(options_.endpoint());
            // Another user's program there is not the application, which is moving off the port.
            return !heldByAnotherUser(endpoint.port) && probeEndpoint(endpoint, options_.probeTimeout);
        } catch (const std::exception&) {
            return false;
        }
    };
    const auto lock = options_.instanceLock();
    if (auto owner = SingleInstance::holderOwner(lock); owner && *owner != ::getuid()) {
        // No Inkwarden of the user's: nothing of theirs has a panel to say why.
        throw std::runtime_error("Another user's program holds Inkwarden's lock file " + lock.string() +
                                 ", so Inkwarden can't start for you. Remove that file, then ask again.");
    }
    if (SingleInstance::isHeld(lock)) {
        // Running: another start would only show its panel. It may still be starting up.
        for (int attempt = 0; attempt < options_.runningProbes; ++attempt) {
            options_.pause(options_.probeInterval);
            if (probed()) return;
        }
        throw std::runtime_error(kRunningButSilent);
    }
    // A start that refused still says so in its window: another start would only add a window.
    if (refused_ && !refused_->start.hasEnded()) throw std::runtime_error(refused_->reason);
    const auto environment = options_.launchEnvironment();
    std::filesystem::path log;
    std::string logProblem;
    try {
        log = options_.launchLog();
    } catch (const std::exception& error) {
        logProblem = error.what();
    }
    // What this start writes into the log comes after what is there now.
    std::error_code missing;
    const auto logged = log.empty() ? 0 : std::filesystem::file_size(log, missing);
    const auto started = launchDetached(options_.executable, environment.variables, log);
    if (logProblem.empty()) logProblem = started.logProblem();
    for (int attempt = 0; attempt < options_.probes; ++attempt) {
        options_.pause(options_.probeInterval);
        if (probed()) return;
        // Refused (under sudo, on settings it cannot use): its own reason, also while its window
        // saying so is still up.
        if (auto refusal = log.empty() ? std::nullopt : startRefusalIn(log, missing ? 0 : logged)) {
            refused_ = Refusal{started, *refusal};
            throw std::runtime_error(*refusal);
        }
        // Ended without answering: say why now rather than after every probe. One that found
        // another instance starting ends too, and that one is waited for.
        if (started.hasEnded() && !SingleInstance::isHeld(options_.instanceLock()))
            throw StartEnded(launchEndedText(environment, log, logProblem));
    }
    throw std::runtime_error("Cannot connect (the application did not answer after it was started)");
}

void StdioBridge::emit(std::string_view body) {
    auto line = singleLine(std::string(body));
    line += '\n';
    write(line);
}

void StdioBridge::emitError(const boost::json::value& id, std::int64_t code, const std::string& message) {
    if (auto text = errorReply(id, code, message)) emit(*text);
}

void StdioBridge::write(std::string_view bytes) {
    // One write for the whole line where the pipe takes it; a reader never sees a line cut by
    // another writer.
    while (!bytes.empty() && !outputClosed_) {
        auto written = ::write(options_.output, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // The client closed its end: nobody is left to tell, and the relay ends.
            outputClosed_ = true;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace inkwarden
