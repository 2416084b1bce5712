#include "platform/listener_owners.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace inkwarden {
namespace {

TEST(ListenerOwnersTest, ReadsTheOwnersOfListenersThatTakeLoopbackConnections) {
    // Port 47300 is B8C4; addresses as the kernel prints them on this (little-endian) machine.
    const std::string ipv4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:B8C4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1 0\n"
        "   1: 00000000:B8C4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 12 1 0\n"
        "   2: 0100007F:B8C4 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1002        0 13 1 0\n"
        "   3: 0200007F:B8C4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 14 1 0\n"
        "   4: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1004        0 15 1 0\n";
    EXPECT_EQ(listenerOwnersIn(ipv4, 47300, false), (std::vector<uid_t>{1000, 1001}));
    const std::string ipv6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:B8C4 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1005        0 21 1 0\n"
        "   1: 0000000000000000FFFF00000100007F:B8C4 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1006        0 22 1 0\n"
        "   2: 00000000000000000000000001000000:B8C4 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1007        0 23 1 0\n"
        // ::ffff:0.0.0.0 takes IPv4 connections to any address, 127.0.0.1 too; ::ffff:127.0.0.2 does not.
        "   3: 0000000000000000FFFF000000000000:B8C4 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1008        0 24 1 0\n"
        "   4: 0000000000000000FFFF00000200007F:B8C4 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1009        0 25 1 0\n";
    EXPECT_EQ(listenerOwnersIn(ipv6, 47300, true), (std::vector<uid_t>{1005, 1006, 1008}));
    EXPECT_TRUE(listenerOwnersIn("garbage\nmore garbage", 47300, false).empty());
}

TEST(ListenerOwnersTest, FindsOurOwnListenerAndNoneOnAFreePort) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto port = ntohs(address.sin_port);
    EXPECT_TRUE(loopbackListenerOwners(port).empty());  // bound, not listening
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_EQ(loopbackListenerOwners(port), std::vector<uid_t>{::getuid()});
    ::close(fd);
    EXPECT_TRUE(loopbackListenerOwners(port).empty());
}

TEST(ListenerOwnersTest, CountsEveryIPv6ListenerThatTakesIPv4ConnectionsToLoopback) {
    struct Case {
        const char* address;
        bool reaches;
    };
    const Case cases[] = {{"::", true}, {"::ffff:0.0.0.0", true}, {"::ffff:127.0.0.1", true}, {"::1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int off = 0;
        ASSERT_EQ(::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off), 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        ASSERT_EQ(::inet_pton(AF_INET6, c.address, &address.sin6_addr), 1);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        const auto port = ntohs(address.sin6_port);
        EXPECT_EQ(loopbackListenerOwners(port), c.reaches ? std::vector<uid_t>{::getuid()} : std::vector<uid_t>{});
        ::close(fd);
    }
}

}  // namespace
}  // namespace inkwarden
