// An MCP server over Streamable HTTP, with sessions: `http_server [port]` serves the tools of
// example_tools.cpp at http://127.0.0.1:<port>/mcp (port 8080 by default) until it is killed.
//
// The library's HTTP server transport owns no socket: it takes a request as a plain value and
// gives back the response to write. This program is the socket's side, a small HTTP/1.1 listener
// on Boost.Beast. Each session is one transport and one server engine, made like a model server
// that holds the tools; the transport keeps every event it sends, so a client whose event stream
// broke resumes it with "Last-Event-ID".
#include "example_tools.hpp"
#include "mcp/base/transports/http_server/http_header_name.hpp"
#include "mcp/base/transports/http_server/stateful_http_server_transport.hpp"
#include "mcp/server/server.hpp"
#include "platform/async/task.hpp"
#include "platform/describe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// Errors come back as values instead of exceptions: a client that leaves is no error here.
constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

// The sessions being served, by their "MCP-Session-Id", and the model their servers are made
// like: the tools are registered on it once, and it never starts. Touched only from the one
// thread. A session lasts until its client ends it: a real server would also end those left idle.
struct Sessions {
    std::shared_ptr<mcp::Server> model;
    std::map<std::string, std::shared_ptr<mcp::Server>> open;
};

// Hands one request to its session's transport; a request without a session id may open one
// ("initialize"), for which a new transport and server are made.
asio::awaitable<mcp::HTTPResponse> answer(std::shared_ptr<Sessions> sessions, mcp::HTTPRequest request) {
    if (auto id = request.header(mcp::HTTPHeaderName::sessionID)) {
        auto found = sessions->open.find(*id);
        if (found == sessions->open.end()) {
            co_return mcp::HTTPResponse::error(404, mcp::MCPError::invalidRequest("Unknown session"));
        }
        auto server = found->second;
        auto transport = std::static_pointer_cast<mcp::StatefulHTTPServerTransport>(server->connection());
        auto response = co_await transport->handleRequest(std::move(request));
        if (transport->isTerminated()) {  // the client ended the session (DELETE)
            sessions->open.erase(*id);
            co_await server->stop();
        }
        co_return response;
    }
    // 1000 ms: how long a client whose event stream broke waits before it resumes.
    auto transport = std::make_shared<mcp::StatefulHTTPServerTransport>(nullptr, nullptr, 1000);
    auto server = mcp::Server::createLike(*sessions->model);
    co_await server->start(transport);
    auto response = co_await transport->handleRequest(std::move(request));
    if (transport->sessionID()) {
        sessions->open.emplace(*transport->sessionID(), server);
    } else {
        co_await server->stop();  // refused: no session was opened
    }
    co_return response;
}

mcp::HTTPRequest toRequest(const http::request<http::string_body>& message) {
    mcp::HTTPRequest request;
    request.method = std::string(message.method_string());
    for (const auto& field : message) request.headers[std::string(field.name_string())] = std::string(field.value());
    if (!message.body().empty()) request.body = message.body();
    auto target = std::string_view(message.target());
    request.path = std::string(target.substr(0, target.find('?')));
    return request;
}

// Writes an event stream as a chunked response, each event as the transport hands it over.
// Returns false when the client has gone; the transport keeps the events for its resumption.
asio::awaitable<bool> writeStream(boost::beast::tcp_stream& stream, const mcp::HTTPResponse& response, bool keepAlive) {
    auto events = *response.eventStream();
    http::response<http::empty_body> head{static_cast<http::status>(response.statusCode()), 11};
    for (const auto& [name, value] : response.headers()) head.set(name, value);
    head.keep_alive(keepAlive);
    head.chunked(true);
    http::response_serializer<http::empty_body> serializer{head};
    auto [headError, headSize] = co_await http::async_write_header(stream, serializer, noThrow);
    while (!headError) {
        auto event = co_await events.next();
        if (!event) {
            auto [lastError, lastSize] = co_await asio::async_write(stream, http::make_chunk_last(), noThrow);
            co_return !lastError;
        }
        auto [chunkError, chunkSize] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(*event)), noThrow);
        headError = chunkError;
    }
    events.cancel();
    co_return false;
}

asio::awaitable<bool> writeWhole(boost::beast::tcp_stream& stream, const mcp::HTTPResponse& response, bool keepAlive) {
    http::response<http::string_body> message{static_cast<http::status>(response.statusCode()), 11};
    for (const auto& [name, value] : response.headers()) message.set(name, value);
    if (response.bodyData()) message.body() = *response.bodyData();
    message.keep_alive(keepAlive);
    message.prepare_payload();
    auto [error, size] = co_await http::async_write(stream, message, noThrow);
    co_return !error;
}

// Serves one connection, request after request, until either side closes it.
asio::awaitable<void> serve(std::shared_ptr<Sessions> sessions, tcp::socket socket) {
    boost::beast::tcp_stream stream(std::move(socket));
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> message;
        auto [readError, size] = co_await http::async_read(stream, buffer, message, noThrow);
        if (readError) co_return;
        const bool keepAlive = message.keep_alive();
        auto response = co_await answer(sessions, toRequest(message));
        bool written = false;
        if (response.eventStream()) {
            written = co_await writeStream(stream, response, keepAlive);
        } else {
            written = co_await writeWhole(stream, response, keepAlive);
        }
        if (!written || !keepAlive) co_return;
    }
}

asio::awaitable<void> listen(unsigned short port) {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::cout << "listening on http://127.0.0.1:" << acceptor.local_endpoint().port() << "/mcp" << std::endl;
    auto sessions = std::make_shared<Sessions>();
    sessions->model = mcp::Server::create("example-http-server", "1.0.0");
    examples::addTools(*sessions->model);
    for (;;) {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        // Replies go out whole at once: with Nagle's algorithm on, the end of each one would wait
        // for the client's delayed acknowledgement, some 40 ms per keep-alive request.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // Each connection is a task of its own, so a long event stream holds up no one else.
        platform::spawnDetached(executor, serve(sessions, std::move(socket)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : 8080);
    asio::io_context io;
    auto listening = platform::spawn(io.get_executor(), listen(port));
    io.run();
    try {
        listening.get();
    } catch (...) {
        std::cerr << "example-http-server: " << platform::describe(std::current_exception()) << "\n";
        return 1;
    }
    return 0;
}
