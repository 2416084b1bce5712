#include "support/reserved_port.hpp"

#include <arpa/inet.h>
#include <cerrno>

#include <gtest/gtest.h>

namespace testing_support {
namespace {

/// A socket on loopback `port`, with SO_REUSEADDR when `reuse`; the errno of the first call that
/// failed, 0 when bound (and listening, when `listen`).
class Bound {
public:
    Bound(std::uint16_t port, bool reuse, bool listen) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = reuse ? 1 : 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listen && ::listen(fd_, 8) != 0))
            error = errno;
    }
    ~Bound() { ::close(fd_); }

    int error = 0;

private:
    int fd_;
};

int connectError(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Another test's socket never takes the port (the kernel's choice of a free port skips it as a
// plain bind fails on it), while the host's bind, with SO_REUSEADDR, listens there.
TEST(ReservedPortTest, KeepsThePortFromOtherSocketsButNotFromTheHostsListener) {
    const ReservedPort reserved;
    const auto port = reserved.port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(connectError(port), ECONNREFUSED) << "nothing listens yet";
    EXPECT_EQ(Bound(port, false, false).error, EADDRINUSE) << "taken by a plain bind";
    {
        Bound host(port, true, true);
        EXPECT_EQ(host.error, 0) << "the host's listener";
        EXPECT_EQ(connectError(port), 0);
    }
    EXPECT_EQ(Bound(port, true, true).error, 0) << "the host listens there again after a restart";
    EXPECT_EQ(Bound(port, false, false).error, EADDRINUSE) << "still held after the host let go";
}

}  // namespace
}  // namespace testing_support
