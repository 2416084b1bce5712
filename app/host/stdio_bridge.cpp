#include "host/stdio_bridge.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cerrno>
#include <charconv>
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
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "host/host_request_reader.hpp"
#include "platform/app_folders.hpp"
#include "platform/application_launch.hpp"
#include "platform/describe.hpp"
#include "platform/file_access.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "platform/listener_owners.hpp"
#include "platform/session_environment.hpp"
#include "platform/single_instance.hpp"
#include "state/app_settings.hpp"

namespace inkwarden {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kRestartNotice = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n";
constexpr std::string_view kUnreachable = "Inkwarden isn't reachable: ";
constexpr std::int64_t kUnreachableCode = -32000;
constexpr std::int64_t kInvalidRequestCode = -32600;
constexpr std::size_t kReadSize = 65536;
constexpr const char* kRunningButSilent =
    "Inkwarden is running but doesn't answer on its port; its tray panel says why";

/// Nothing accepted the connection: the application is not running.
class NotListening : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Where the endpoint URL points.
struct Target {
    asio::ip::address address;
    std::uint16_t port = 0;
    std::string host;  // as the "Host" header names it
    std::string path;
};

Target targetOf(const std::string& endpoint) {
    auto url = boost::urls::parse_uri(endpoint);
    if (!url || url->scheme() != "http" || !url->has_port())
        throw std::runtime_error("The endpoint " + endpoint + " is no http URL with a port");
    Target target;
    boost::system::error_code error;
    target.address = asio::ip::make_address(std::string(url->host_address()), error);
    if (error) throw std::runtime_error("The endpoint " + endpoint + " names no IP address");
    target.port = url->port_number();
    if (target.port == 0) throw std::runtime_error("The endpoint " + endpoint + " names no TCP port");
    target.host = std::string(url->encoded_host_and_port());
    target.path = url->encoded_path().empty() ? "/" : std::string(url->encoded_path());
    return target;
}

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

/// An HTTP/1.1 answer taken in as its bytes arrive: the head, then a body of "Content-Length"
/// bytes, or everything until the close when the head names no length.
class ReplyReader {
public:
    explicit ReplyReader(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    /// Takes more bytes; true once the answer is complete.
    bool feed(std::string_view bytes) {
        buffer_.append(bytes);
        if (buffer_.size() > maxBytes_) throw std::runtime_error("The answer is larger than the relay reads");
        if (!headEnd_) {
            auto end = buffer_.find("\r\n\r\n");
            if (end == std::string::npos) return false;
            headEnd_ = end + 4;
            readHead(std::string_view(buffer_).substr(0, end));
        }
        return length_ && buffer_.size() - *headEnd_ >= *length_;
    }

    /// The answer once the connection closed; throws when it was cut short.
    StdioBridge::Reply finish(bool closed) {
        if (!headEnd_ || (length_ && buffer_.size() - *headEnd_ < *length_) || (!length_ && !closed))
            throw std::runtime_error("The connection was lost before the answer was complete");
        auto size = length_ ? *length_ : buffer_.size() - *headEnd_;
        reply_.body = buffer_.substr(*headEnd_, size);
        return std::move(reply_);
    }

private:
    void readHead(std::string_view head) {
        auto lineEnd = head.find("\r\n");
        auto statusLine = head.substr(0, lineEnd);
        if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ')
            throw std::runtime_error("The answer is no HTTP/1.1");
        auto code = statusLine.substr(9, 3);
        if (std::from_chars(code.data(), code.data() + 3, reply_.status).ec != std::errc())
            throw std::runtime_error("The answer is no HTTP/1.1");
        while (lineEnd != std::string_view::npos) {
            head.remove_prefix(lineEnd + 2);
            lineEnd = head.find("\r\n");
            auto line = head.substr(0, lineEnd);
            auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            auto name = line.substr(0, colon);
            auto value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
            if (sameText(name, "X-Inkwarden-Launch")) {
                reply_.launch = std::string(value);
            } else if (sameText(name, "Content-Length")) {
                std::size_t length = 0;
                if (std::from_chars(value.data(), value.data() + value.size(), length).ec != std::errc())
                    throw std::runtime_error("The answer has no valid length");
                length_ = length;
            } else if (sameText(name, "Transfer-Encoding")) {
                throw std::runtime_error("The answer is sent in a coding the relay does not read");
            }
        }
    }

    std::size_t maxBytes_;
    std::string buffer_;
    std::optional<std::size_t> headEnd_;
    std::optional<std::size_t> length_;
    StdioBridge::Reply reply_;
};

/// Finds the top-level "id" of a JSON object in text that is never held whole: a line too long
/// to forward is answered with its id all the same.
class IdScanner {
public:
    void feed(std::string_view bytes) {
        if (stopped_) return;
        boost::system::error_code error;
        parser_.write_some(true, bytes.data(), bytes.size(), error);
        if (error) stopped_ = true;
    }

    const std::optional<boost::json::value>& id() const noexcept { return parser_.handler().id; }

private:
    struct Handler {
        static constexpr std::size_t max_object_size = std::size_t(-1);
        static constexpr std::size_t max_array_size = std::size_t(-1);
        static constexpr std::size_t max_key_size = std::size_t(-1);
        static constexpr std::size_t max_string_size = std::size_t(-1);
        static constexpr std::size_t kMaxIdBytes = 65536;

        using Error = boost::system::error_code;
        using View = boost::json::string_view;

        int depth = 0;
        bool inObject = false;  // the document is an object
        bool atId = false;      // the next value is the id's
        std::string key;
        std::string text;
        std::optional<boost::json::value> id;

        /// A value starts: at the top of an object right after the "id" key, it is the id.
        bool take(boost::json::value value) {
            if (atId && depth == 1) id = std::move(value);
            atId = false;
            return true;
        }
        bool opens(Error&) {
            if (depth == 0) inObject = false;
            atId = false;
            ++depth;
            return true;
        }
        bool on_document_begin(Error&) { return true; }
        bool on_document_end(Error&) { return true; }
        bool on_object_begin(Error& error) {
            bool top = depth == 0;
            opens(error);
            if (top) inObject = true;
            return true;
        }
        bool on_object_end(std::size_t, Error&) { --depth; return true; }
        bool on_array_begin(Error& error) {
            // An array id is no id; an array document is a batch.
            if (atId && depth == 1) id = boost::json::array();
            return opens(error);
        }
        bool on_array_end(std::size_t, Error&) { --depth; return true; }
        bool on_key_part(View part, std::size_t, Error&) {
            if (depth == 1 && key.size() < 3) key.append(part.data(), std::min<std::size_t>(part.size(), 3));
            return true;
        }
        bool on_key(View part, std::size_t, Error& error) {
            on_key_part(part, 0, error);
            atId = depth == 1 && inObject && key == "id";
            key.clear();
            return true;
        }
        bool on_string_part(View part, std::size_t, Error&) {
            if (atId && depth == 1 && text.size() < kMaxIdBytes) text.append(part.data(), part.size());
            return true;
        }
        bool on_string(View part, std::size_t, Error& error) {
            on_string_part(part, 0, error);
            bool wasId = atId;
            take(boost::json::string(text));
            if (wasId) text.clear();
            return true;
        }
        bool on_number_part(View, Error&) { return true; }
        bool on_int64(std::int64_t value, View, Error&) { return take(value); }
        bool on_uint64(std::uint64_t value, View, Error&) { return take(value); }
        bool on_double(double value, View, Error&) { return take(value); }
        bool on_bool(bool value, Error&) { return take(value); }
        bool on_null(Error&) { return take(nullptr); }
        bool on_comment_part(View, Error&) { return true; }
        bool on_comment(View, Error&) { return true; }
    };

    static boost::json::parse_options options() {
        boost::json::parse_options options;
        options.max_depth = 512;
        return options;
    }

    boost::json::basic_parser<Handler> parser_{options()};
    bool stopped_ = false;
};

/// What the input gives: a line, or the id of a line too long to forward.
struct InputItem {
    std::string line;
    bool tooLong = false;
    std::optional<boost::json::value> id;
};

/// Lines of a descriptor, without their "\n" or "\r\n"; a last line without an ending counts.
/// Holds at most one line of the longest length forwarded; longer ones are scanned for their id
/// and dropped. Ends when the input ends or the output is closed.
class LineReader {
public:
    LineReader(int input, int output, std::size_t maxLine, std::atomic<bool>& outputClosed)
        : input_(input), output_(output), maxLine_(maxLine), outputClosed_(outputClosed) {}

    std::optional<InputItem> next() {
        for (;;) {
            auto end = buffer_.find('\n', start_);
            if (end != std::string::npos) {
                if (scanner_) return tooLong(end, end + 1);
                return take(end, end + 1);
            }
            if (scanner_ || buffer_.size() - start_ > maxLine_ + 1) {
                // The line outgrows what the application accepts: keep only what finds its id.
                if (!scanner_) scanner_.emplace();
                scanner_->feed(std::string_view(buffer_).substr(start_));
                buffer_.clear();
                start_ = 0;
            }
            if (ended_) {
                if (scanner_) return tooLong(buffer_.size(), buffer_.size());
                if (start_ == buffer_.size()) return std::nullopt;
                return take(buffer_.size(), buffer_.size());
            }
            fill();
        }
    }

private:
    InputItem take(std::size_t end, std::size_t next) {
        auto length = end - start_;
        if (length > 0 && buffer_[end - 1] == '\r') --length;
        InputItem item;
        item.line = buffer_.substr(start_, length);
        start_ = next;
        if (item.line.size() > maxLine_) return tooLongLine(std::move(item.line));
        return item;
    }

    InputItem tooLongLine(std::string line) {
        IdScanner scanner;
        scanner.feed(line);
        return InputItem{{}, true, scanner.id()};
    }

    InputItem tooLong(std::size_t end, std::size_t next) {
        if (!scanner_) scanner_.emplace();
        scanner_->feed(std::string_view(buffer_).substr(start_, end - start_));
        start_ = next;
        InputItem item{{}, true, scanner_->id()};
        scanner_.reset();
        return item;
    }

    void fill() {
        buffer_.erase(0, start_);
        start_ = 0;
        // The output is watched too: a client that closed it has nobody left to answer.
        std::array<pollfd, 2> watch{{{input_, POLLIN, 0}, {output_, 0, 0}}};
        while (::poll(watch.data(), watch.size(), -1) < 0 && errno == EINTR) {
        }
        if (watch[1].revents & (POLLERR | POLLHUP | POLLNVAL)) outputClosed_ = true;
        if (outputClosed_) {
            ended_ = true;
            return;
        }
        auto held = buffer_.size();
        buffer_.resize(held + kReadSize);
        ssize_t got;
        do {
            got = ::read(input_, buffer_.data() + held, kReadSize);
        } while (got < 0 && errno == EINTR);
        buffer_.resize(held + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got <= 0) ended_ = true;
    }

    int input_;
    int output_;
    std::size_t maxLine_;
    std::atomic<bool>& outputClosed_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool ended_ = false;
    std::optional<IdScanner> scanner_;
};

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

std::optional<boost::json::object> objectOf(std::string_view text) {
    try {
        auto value = platform::json::parse(text);
        if (auto* object = value.if_object()) return std::move(*object);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

const boost::json::object* memberObject(const boost::json::object& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : found->value().if_object();
}

std::optional<std::string> memberString(const boost::json::object& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->value().is_string()) return std::nullopt;
    return std::string(found->value().get_string());
}

std::optional<std::string> clientNameIn(const boost::json::object& object) {
    if (memberString(object, "method") != "initialize") return std::nullopt;
    auto* params = memberObject(object, "params");
    auto* info = params ? memberObject(*params, "clientInfo") : nullptr;
    if (!info) return std::nullopt;
    if (auto title = memberString(*info, "title")) return title;
    return memberString(*info, "name");
}

/// An id as a key: its JSON text, so that 1 and "1" differ.
std::string idKey(const boost::json::value& id) {
    try {
        return platform::json::write(id);
    } catch (const std::exception&) {
        return {};
    }
}

/// The request a "notifications/cancelled" line cancels.
std::optional<std::string> cancelledRequest(const boost::json::object& object) {
    if (memberString(object, "method") != "notifications/cancelled") return std::nullopt;
    auto* params = memberObject(object, "params");
    if (!params) return std::nullopt;
    auto found = params->find("requestId");
    if (found == params->end()) return std::nullopt;
    return idKey(found->value());
}

/// Waits up to `timeout` for `fd` to become ready for `events`.
bool await(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd watch{fd, events, 0};
    for (;;) {
        auto result = ::poll(&watch, 1, static_cast<int>(timeout.count()));
        if (result < 0 && errno == EINTR) continue;
        return result > 0;
    }
}

/// A bare POST to `target`, blocking: true when any HTTP answer begins within `timeout`.
bool probe(const Target& target, std::chrono::milliseconds timeout) {
    Descriptor socket(::socket(target.address.is_v4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return false;
    tcp::endpoint endpoint(target.address, target.port);
    if (::connect(socket.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
        if (errno != EINPROGRESS || !await(socket.get(), POLLOUT, timeout)) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    }
    const auto request = "POST " + target.path + " HTTP/1.1\r\nHost: " + target.host +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return false;
    std::string answer;
    char buffer[64];
    while (answer.size() < 5 && await(socket.get(), POLLIN, timeout)) {
        auto got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer.starts_with("HTTP/");
}

bool isLetterMarkOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

void appendEscaped(std::string& out, std::string_view bytes) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char byte : bytes) {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
}

}  // namespace

/// One line on its way to the application.
struct StdioBridge::Exchange {
    explicit Exchange(asio::io_context& runtime) : socket(runtime), deadline(runtime) {}

    /// Closes the connection; the waiting exchange ends without a reply.
    void cancel() {
        cancelled = true;
        boost::system::error_code ignored;
        socket.close(ignored);
    }

    std::string line;
    std::optional<boost::json::value> id;
    std::string key;
    /// The headers as known when the line was taken.
    std::optional<std::string> protocolVersion;
    std::optional<std::string> clientName;
    tcp::socket socket;
    asio::steady_timer deadline;
    bool cancelled = false;
    bool timedOut = false;
};

/// One start of the application that every line finding it unreachable meanwhile waits for.
struct StdioBridge::Launch {
    explicit Launch(asio::io_context& runtime) : done(runtime, asio::steady_timer::time_point::max()) {}

    asio::steady_timer done;
    bool finished = false;
    std::exception_ptr error;
};

StdioBridge::StdioBridge() : StdioBridge(Options{}) {}

StdioBridge::StdioBridge(Options options) : options_(std::move(options)) {
    if (!options_.endpoint) options_.endpoint = &AppSettings::endpoint;
    if (!options_.token) options_.token = &AppSettings::token;
    if (!options_.checkSettings) options_.checkSettings = &AppSettings::checkUsable;
    if (!options_.launchEnvironment) options_.launchEnvironment = [] { return withSessionEnvironment(currentEnvironment()); };
    if (!options_.launchLog) options_.launchLog = &applicationLaunchLog;
    if (!options_.instanceLock) options_.instanceLock = [] { return AppFolders::runtimeCandidate() / kInstanceLockName; };
    if (!options_.listenerOwners) options_.listenerOwners = &loopbackListenerOwners;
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
    LineReader reader(options_.input, options_.output, options_.maxLineBytes, outputClosed_);
    while (auto item = reader.next()) {
        if (item->tooLong) asio::post(runtime_, [this, id = std::move(item->id)] { refuseLong(id); });
        else asio::post(runtime_, [this, line = std::move(item->line)]() mutable { take(std::move(line)); });
    }
    if (outputClosed_) {
        // Nobody is left to answer: the connections close with the runtime.
        runtime_.stop();
    } else {
        asio::post(runtime_, [this] {
            ended_ = true;
            if (pending_ == 0) inputEnded_();
        });
    }
    runtimeThread.join();
    // Requests still open when the output closed: their connections close now, which cancels
    // their calls in the application.
    for (auto& [key, exchange] : inFlight_) exchange->cancel();
    inFlight_.clear();
}

void StdioBridge::take(std::string line) {
    if (isBlank(line)) return;
    auto exchange = std::make_shared<Exchange>(runtime_);
    if (auto object = objectOf(line)) {
        if (auto found = object->find("id"); found != object->end()) exchange->id = found->value();
        if (auto name = clientNameIn(*object)) clientName_ = std::move(name);
        if (auto cancelled = cancelledRequest(*object)) {
            // The application cancels a call whose connection closed; the notice goes on too.
            auto [first, last] = inFlight_.equal_range(*cancelled);
            for (auto it = first; it != last; ++it) it->second->cancel();
        }
    }
    exchange->line = std::move(line);
    exchange->protocolVersion = protocolVersion_;
    exchange->clientName = clientName_;
    if (exchange->id) {
        exchange->key = idKey(*exchange->id);
        inFlight_.emplace(exchange->key, exchange);
    }
    ++pending_;
    asio::co_spawn(runtime_, forward(exchange), asio::detached);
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
        reply = co_await post(exchange);
    } catch (...) {
        failure = std::current_exception();
    }
    if (exchange->cancelled) {
        // The client gave the request up: it expects no answer.
    } else if (failure) {
        if (exchange->id)
            emitError(*exchange->id, kUnreachableCode, std::string(kUnreachable) + platform::describe(failure));
    } else {
        bool restarted = knownLaunch_ && reply->launch && *knownLaunch_ != *reply->launch;
        if (reply->launch) knownLaunch_ = reply->launch;
        if (reply->status != 202 && !reply->body.empty()) {
            if (auto version = negotiatedVersion(reply->body)) protocolVersion_ = std::move(version);
            emit(reply->body);
        }
        if (restarted) write(kRestartNotice);
    }
    finished(exchange);
}

void StdioBridge::finished(const std::shared_ptr<Exchange>& exchange) {
    auto [first, last] = inFlight_.equal_range(exchange->key);
    for (auto it = first; it != last; ++it) {
        if (it->second == exchange) {
            inFlight_.erase(it);
            break;
        }
    }
    --pending_;
    if (outputClosed_) runtime_.stop();
    else if (ended_ && pending_ == 0) inputEnded_();
}

asio::awaitable<StdioBridge::Reply> StdioBridge::post(std::shared_ptr<Exchange> exchange) {
    try {
        co_return co_await send(exchange);
    } catch (const NotListening&) {
        // Started below, then sent once more.
    }
    co_await launchOnce();
    co_return co_await send(exchange);
}

asio::awaitable<StdioBridge::Reply> StdioBridge::send(std::shared_ptr<Exchange> exchange) {
    // Neither port nor token is taken from settings another user could have written, and a
    // damaged file is left for the application to keep aside.
    options_.checkSettings();
    const auto target = targetOf(options_.endpoint());
    // Read afresh for every request: the panel may reset it at any time.
    const auto token = options_.token();
    for (auto owner : options_.listenerOwners(target.port)) {
        // The token is for Inkwarden alone; a program of another user on the port gets nothing.
        if (owner != ::getuid())
            throw std::runtime_error("Port " + std::to_string(target.port) + ": " + std::string(kHeldByAnotherUser));
    }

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
        ~Disarm() { timer.cancel(); }
    } disarm{exchange->deadline};
    auto failed = [&](const boost::system::error_code& error, const char* what) {
        if (exchange->timedOut) return std::runtime_error("The request timed out");
        return std::runtime_error(std::string(what) + ": " + error.message());
    };

    boost::system::error_code error;
    co_await socket.async_connect(tcp::endpoint(target.address, target.port), asio::redirect_error(asio::use_awaitable, error));
    if (exchange->cancelled) throw std::runtime_error("Cancelled");
    if (error == asio::error::connection_refused)
        throw NotListening("Cannot connect to " + target.host + ": " + error.message());
    if (error) throw failed(error, "Cannot connect");
    socket.set_option(tcp::no_delay(true), error);

    std::string head = "POST " + target.path + " HTTP/1.1\r\nHost: " + target.host +
                       "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                       "Authorization: Bearer " + token + "\r\n";
    if (exchange->protocolVersion) head += "MCP-Protocol-Version: " + *exchange->protocolVersion + "\r\n";
    if (exchange->clientName) head += "X-Inkwarden-Client: " + percentEncodedName(*exchange->clientName) + "\r\n";
    head += "Content-Length: " + std::to_string(exchange->line.size()) + "\r\nConnection: close\r\n\r\n";
    std::array<asio::const_buffer, 2> request{asio::buffer(head), asio::buffer(exchange->line)};
    co_await asio::async_write(socket, request, asio::redirect_error(asio::use_awaitable, error));
    if (error) throw failed(error, "The request could not be sent");

    ReplyReader reader(options_.maxReplyBytes);
    std::string chunk(kReadSize, '\0');
    for (;;) {
        auto got = co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::eof) co_return reader.finish(true);
        if (error) throw failed(error, "The connection was lost");
        if (reader.feed(std::string_view(chunk.data(), got))) co_return reader.finish(false);
    }
}

asio::awaitable<void> StdioBridge::launchOnce() {
    if (!launch_) {
        // One start at a time, on a thread of its own: the probes block, and other lines go on.
        auto launch = std::make_shared<Launch>(runtime_);
        launch_ = launch;
        if (launcher_.joinable()) launcher_.join();  // the last start is over: it posted its end
        launcher_ = std::thread([this, launch] {
            std::exception_ptr error;
            try {
                launchApp();
            } catch (...) {
                error = std::current_exception();
            }
            asio::post(runtime_, [this, launch, error] {
                launch->finished = true;
                launch->error = error;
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

void StdioBridge::launchApp() {
    auto probed = [this] {
        try {
            return probe(targetOf(options_.endpoint()), options_.probeTimeout);
        } catch (const std::exception&) {
            return false;
        }
    };
    if (SingleInstance::isHeld(options_.instanceLock())) {
        // Running: another start would only show its panel. It may still be starting up.
        for (int attempt = 0; attempt < options_.runningProbes; ++attempt) {
            options_.pause(options_.probeInterval);
            if (probed()) return;
        }
        throw std::runtime_error(kRunningButSilent);
    }
    const auto environment = options_.launchEnvironment();
    const auto log = options_.launchLog();
    const auto started = launchDetached(options_.executable, environment, log);
    for (int attempt = 0; attempt < options_.probes; ++attempt) {
        options_.pause(options_.probeInterval);
        if (probed()) return;
        // Ended without answering: say why now rather than after every probe. One that found
        // another instance starting ends too, and that one is waited for.
        if (started.hasEnded() && !SingleInstance::isHeld(options_.instanceLock()))
            throw std::runtime_error(launchEndedText(environment, log));
    }
    throw std::runtime_error("Cannot connect (the application did not answer after it was started)");
}

std::optional<boost::json::value> StdioBridge::requestID(std::string_view line) {
    auto object = objectOf(line);
    if (!object) return std::nullopt;
    auto found = object->find("id");
    if (found == object->end()) return std::nullopt;
    return found->value();
}

std::optional<std::string> StdioBridge::clientName(std::string_view line) {
    auto object = objectOf(line);
    if (!object) return std::nullopt;
    return clientNameIn(*object);
}

std::optional<std::string> StdioBridge::negotiatedVersion(std::string_view body) {
    // Most replies are not parsed at all.
    if (body.find("\"protocolVersion\"") == std::string_view::npos) return std::nullopt;
    auto object = objectOf(body);
    auto* result = object ? memberObject(*object, "result") : nullptr;
    if (!result) return std::nullopt;
    return memberString(*result, "protocolVersion");
}

std::string StdioBridge::percentEncodedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = static_cast<int32_t>(name.size());
    int32_t offset = 0;
    while (offset < length) {
        int32_t start = offset;
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        auto character = name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
        if (c >= 0 && isLetterMarkOrNumber(c)) out += character;
        else appendEscaped(out, character);
    }
    return out;
}

std::string StdioBridge::singleLine(std::string body) {
    if (body.find('\n') == std::string::npos) return body;
    try {
        platform::json::parse(body);
    } catch (const std::exception&) {
        return body;
    }
    // Valid JSON holds white space only between tokens and escapes every control character in
    // strings, so dropping the blanks outside strings joins the lines and changes nothing else.
    std::string out;
    out.reserve(body.size());
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (!inString) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            if (c == '"') inString = true;
            out += c;
        } else if (c == '\\') {
            char escaped = body[++i];
            if (escaped != '/') out += c;
            out += escaped;
        } else {
            if (c == '"') inString = false;
            out += c;
        }
    }
    return out;
}

void StdioBridge::emit(std::string_view body) {
    auto line = singleLine(std::string(body));
    line += '\n';
    write(line);
}

void StdioBridge::emitError(const boost::json::value& id, std::int64_t code, const std::string& message) {
    boost::json::object error;
    error["code"] = code;
    error["message"] = message;
    boost::json::object reply;
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["error"] = std::move(error);
    std::string text;
    try {
        text = platform::json::write(reply);
    } catch (const std::exception&) {
        return;
    }
    emit(text);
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
