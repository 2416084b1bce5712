#include "platform/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

namespace inkwarden {

static void PrintTo(const PortSpan& span, std::ostream* out) {
    *out << span.first << "-" << span.last;
}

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

/// The system's range of ephemeral ports, Linux's default where it cannot be read.
PortSpan ephemeralRange() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    long first = 32768;
    long last = 60999;
    range >> first >> last;
    return {static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(last)};
}

// Any outgoing connection may take a port of the ephemeral range while the application is not
// running: it draws below the range, from 10000 while there is room, else above the range; it
// never draws a privileged port. Where neither is left, only the system's own choice remains.
TEST(FreePortTest, WhereThePortIsDrawnFollowsTheEphemeralRange) {
    struct Case {
        const char* name;
        PortSpan range;
        std::vector<PortSpan> spans;
    };
    const Case cases[] = {
        {"the default", {32768, 60999}, {{10000, 32767}, {61000, 65535}}},
        {"a range to the top", {32768, 65535}, {{10000, 32767}}},
        {"a low start: all below it", {5000, 60999}, {{1024, 4999}, {61000, 65535}}},
        {"just room for the step to 10000", {11002, 60999}, {{10000, 11001}, {61000, 65535}}},
        {"just too little room for it", {11001, 60999}, {{1024, 11000}, {61000, 65535}}},
        {"from the first unprivileged port", {1024, 65000}, {{65001, 65535}}},
        {"one port below", {1025, 65535}, {{1024, 1024}}},
        {"one port above", {1024, 65534}, {{65535, 65535}}},
        {"every unprivileged port", {1024, 65535}, {}},
        {"privileged ones too", {1, 65535}, {}},
        {"ending among the privileged", {1, 1000}, {{1024, 65535}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(ownPortSpans(test.range.first, test.range.last), test.spans);
    }
}

TEST(FreePortTest, ThePortChosenIsOutsideTheEphemeralRangeUnprivilegedAndFree) {
    const auto range = ephemeralRange();
    const auto spans = ownPortSpans(range.first, range.last);
    for (int i = 0; i < 20; ++i) {
        const auto port = freeLoopbackPort();
        ASSERT_NE(port, 0);
        EXPECT_GE(port, 1024);
        // Only where no span is left is the system's choice, from the range, taken.
        if (!spans.empty()) {
            EXPECT_TRUE(port < range.first || port > range.last) << port;
        }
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
