/*
 * Serves HTTP/1.1 on a loopback port by reading each request with Beast, converting it to an
 * mcp::HTTPRequest, awaiting the handler and writing the mcp::HTTPResponse back, either as one
 * body or as a chunked stream of events. The constructor binds and listens, and start spawns the
 * accept loop, which spawns one serve coroutine per connection and keeps every task in tasks_ so
 * that stop can cancel them. Each serve coroutine lists its socket in the shared sockets_ for
 * dropConnections and counts itself in openConnections_ until it ends. stopped_ is checked after
 * awaits, so a stop ends each loop at its next step.
 */
#include "support/conformance_http_listener.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace testing_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Errors come back as tuple elements instead of exceptions, so every await below tests its error
// code itself.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// Only the part of the target before '?' becomes the path: "/mcp?x=1" gives "/mcp". A header name
// sent twice keeps the value assigned last, and an empty body leaves the request's body unset.
mcp::HTTPRequest toHTTPRequest(const http::request<http::string_body>& message) {
    mcp::HTTPRequest request;
    request.method = std::string(message.method_string());
    for (const auto& field : message) request.headers[std::string(field.name_string())] = std::string(field.value());
    if (!message.body().empty()) request.body = message.body();
    auto target = std::string_view(message.target());
    request.path = std::string(target.substr(0, target.find('?')));
    return request;
}

template <class Message>
void setHeaders(Message& message, const mcp::HTTPResponse& response) {
    for (const auto& [name, value] : response.headers()) message.set(name, value);
}

}  // namespace

ConformanceHTTPListener::ConformanceHTTPListener(asio::any_io_executor executor, Handler handler)
    : executor_(executor), handler_(std::move(handler)), acceptor_(executor) {
    // Port 0 lets the system choose a free port, which port() reads back from the bound endpoint.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
}

unsigned short ConformanceHTTPListener::port() const {
    return acceptor_.local_endpoint().port();
}

void ConformanceHTTPListener::start() {
    tasks_.push_back(platform::spawnDetached(executor_, acceptLoop()));
}

void ConformanceHTTPListener::stop() {
    stopped_ = true;
    boost::system::error_code ignored;
    // Closing the acceptor makes a pending accept complete with an error, which ends acceptLoop.
    acceptor_.close(ignored);
    for (auto& task : tasks_) task.cancel();
}

void ConformanceHTTPListener::dropConnections() {
    boost::system::error_code ignored;
    // Each connection's coroutine meets the closed socket at its next read or write and ends.
    for (auto* socket : *sockets_) socket->close(ignored);
}

asio::awaitable<void> ConformanceHTTPListener::acceptLoop() {
    while (!stopped_) {
        auto [error, socket] = co_await acceptor_.async_accept(tuple);
        // An accept can still complete after stop; testing stopped_ drops such a socket.
        if (error || stopped_) co_return;
        // Finished connections are forgotten as new ones come.
        tasks_.remove_if([](const platform::Task<void>& task) { return task.isFinished(); });
        tasks_.push_back(platform::spawnDetached(executor_, serve(std::move(socket))));
    }
}

asio::awaitable<void> ConformanceHTTPListener::serve(tcp::socket socket) {
    // Counted until the coroutine ends, however it ends.
    struct Open {
        std::size_t& count;
        explicit Open(std::size_t& count) : count(count) { ++count; }
        ~Open() { --count; }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;
    } open(openConnections_);
    // An event stream leaves in several small writes (head, each event, the last chunk). With
    // Nagle's algorithm each would wait for the client's delayed acknowledgement of the one
    // before, some 40 ms on a connection the client keeps for its next request.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    // Known while it is served, so that dropConnections finds it.
    struct Listed {
        // Holding the shared list keeps it valid for the erase in the destructor even after the
        // listener is gone.
        std::shared_ptr<std::list<tcp::socket*>> sockets;
        std::list<tcp::socket*>::iterator at;
        ~Listed() { sockets->erase(at); }
    } listed{sockets_, sockets_->insert(sockets_->end(), &stream.socket())};
    beast::flat_buffer buffer;
    while (!stopped_) {
        http::request<http::string_body> message;
        auto [readError, read] = co_await http::async_read(stream, buffer, message, tuple);
        if (readError) break;
        const bool keepAlive = message.keep_alive();
        auto response = co_await handler_(toHTTPRequest(message));
        // A stop may have come while the handler ran; the response is then not written.
        if (stopped_) break;

        if (const auto& events = response.eventStream()) {
            // 11 is Beast's encoding of HTTP/1.1.
            http::response<http::empty_body> head{static_cast<http::status>(response.statusCode()), 11};
            setHeaders(head, response);
            head.keep_alive(keepAlive);
            // No Content-Length is sent: each event becomes one chunk, and a last chunk closes the
            // body.
            head.chunked(true);
            http::response_serializer<http::empty_body> serializer{head};
            auto [headError, headSize] = co_await http::async_write_header(stream, serializer, tuple);
            if (headError) {
                events->cancel();
                break;
            }
            bool written = true;
            for (;;) {
                auto event = co_await events->next();
                // An empty event ends the stream and leads to the last chunk.
                if (!event) break;
                auto [chunkError, chunkSize] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(*event)), tuple);
                if (chunkError) {
                    // The client went away: the events stay stored for a resumption.
                    events->cancel();
                    written = false;
                    break;
                }
            }
            // After a failed write or a stop, the last chunk is not sent and the connection is
            // left.
            if (!written || stopped_) break;
            auto [lastError, lastSize] = co_await asio::async_write(stream, http::make_chunk_last(), tuple);
            if (lastError) break;
        } else {
            http::response<http::string_body> whole{static_cast<http::status>(response.statusCode()), 11};
            setHeaders(whole, response);
            if (response.bodyData()) whole.body() = *response.bodyData();
            whole.keep_alive(keepAlive);
            // Sets Content-Length from the body so the connection can carry the next request.
            whole.prepare_payload();
            auto [writeError, writeSize] = co_await http::async_write(stream, whole, tuple);
            if (writeError) break;
        }
        // A request that did not ask to keep the connection ends it after one response.
        if (!keepAlive) break;
    }
    // Errors are ignored because dropConnections may already have closed the socket.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace testing_support
