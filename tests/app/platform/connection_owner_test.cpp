/*
 * Checks two functions. socketOwnerIn reads text laid out like the kernel's TCP tables and returns
 * the uid on the row whose local and remote ends match the two endpoints given.
 * connectionPeerOwner returns the uid owning the other end of a connected descriptor. Listener and
 * connectTo make real loopback sockets in this process, so the expected owner is getuid(); the
 * last test forks a child that changes uid and listens, passing its port back through a pipe.
 */
#include "platform/connection_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "support/child_process.hpp"

namespace inkwarden {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

TEST(ConnectionOwnerTest, ReadsTheOwnerOfExactlyTheOtherEndFromTheTables) {
    // 127.0.0.1:47300 (B8C4) accepted a connection from 127.0.0.1:54321 (D431).
    const std::string ipv4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:B8C4 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1 0\n"
        "   1: 0100007F:D431 0100007F:B8C4 01 00000000:00000000 00:00000000 00000000  1001        0 12 1 0\n"
        "   2: 0100007F:B8C4 0100007F:D432 01 00000000:00000000 00:00000000 00000000  1002        0 13 1 0\n"
        "   3: 0100007F:B8C4 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1003        0 14 1 0\n";
    const tcp::endpoint server(make_address("127.0.0.1"), 47300);
    const tcp::endpoint client(make_address("127.0.0.1"), 54321);
    // The row with local end server and remote end client gives 1003; the row that differs only in
    // its remote port is passed over.
    EXPECT_EQ(socketOwnerIn(ipv4, server, client, false), 1003u);
    // Swapping the endpoints picks the client-side row, 1001.
    EXPECT_EQ(socketOwnerIn(ipv4, client, server, false), 1001u);
    // No row has that remote end, so there is no owner.
    EXPECT_EQ(socketOwnerIn(ipv4, server, tcp::endpoint(make_address("127.0.0.1"), 1), false), std::nullopt);

    // A dual-stack listener's end carries the mapped addresses; a handshake not yet done has no owner.
    const std::string ipv6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:B8C4 0000000000000000FFFF00000100007F:D431 03 00000000:00000000 "
        "00:00000000 00000000     0        0 0 1 0\n"
        "   1: 0000000000000000FFFF00000100007F:B8C4 0000000000000000FFFF00000100007F:D431 01 00000000:00000000 "
        "00:00000000 00000000  1005        0 22 1 0\n";
    // With the last argument true the rows are read as IPv6; of the two rows matching the mapped
    // addresses, only the one owned by 1005 is reported.
    EXPECT_EQ(socketOwnerIn(ipv6, server, client, true), 1005u);
    // With only the first row left, no owner is found.
    EXPECT_EQ(socketOwnerIn(ipv6.substr(0, ipv6.find("   1:")), server, client, true), std::nullopt);
    // Text that does not parse yields no owner rather than an error.
    EXPECT_EQ(socketOwnerIn("garbage\nmore", server, client, true), std::nullopt);
}

/// A listener of this process on loopback, in the given family and address.
struct Listener {
    Listener(int family, const char* address) : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_storage storage{};
        socklen_t length;
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &v4->sin_addr);
            length = sizeof *v4;
        } else {
            // For AF_INET6 IPV6_V6ONLY is turned off so the IPv4 client from connectTo can reach
            // the listener.
            int off = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address, &v6->sin6_addr);
            length = sizeof *v6;
        }
        // The port in storage is still zero, so bind lets the kernel choose one, and getsockname
        // reads it back into storage.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
            throw std::runtime_error("cannot listen");
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    ~Listener() { ::close(fd); }

    int fd;
    std::uint16_t port = 0;
};

// Always connects over IPv4 loopback; the IPv6 listeners take it as a mapped address.
int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("cannot connect");
    return fd;
}

TEST(ConnectionOwnerTest, FindsOurOwnEndBeforeAndAfterItIsAccepted) {
    // Three listeners: plain IPv4, dual-stack on the IPv6 wildcard, and IPv6 on the mapped IPv4
    // wildcard.
    for (auto [family, address] : {std::pair{AF_INET, "127.0.0.1"}, std::pair{AF_INET6, "::"}, std::pair{AF_INET6, "::ffff:0.0.0.0"}}) {
        SCOPED_TRACE(address);
        Listener listener(family, address);
        int client = connectTo(listener.port);
        // connect has returned, so the kernel already holds the listener's end of this connection
        // before accept.
        EXPECT_EQ(connectionPeerOwner(client), ::getuid());  // waiting to be accepted
        int accepted = ::accept(listener.fd, nullptr, nullptr);
        EXPECT_EQ(connectionPeerOwner(client), ::getuid());
        ::close(accepted);
        ::close(client);
    }
    // An invalid descriptor yields no owner.
    EXPECT_EQ(connectionPeerOwner(-1), std::nullopt);
}

TEST(ConnectionOwnerTest, AnEndResetAwayIsGoneEvenWithTheListenerStillThere) {
    // The kernel then answers with the listener, the one socket left on the port: not this
    // connection's end, and the only answer that comes.
    Listener listener(AF_INET, "127.0.0.1");
    int client = connectTo(listener.port);
    int accepted = ::accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // SO_LINGER with l_onoff 1 and l_linger 0 makes close send a reset, so the accepted end is
    // gone at once.
    linger reset{1, 0};
    ASSERT_EQ(::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    ::close(accepted);
    EXPECT_EQ(connectionPeerOwner(client), std::nullopt);
    ::close(client);
}

TEST(ConnectionOwnerTest, FindsAnotherUsersEnd) {
    // Changing uid needs root, so other users skip.
    if (::getuid() != 0) GTEST_SKIP() << "listening as another user needs root";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    auto child = testing_support::ChildProcess::fork([&] {
        // The group changes first, because once setuid has dropped root, setgid is no longer
        // permitted.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
        Listener listener(AF_INET, "127.0.0.1");
        // The parent blocks on this pipe, so it connects only after the child is listening.
        if (::write(ready[1], &listener.port, sizeof listener.port) != sizeof listener.port) return 1;
        for (;;) ::pause();  // until the test ends it
    });
    ASSERT_TRUE(child.started()) << child.failure();
    std::uint16_t port = 0;
    ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    int client = connectTo(port);
    // The connection is never accepted; the owner found is the child's uid.
    EXPECT_EQ(connectionPeerOwner(client), 65534u);
    ::close(client);
    child.end();
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace inkwarden
