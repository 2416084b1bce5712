// Times single requests of one kind on a loaded local host, each on a new connection, one after
// another: how long a request waits while a flood of another kind goes on. Prints the median and
// the slowest, in milliseconds, and how many got no 200 within the limit.
// Usage: host_probe <port> <token> <requests> <label> <body>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// One request on a new connection; the seconds until the host closed after a 200, or a negative
/// number when it did not within `limit`.
double timeOne(int port, const std::string& request, std::chrono::seconds limit) {
    const auto started = Clock::now();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    std::string answer;
    char buffer[65536];
    while (Clock::now() - started < limit) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            answer.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    if (answer.rfind("HTTP/1.1 200", 0) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: host_probe <port> <token> <requests> <label> <body>\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string token = argv[2];
    const int count = std::atoi(argv[3]);
    const std::string label = argv[4];
    const std::string body = argv[5];
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + token +
                                "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json"
                                "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const auto seconds = timeOne(port, request, std::chrono::seconds(10));
        if (seconds < 0) ++failed;
        else times.push_back(seconds * 1000);
        // Spread over the flood rather than back to back.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(times.begin(), times.end());
    if (times.empty()) {
        std::printf("%s: none of %d answered 200 within 10 s\n", label.c_str(), count);
        return 1;
    }
    std::printf("%s: median %.1f ms, slowest %.1f ms over %zu requests; %d without a 200 within 10 s\n", label.c_str(),
                times[times.size() / 2], times.back(), times.size(), failed);
    return 0;
}
