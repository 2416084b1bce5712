#include "platform/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace inkwarden {

namespace {

/// Below this, the ports of services that are only stopped now (databases, web servers) crowd.
constexpr std::uint16_t kLowestChosen = 10000;
constexpr std::uint16_t kLowestUnprivileged = 1024;
/// Where the system's range cannot be read: Linux's default.
constexpr PortSpan kEphemeralDefault{32768, 60999};
constexpr int kTries = 64;

/// Binds a loopback socket to `port` (0: one the system picks); the port it got, 0 when none.
std::uint16_t bindOnLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    std::uint16_t bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        bound = ntohs(address.sin_port);
    ::close(fd);
    return bound;
}

PortSpan ephemeralRange() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    long first = 0;
    long last = 0;
    if (!(range >> first >> last) || first < 1 || first > last || last > 65535) return kEphemeralDefault;
    return {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(last)};
}

}  // namespace

std::vector<PortSpan> ownPortSpans(std::uint16_t first, std::uint16_t last) {
    std::vector<PortSpan> spans;
    if (first > kLowestUnprivileged) {
        const auto below = static_cast<std::uint16_t>(first - 1);
        // Where the range starts low, below it all that is not privileged.
        spans.push_back({below > kLowestChosen + 1000 ? kLowestChosen : kLowestUnprivileged, below});
    }
    if (last < 65535) spans.push_back({std::max(static_cast<std::uint16_t>(last + 1), kLowestUnprivileged), 65535});
    return spans;
}

std::uint16_t freeLoopbackPortIn(std::uint16_t first, std::uint16_t last) noexcept {
    if (first == 0 || first > last) return 0;
    const std::uint32_t count = std::uint32_t{last} - first + 1;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::uint32_t draw = 0;
        if (::getrandom(&draw, sizeof draw, 0) != sizeof draw) draw = static_cast<std::uint32_t>(attempt) * 7919u;
        const auto port = static_cast<std::uint16_t>(first + draw % count);
        if (bindOnLoopback(port)) return port;
    }
    return 0;
}

std::uint16_t freeLoopbackPort() noexcept {
    try {
        const auto range = ephemeralRange();
        for (const auto& span : ownPortSpans(range.first, range.last)) {
            if (auto port = freeLoopbackPortIn(span.first, span.last)) return port;
        }
    } catch (...) {
        // What the system gives is still a port.
    }
    return bindOnLoopback(0);
}

}  // namespace inkwarden
