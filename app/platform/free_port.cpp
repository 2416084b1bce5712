#include "platform/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace inkwarden {

namespace {

/// Below this, the ports of services that are only stopped now (databases, web servers) crowd.
constexpr std::uint16_t kLowestChosen = 10000;
constexpr std::uint16_t kLowestUnprivileged = 1024;
/// Where the system's range cannot be read: Linux's default start.
constexpr std::uint16_t kEphemeralStart = 32768;
constexpr int kTries = 64;

bool bindsOnLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

std::uint16_t ephemeralStart() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    long low = 0;
    if (!(range >> low) || low < 1 || low > 65535) return kEphemeralStart;
    return static_cast<std::uint16_t>(low);
}

}  // namespace

std::uint16_t freeLoopbackPortIn(std::uint16_t first, std::uint16_t last) noexcept {
    if (first == 0 || first > last) return 0;
    const std::uint32_t count = std::uint32_t{last} - first + 1;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::uint32_t draw = 0;
        if (::getrandom(&draw, sizeof draw, 0) != sizeof draw) draw = static_cast<std::uint32_t>(attempt) * 7919u;
        const auto port = static_cast<std::uint16_t>(first + draw % count);
        if (bindsOnLoopback(port)) return port;
    }
    return 0;
}

std::uint16_t freeLoopbackPort() noexcept {
    try {
        const auto start = ephemeralStart();
        if (start <= kLowestUnprivileged + 1) return 0;
        const auto last = static_cast<std::uint16_t>(start - 1);
        // Where the range starts low, below it all that is not privileged.
        const auto first = last > kLowestChosen + 1000 ? kLowestChosen : kLowestUnprivileged;
        return freeLoopbackPortIn(first, last);
    } catch (...) {
        return 0;
    }
}

}  // namespace inkwarden
