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
    EXPECT_EQ(listenerOwnersIn(ipv4, "", 47300), (std::vector<uid_t>{1000, 1001}));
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
    // Beside the mapped ones, the listener on any IPv6 address can only be IPv6-only.
    EXPECT_EQ(listenerOwnersIn("", ipv6, 47300), (std::vector<uid_t>{1006, 1008}));
    EXPECT_TRUE(listenerOwnersIn("garbage\nmore garbage", "", 47300).empty());
}

// The tables do not tell IPV6_V6ONLY; a listener on any IPv6 address beside an IPv4 one on the
// same port must be IPv6-only, as a dual-stack one could not have been bound there.
TEST(ListenerOwnersTest, AnyIPv6ListenerInTheTablesCountsOnlyWhileNoIPv4OneHoldsThePort) {
    const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const std::string ours = head + "   0: 0100007F:B8C4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1 0\n";
    const std::string mapped = head +
        "   0: 0000000000000000FFFF00000100007F:B8C4 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000        0 22 1 0\n";
    const std::string anyIPv6 = head +
        "   0: 00000000000000000000000000000000:B8C4 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1001        0 21 1 0\n";
    EXPECT_EQ(listenerOwnersIn(ours, anyIPv6, 47300), std::vector<uid_t>{1000});
    EXPECT_EQ(listenerOwnersIn("", mapped + anyIPv6.substr(head.size()), 47300), std::vector<uid_t>{1000});
    EXPECT_EQ(listenerOwnersIn(head, anyIPv6, 47300), std::vector<uid_t>{1001});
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
        int ipv6Only;
        bool reaches;
    };
    const Case cases[] = {
        {"::", 0, true}, {"::", 1, false}, {"::ffff:0.0.0.0", 0, true}, {"::ffff:127.0.0.1", 0, true}, {"::1", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.ipv6Only ? " IPv6 only" : ""));
        int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &c.ipv6Only, sizeof c.ipv6Only), 0);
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

// Another user's IPv6-only listener on [::]:PORT beside the application's on 127.0.0.1:PORT
// takes none of the relay's connections, and must not make the port look held.
TEST(ListenerOwnersTest, AnIPv6OnlyListenerBesideTheLoopbackOneDoesNotCount) {
    // The IPv6 listener takes a free port; another test may hold 127.0.0.1 on it already, so a
    // port whose loopback address is taken is given back and another one tried.
    int ipv6 = -1;
    int ipv4 = -1;
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 50 && ipv4 < 0; ++attempt) {
        if (ipv6 >= 0) ::close(ipv6);
        ipv6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ASSERT_EQ(::setsockopt(ipv6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on), 0);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        socklen_t length = sizeof any;
        ASSERT_EQ(::bind(ipv6, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        ASSERT_EQ(::getsockname(ipv6, reinterpret_cast<sockaddr*>(&any), &length), 0);
        ASSERT_EQ(::listen(ipv6, 1), 0);
        port = ntohs(any.sin6_port);
        int candidate = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        loopback.sin_port = htons(port);
        if (::bind(candidate, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0 && ::listen(candidate, 1) == 0) {
            ipv4 = candidate;
        } else {
            ::close(candidate);
        }
    }
    ASSERT_GE(ipv4, 0) << "no port free on both addresses";
    // One owner, the loopback listener's, not one for each socket.
    EXPECT_EQ(loopbackListenerOwners(port), std::vector<uid_t>{::getuid()});
    ::close(ipv4);
    EXPECT_TRUE(loopbackListenerOwners(port).empty());
    ::close(ipv6);
}

}  // namespace
}  // namespace inkwarden
