#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace inkwarden {

/// The system calls the host makes on a connection's descriptor: the system's own, or a test's
/// that fails one of them.
struct SocketCalls {
    ssize_t (*recv)(int fd, void* buffer, std::size_t size, int flags) = ::recv;
    ssize_t (*send)(int fd, const void* buffer, std::size_t size, int flags) = ::send;
    ssize_t (*sendmsg)(int fd, const msghdr* message, int flags) = ::sendmsg;
    int (*shutdown)(int fd, int how) = ::shutdown;
};

}  // namespace inkwarden
