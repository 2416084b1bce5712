#include "host/connection_io.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "host/host_response_text.hpp"
#include "host/socket_deadline.hpp"
#include "platform/call_abandonment.hpp"

namespace inkwarden {

namespace asio = boost::asio;
using Socket = Connection::Socket;

namespace {

bool wouldBlock() noexcept { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace

ConnectionIO::ConnectionIO(asio::any_io_executor runtime, Options options, std::function<void(Connection&)> releaseSlot)
    : runtime_(std::move(runtime)),
      options_(std::move(options)),
      policy_(options_.drain),
      releaseSlot_(std::move(releaseSlot)),
      readBuffer_(std::make_unique<char[]>(options_.readSize)) {}

void ConnectionIO::adopt(Connection& connection) const {
    if (connection.socket) return;
    auto socket = std::make_shared<Socket>(runtime_);
    boost::system::error_code error;
    socket->assign(asio::ip::tcp::v4(), connection.descriptor.get(), error);
    if (error) throw boost::system::system_error(error);
    connection.descriptor.release();
    connection.socket = std::move(socket);
}

std::optional<std::size_t> ConnectionIO::sendAvailable(int fd, std::string_view head, std::string_view body,
                                                      std::size_t offset, bool more) const {
    const auto total = head.size() + body.size();
    while (offset < total) {
        std::array<iovec, 2> parts{};
        std::size_t count = 0;
        if (offset < head.size()) parts[count++] = {const_cast<char*>(head.data() + offset), head.size() - offset};
        const auto bodyOffset = offset > head.size() ? offset - head.size() : 0;
        if (bodyOffset < body.size())
            parts[count++] = {const_cast<char*>(body.data() + bodyOffset), body.size() - bodyOffset};
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = count;
        // No SIGPIPE from a peer that has gone. MSG_MORE holds a short last piece back until the
        // close that follows the answer, which sends it in one segment with the end of the stream.
        const auto sent = options_.calls.sendmsg(fd, &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (wouldBlock()) return offset;
            return std::nullopt;
        }
        offset += static_cast<std::size_t>(sent);
    }
    return offset;
}

bool ConnectionIO::drop(const SocketCalls& calls, int fd, std::span<char> buffer, std::size_t bound) {
    for (std::size_t dropped = 0; dropped < bound;) {
        const auto got = calls.recv(fd, buffer.data(), buffer.size(), 0);
        if (got > 0) {
            dropped += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && wouldBlock();
    }
    return true;
}

bool ConnectionIO::dropWhatWasSent(const SocketCalls& calls, int fd) {
    std::array<char, 4096> scratch;
    return drop(calls, fd, scratch, 64 * scratch.size());
}

void ConnectionIO::watchForHangUp(Connection& connection, std::shared_ptr<CallAbandonment> call) const {
    // Gone already: the wait ends before it begins.
    if (!dropWhatWasSent(connection.fd())) {
        call->abandon();
        return;
    }
    try {
        adopt(connection);
    } catch (const boost::system::system_error&) {
        return;  // not watched: the call runs to its end
    }
    watch(options_.calls, connection.socket, std::move(call));
}

void ConnectionIO::watch(SocketCalls calls, std::shared_ptr<Socket> socket, std::shared_ptr<CallAbandonment> call) {
    socket->async_wait(Socket::wait_read, [calls, socket, call](boost::system::error_code error) {
        if (error || call->isSettled() || !socket->is_open()) return;
        if (!dropWhatWasSent(calls, socket->native_handle())) {
            call->abandon();
            return;
        }
        watch(calls, std::move(socket), std::move(call));
    });
}

asio::awaitable<bool> ConnectionIO::write(Connection& connection, const mcp::HTTPResponse& response,
                                          std::shared_ptr<CallAbandonment> call) {
    if (response.kind() == mcp::HTTPResponse::Kind::stream && response.eventStream())
        co_return co_await writeStream(connection, response, std::move(call));
    // Written even to a client that left: one that only shut its sending side still reads.
    const auto head = responseHead(response, options_.launchID);
    const auto& bodyData = response.bodyData();
    const std::string_view body = bodyData ? std::string_view(*bodyData) : std::string_view();
    auto written = sendAvailable(connection.fd(), head, body, 0);
    if (!written) co_return false;
    if (*written == head.size() + body.size()) co_return true;
    adopt(connection);
    co_return co_await writeRest(connection.socket, head, body, *written);
}

asio::awaitable<bool> ConnectionIO::writeStream(Connection& connection, const mcp::HTTPResponse& response,
                                                std::shared_ptr<CallAbandonment> call) {
    const auto events = *response.eventStream();
    // A client that leaves (or cannot be written to) abandons the call, and nothing more of its
    // stream piles up.
    CallAbandonment::Listening leaving(call, [events] { events.cancel(); });
    adopt(connection);
    std::string pending = responseHead(response, options_.launchID);
    for (;;) {
        // Each event goes out as it comes: the client waits for it.
        const auto sent = sendAvailable(connection.fd(), pending, {}, 0, false);
        bool written = sent.has_value();
        if (written) written = co_await writeRest(connection.socket, pending, {}, *sent, false);
        if (!written) {
            call->abandon();
            co_return false;
        }
        auto next = co_await events.next();
        if (!next) break;
        pending = std::move(*next);
    }
    co_return !call->isAbandoned() && connection.socket->is_open();
}

asio::awaitable<bool> ConnectionIO::writeRest(std::shared_ptr<Socket> socket, std::string_view head,
                                              std::string_view body, std::size_t written, bool more) {
    if (written == head.size() + body.size()) co_return socket->is_open();
    {
        // One limit for the whole rest of the answer, as for a reader that never takes it.
        SocketDeadline idle(runtime_, options_.idleTimeout, socket);
        while (written < head.size() + body.size()) {
            boost::system::error_code error;
            co_await socket->async_wait(Socket::wait_write, asio::redirect_error(asio::use_awaitable, error));
            if (error) break;
            auto sent = sendAvailable(socket->native_handle(), head, body, written, more);
            if (!sent) break;
            written = *sent;
        }
    }
    co_return written == head.size() + body.size() && socket->is_open();
}

bool ConnectionIO::dropTurn(int fd) {
    return drop(options_.calls, fd, {readBuffer_.get(), options_.readSize}, policy_.turnBytes());
}

std::optional<Connection::Clock::time_point> ConnectionIO::beginDrain(Connection& connection) {
    // Closing with unread bytes, or as more arrive, would send a reset, and a reset may destroy
    // the answer before the client has read it. A client that has sent nothing more is closed at
    // once; for the others the end of the answer goes out first, and the connection closes once
    // the client has closed its side or the drain time is over, holding no slot meanwhile.
    char probe;
    if (options_.calls.recv(connection.fd(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) <= 0 ||
        options_.calls.shutdown(connection.fd(), SHUT_WR) != 0)
        return std::nullopt;
    releaseSlot_(connection);
    if (policy_.makesRoom(draining_.size())) closeDraining(*draining_.oldest());
    const auto began = Connection::Clock::now();
    // Most clients have closed by the end of the first turn; the others are waited for.
    if (!dropTurn(connection.fd())) return std::nullopt;
    return began;
}

asio::awaitable<void> ConnectionIO::drain(Connection& connection, Connection::Clock::time_point began) {
    adopt(connection);
    draining_.push(connection);
    {
        SocketDeadline limit(runtime_, policy_.ends(began), connection.socket);
        for (;;) {
            boost::system::error_code error;
            co_await connection.socket->async_wait(Socket::wait_read, asio::redirect_error(asio::use_awaitable, error));
            if (error || !connection.socket->is_open() || !dropTurn(connection.fd())) break;
        }
    }
    draining_.remove(connection);
}

bool ConnectionIO::closeOldestDraining() {
    auto* oldest = draining_.oldest();
    if (!oldest) return false;
    closeDraining(*oldest);
    return true;
}

void ConnectionIO::closeDraining(Connection& connection) {
    draining_.remove(connection);
    connection.dropped = true;
    // What it sent is read first: closing over unread bytes would reset the answer away.
    dropWhatWasSent(connection.fd());
    if (connection.socket) {
        boost::system::error_code ignored;
        connection.socket->close(ignored);
    }
}

}  // namespace inkwarden
