/*
 * Runs one HTTP/1.1 request and its response. open takes an idle pooled connection for the URL's
 * origin or builds one (resolve, TCP connect, TLS handshake), writes the request and reads the
 * head, repeating it once on a new connection when allowed; nextChunk then reads the body into
 * fixed-size chunks. Each step rearms the stream's expiry from the step timeout and the overall
 * deadline. Failures go through fail, which closes the connection and keeps the error in failure_
 * for later reads; a fully read response goes through finish, which pools or closes the
 * connection.
 */
#include "platform/http/detail/exchange.hpp"

#include "platform/async/cancellation.hpp"
#include "platform/http/http_error.hpp"
#include "platform/text.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// Each nextChunk read hands the parser a buffer of this size, so one chunk holds at most 16 KiB.
constexpr std::size_t kChunkBytes = 16 * 1024;
// A longer response head makes the header read fail, which errorFor reports as a bad server
// response.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// Hands the error code back in a tuple instead of throwing, so each step can decide between
// retrying and fail.
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

// For these methods prepare_payload runs even with an empty body, so the request carries
// Content-Length: 0.
bool isBodyMethod(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// Methods whose second sending cannot do what the first did not.
bool isSafeToRepeat(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

std::string_view defaultPort(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

/// The endpoint of a URL whose host is an IP address; nothing for a host name, which needs resolving.
std::optional<asio::ip::tcp::endpoint> literalEndpoint(const boost::urls::url& url, std::string_view port) {
    unsigned number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number > 65535) return std::nullopt;
    const auto portNumber = static_cast<unsigned short>(number);
    switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
        return asio::ip::tcp::endpoint(asio::ip::address_v4(url.host_ipv4_address().to_uint()), portNumber);
    case boost::urls::host_type::ipv6:
        return asio::ip::tcp::endpoint(asio::ip::address_v6(url.host_ipv6_address().to_bytes()), portNumber);
    default:
        return std::nullopt;
    }
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// True when the comma-separated list `value` holds `token`.
bool hasToken(std::string_view value, std::string_view token) {
    // Example: value "keep-alive, Close" with token "close": "keep-alive" misses, the second piece
    // trims to "Close" and matches ignoring case. An empty value yields one empty piece and false.
    for (;;) {
        const auto comma = value.find(',');
        if (equalsIgnoringCase(trimmed(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

// The connection ended under the exchange: closed, reset or cut short.
bool isConnectionLost(beast::error_code error) {
    // operation_aborted and timed_out are system-category codes too, so they are excluded first: a
    // cancelled or timed-out step is not a lost connection and is never retried.
    if (error == asio::error::operation_aborted || error == asio::error::timed_out) return false;
    return error == bhttp::error::end_of_stream || error == asio::error::eof ||
           error == asio::ssl::error::stream_truncated || error.category() == asio::error::get_system_category();
}

}  // namespace

Exchange::Exchange(asio::any_io_executor executor, std::shared_ptr<asio::ssl::context> tls,
                   std::weak_ptr<ConnectionPool> pool)
    : executor_(std::move(executor)), tls_(std::move(tls)), pool_(std::move(pool)), resolver_(executor_) {}

// Each step gets the full timeout anew but never runs past the deadline: with a 30 s timeout and a
// deadline 5 s away, the step expires in 5 s.
void Exchange::armTimer() {
    auto expiry = Clock::now() + timeout_;
    if (deadline_) expiry = std::min(expiry, *deadline_);
    connection_->lowest().expires_at(expiry);
}

// Does not mark the exchange finished; the step waiting on the resolver or stream ends with an
// error and goes through fail.
void Exchange::close() {
    resolver_.cancel();
    if (connection_) connection_->close();
}

void Exchange::cancel() {
    // A finished exchange has already pooled or closed its connection, so there is nothing to
    // cancel. Otherwise failure_ makes the next nextChunk throw cancelled.
    if (finished_) return;
    cancelled_ = true;
    finished_ = true;
    failure_ = std::make_exception_ptr(HttpError(HttpError::Kind::cancelled, "The request to " + host_ + " was cancelled"));
    close();
}

void Exchange::fail(boost::system::error_code error, Step step) {
    close();
    finished_ = true;
    // failure_ stays set so any later nextChunk rethrows the same error; checkCancellation runs
    // before the rethrow and may throw in its place.
    failure_ = std::make_exception_ptr(errorFor(error, step));
    checkCancellation();
    std::rethrow_exception(failure_);
}

HttpError Exchange::errorFor(boost::system::error_code error, Step step) const {
    using Kind = HttpError::Kind;
    // Indexed by Step, so the order must follow the enum's.
    static constexpr const char* kSteps[] = {"resolving", "connecting to", "securing the connection to", "talking to"};
    const std::string detail = std::string(kSteps[static_cast<int>(step)]) + " " + host_ + ": " + error.message();
    // Cancellation outranks whatever error the closed stream produced.
    if (cancelled_ || isCancelled()) return HttpError(Kind::cancelled, "The request to " + host_ + " was cancelled", error);
    if (error == beast::error::timeout || error == asio::error::timed_out)
        return HttpError(Kind::timedOut, "The request timed out (" + detail + ")", error);
    switch (step) {
    case Step::resolve: return HttpError(Kind::cannotFindHost, "Cannot find host (" + detail + ")", error);
    case Step::connect: return HttpError(Kind::cannotConnectToHost, "Cannot connect (" + detail + ")", error);
    case Step::handshake:
        return HttpError(Kind::secureConnectionFailed, "Secure connection failed (" + detail + ")", error);
    case Step::exchange: break;
    }
    // Unlike isConnectionLost, partial_message (a message cut short) counts as lost here. A parse
    // error such as a malformed status line falls through to badServerResponse.
    const bool lost = error == bhttp::error::end_of_stream || error == bhttp::error::partial_message ||
                      error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
                      error.category() == asio::error::get_system_category();
    if (lost) return HttpError(Kind::networkConnectionLost, "The network connection was lost (" + detail + ")", error);
    return HttpError(Kind::badServerResponse, "Bad server response (" + detail + ")", error);
}

template <class Operation>
asio::awaitable<beast::error_code> Exchange::onStream(Operation operation) {
    // The connection outlives the operation even if the exchange lets go of it meanwhile.
    auto connection = connection_;
    beast::error_code error;
    // The secure and plain streams are different types, so the generic operation lambda is
    // instantiated for each.
    if (connection->isSecure()) {
        auto result = co_await operation(connection->secure(), connection->buffer());
        error = std::get<0>(result);
    } else {
        auto result = co_await operation(connection->plain(), connection->buffer());
        error = std::get<0>(result);
    }
    // With buffer_body, need_buffer only means the caller's buffer is full, the normal end of a
    // nextChunk read.
    if (error == bhttp::error::need_buffer) error = {};
    co_return error;
}

asio::awaitable<void> Exchange::connect(const Request& request) {
    const auto& url = request.url;
    const std::string port = url.has_port() ? std::string(url.port()) : std::string(defaultPort(url.scheme()));

    asio::ip::tcp::resolver::results_type endpoints;
    // An address needs no resolver, whose first use on an io_context starts a thread of its own.
    if (auto literal = literalEndpoint(url, port)) {
        // The single endpoint stands in as the resolver's result, so the connect below is the same
        // on both paths.
        endpoints = asio::ip::tcp::resolver::results_type::create(*literal, host_, port);
    } else {
        // The resolver has no time limit of its own.
        asio::steady_timer resolveTimer(executor_);
        auto expiry = Clock::now() + timeout_;
        if (deadline_) expiry = std::min(expiry, *deadline_);
        resolveTimer.expires_at(expiry);
        // The flag tells a timer-caused cancel apart from other resolver errors; the handler holds
        // self so the exchange outlives the wait.
        auto resolveTimedOut = std::make_shared<bool>(false);
        resolveTimer.async_wait([self = shared_from_this(), resolveTimedOut](beast::error_code error) {
            if (error) return;
            *resolveTimedOut = true;
            self->resolver_.cancel();
        });
        auto [resolveError, resolved] = co_await resolver_.async_resolve(host_, port, asTuple);
        resolveTimer.cancel();
        // Turned into timeout so errorFor reports timedOut rather than cannotFindHost.
        if (*resolveTimedOut) resolveError = beast::error::timeout;
        if (resolveError) fail(resolveError, Step::resolve);
        endpoints = std::move(resolved);
    }

    connection_ = std::make_shared<Connection>(executor_, ConnectionPool::keyOf(url), url.scheme() == "https", *tls_);
    // A cancel() during resolving had no connection to close, so the flag is checked before
    // connecting.
    if (cancelled_) fail(asio::error::operation_aborted, Step::connect);
    armTimer();
    auto [connectError, endpoint] = co_await connection_->lowest().async_connect(endpoints, asTuple);
    if (connectError) fail(connectError, Step::connect);

    if (!connection_->isSecure()) co_return;
    auto& secure = connection_->secure();
    const bool isAddress = url.host_type() == boost::urls::host_type::ipv4 ||
                           url.host_type() == boost::urls::host_type::ipv6;
    // SNI is sent only for host names, never for IP literals; failing to set it fails the
    // handshake step with the OpenSSL error.
    if (!isAddress && !SSL_set_tlsext_host_name(secure.native_handle(), host_.c_str())) {
        fail(boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()),
             Step::handshake);
    }
    // Peer and host-name checks are set for every handshake, whatever the context holds.
    secure.set_verify_mode(asio::ssl::verify_peer);
    secure.set_verify_callback(asio::ssl::host_name_verification(host_));
    armTimer();
    auto [handshakeError] = co_await secure.async_handshake(asio::ssl::stream_base::client, asTuple);
    if (handshakeError) fail(handshakeError, Step::handshake);
}

asio::awaitable<beast::error_code> Exchange::writeAndReadHead(const Request& request) {
    bhttp::request<bhttp::string_body> message;
    message.version(11);
    message.method_string(request.method);
    const auto target = request.url.encoded_target();
    // A URL with no path or query gets "/".
    message.target(target.empty() ? "/" : std::string_view(target));
    for (const auto& [name, value] : request.headers) message.insert(name, value);
    if (!request.headers.contains("Host")) message.set(bhttp::field::host, std::string_view(request.url.encoded_host_and_port()));
    message.body() = request.body;
    if (!request.body.empty() || isBodyMethod(request.method)) message.prepare_payload();

    // A failed write leaves no parser behind, so mayRetry sees that no answer began.
    parser_.reset();
    armTimer();
    auto error = co_await onStream(
        [&message](auto& stream, auto&) { return bhttp::async_write(stream, message, asTuple); });
    if (error) co_return error;

    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The parser sets no body limit; any cap is left to whoever reads the chunks.
    parser_->body_limit(boost::none);
    // A HEAD response may announce a length but has no body; skip keeps the parser from waiting
    // for one.
    if (request.method == "HEAD") parser_->skip(true);
    armTimer();
    error = co_await onStream(
        [this](auto& stream, auto& buffer) { return bhttp::async_read_header(stream, buffer, *parser_, asTuple); });
    co_return error;
}

bool Exchange::mayRetry(const Request& request, beast::error_code error) const {
    if (!reused_ || cancelled_ || isCancelled() || !isSafeToRepeat(request.method)) return false;
    // Bytes already parsed or waiting in the read buffer mean the server began answering and may
    // have acted on the request.
    const bool answerStarted = (parser_ && parser_->got_some()) || connection_->buffer().size() != 0;
    return !answerStarted && isConnectionLost(error);
}

void Exchange::finish() {
    if (cancelled_) return;  // cancel() closed the connection
    finished_ = true;
    // Moving the connection out means a later close() can no longer reach a pooled connection.
    auto connection = std::move(connection_);
    auto pool = pool_.lock();
    // A body that ends with the connection leaves nothing to reuse; HTTP/1.0 peers are not trusted
    // to keep a connection open, whatever they say.
    const bool reusable = pool && requestAllowsReuse_ && parser_->get().version() == 11 && parser_->keep_alive() &&
                          !parser_->need_eof() && connection->buffer().size() == 0;
    if (!reusable) {
        connection->close();
        return;
    }
    // Clears this exchange's expiry so the idle connection isn't closed by a timer meant for its
    // last read.
    connection->lowest().expires_never();
    pool->put(std::move(connection));
}

asio::awaitable<Response> Exchange::open(const Request& request) {
    // Keeps the exchange alive across suspensions even if its owner lets go of it.
    auto self = shared_from_this();
    host_ = std::string(request.url.host_address());
    timeout_ = request.timeout;
    deadline_ = request.deadline;
    // Example: "Connection: keep-alive, close" keeps the connection out of the pool afterwards.
    requestAllowsReuse_ = !hasToken(request.headers.get("Connection").value_or(""), "close");
    checkCancellation();
    // While open runs, a task cancellation closes the resolver and connection, so the pending step
    // ends with an error that goes through fail.
    CancellationHandler onCancel([self] { self->close(); });

    // With the pool gone, the exchange simply connects anew.
    if (auto pool = pool_.lock()) connection_ = pool->take(ConnectionPool::keyOf(request.url));
    reused_ = connection_ != nullptr;
    if (!reused_) co_await connect(request);
    auto error = co_await writeAndReadHead(request);
    if (error && mayRetry(request, error)) {
        // The server closed the idle connection as the request went out. It may have read the
        // request and acted on it before closing, so only a request that is safe to repeat goes
        // out again, once, on a new connection; any other reports the failure. The pool already
        // turned away idle connections seen closed before the write.
        connection_->close();
        connection_.reset();
        reused_ = false;
        co_await connect(request);
        error = co_await writeAndReadHead(request);
    }
    if (error) fail(error, Step::exchange);

    Response response;
    const auto& head = parser_->get();
    response.status = static_cast<int>(head.result_int());
    response.reason = std::string(head.reason());
    // add joins repeated response fields into one value separated by ", ".
    for (const auto& field : head) response.headers.add(field.name_string(), field.value());
    response.url = request.url;
    // A response with nothing left to read, such as one to HEAD or with Content-Length: 0, hands
    // its connection back at once.
    if (parser_->is_done()) finish();
    co_return response;
}

asio::awaitable<std::optional<std::string>> Exchange::nextChunk() {
    auto self = shared_from_this();
    // Loops because a read may consume only framing, such as a chunk-size line, and yield no body
    // bytes.
    for (;;) {
        // cancel() sets both failure_ and finished_; checking failure_ first makes a cancelled
        // body throw instead of looking complete.
        if (failure_) std::rethrow_exception(failure_);
        if (finished_) co_return std::nullopt;
        checkCancellation();
        std::string chunk(kChunkBytes, '\0');
        auto& body = parser_->get().body();
        // The parser writes body bytes straight into chunk, and body.size counts down the space
        // left.
        body.data = chunk.data();
        body.size = chunk.size();
        armTimer();
        CancellationHandler onCancel([self] { self->close(); });
        auto error = co_await onStream(
            [this](auto& stream, auto& buffer) { return bhttp::async_read_some(stream, buffer, *parser_, asTuple); });
        if (error) fail(error, Step::exchange);
        // Example: 3,000 bytes read leave body.size at 13,384, so the chunk is cut to 16,384 −
        // 13,384 = 3,000.
        chunk.resize(chunk.size() - parser_->get().body().size);
        if (parser_->is_done()) finish();
        if (!chunk.empty()) co_return chunk;
    }
}

}  // namespace platform::http::detail
