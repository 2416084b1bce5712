#include "platform/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

namespace inkwarden {
namespace {

/// A listener on the loopback port, or none (fd -1) when it is taken.
struct Listener {
    explicit Listener(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    int fd = -1;
};

long ephemeralStart() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    long low = 32768;
    range >> low;
    return low;
}

// Any outgoing connection may take a port of the ephemeral range while the application is not
// running; a privileged one it could not listen on.
TEST(FreePortTest, ThePortChosenIsBelowTheEphemeralRangeUnprivilegedAndFree) {
    const auto low = ephemeralStart();
    for (int i = 0; i < 20; ++i) {
        const auto port = freeLoopbackPort();
        ASSERT_NE(port, 0);
        EXPECT_GE(port, 1024);
        EXPECT_LT(port, low);
        Listener listener(port);
        EXPECT_GE(listener.fd, 0) << "port " << port << " was not free";
    }
}

TEST(FreePortTest, OnlyAPortThatBindsIsChosen) {
    // Four ports in a row that are free now, all held.
    std::vector<std::unique_ptr<Listener>> held;
    std::uint16_t first = 0;
    for (int attempt = 0; attempt < 50 && held.size() < 4; ++attempt) {
        held.clear();
        first = freeLoopbackPort();
        ASSERT_NE(first, 0);
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<Listener>(static_cast<std::uint16_t>(first + i)));
            if (held.back()->fd < 0) {
                held.pop_back();
                break;
            }
        }
    }
    ASSERT_EQ(held.size(), 4u);
    const auto last = static_cast<std::uint16_t>(first + 3);
    EXPECT_EQ(freeLoopbackPortIn(first, last), 0) << "a held port was chosen";
    held[2].reset();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(freeLoopbackPortIn(first, last), first + 2);
}

}  // namespace
}  // namespace inkwarden
