/*
 * Tells whether something answering HTTP listens at an endpoint. It connects a non-blocking TCP
 * socket, sends an empty POST and checks that the reply begins with "HTTP/". Each wait goes
 * through `poll` with the same timeout.
 */
#include "relay/endpoint_probe.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/file_access.hpp"

namespace inkwarden {
namespace {

/// Waits up to `timeout` for `fd` to become ready for `events`.
bool await(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd watch{fd, events, 0};
    for (;;) {
        auto result = ::poll(&watch, 1, static_cast<int>(timeout.count()));
        // An interrupted poll starts again with the full timeout.
        if (result < 0 && errno == EINTR) continue;
        return result > 0;
    }
}

}  // namespace

bool probeEndpoint(const RelayEndpoint& endpoint, std::chrono::milliseconds timeout) {
    Descriptor socket(::socket(endpoint.address.is_v4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return false;
    boost::asio::ip::tcp::endpoint address(endpoint.address, endpoint.port);
    if (::connect(socket.get(), address.data(), static_cast<socklen_t>(address.size())) != 0) {
        // A non-blocking connect reports EINPROGRESS; the socket turns writable once the attempt
        // ends, and SO_ERROR then tells whether it succeeded.
        if (errno != EINPROGRESS || !await(socket.get(), POLLOUT, timeout)) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    }
    const auto request = "POST " + endpoint.path + " HTTP/1.1\r\nHost: " + endpoint.host +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL makes a closed connection an error return rather than SIGPIPE; a partial send
    // also counts as failure.
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return false;
    std::string answer;
    char buffer[64];
    // Five bytes are enough to compare with "HTTP/". Each read waits up to the timeout, so the
    // whole probe can take longer than it.
    while (answer.size() < 5 && await(socket.get(), POLLIN, timeout)) {
        auto got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        // Zero means the peer closed the connection before answering.
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer.starts_with("HTTP/");
}

}  // namespace inkwarden
