#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "support/child_process.hpp"

namespace testing_support {

/// Another user's program listening on a loopback port (`wanted`, or one the system picks when
/// 0) for the life of the object: a child process as "nobody", so only root can make one.
/// `port` is 0 when it could not listen.
class AnotherUsersListener {
public:
    explicit AnotherUsersListener(std::uint16_t wanted = 0) {
        if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
        child_ = ChildProcess::fork([&] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(wanted);
            socklen_t length = sizeof address;
            std::uint16_t chosen = 0;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
                chosen = ntohs(address.sin_port);
            if (::write(ready_[1], &chosen, sizeof chosen) != sizeof chosen || chosen == 0) return 1;
            char byte = 0;
            [[maybe_unused]] auto read = ::read(done_[0], &byte, 1);
            return 0;
        });
        std::uint16_t chosen = 0;
        if (child_.started() && ::read(ready_[0], &chosen, sizeof chosen) == sizeof chosen) port = chosen;
    }

    ~AnotherUsersListener() {
        if (child_.started()) {
            [[maybe_unused]] auto written = ::write(done_[1], "d", 1);
            child_.wait(std::chrono::seconds(20));
        }
        for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) ::close(fd);
    }
    AnotherUsersListener(const AnotherUsersListener&) = delete;
    AnotherUsersListener& operator=(const AnotherUsersListener&) = delete;

    std::uint16_t port = 0;

private:
    int ready_[2]{-1, -1};
    int done_[2]{-1, -1};
    ChildProcess child_;
};

}  // namespace testing_support
