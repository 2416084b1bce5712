#pragma once

#include <chrono>
#include <cstddef>

namespace inkwarden {

/// When the wait for one connection's request ends. No I/O: the caller passes the time.
///
/// The head has one deadline from the connection on, which no byte renews; once it is read, the
/// body gets `headTimeout` more than its length takes at `minBodyRate`. Within that, no single wait
/// for a byte lasts longer than `idleTimeout`.
class RequestDeadline {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::chrono::milliseconds headTimeout = std::chrono::seconds(10);
        /// Bytes per second.
        std::size_t minBodyRate = 262144;
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    };

    RequestDeadline(Options options, Clock::time_point accepted)
        : options_(options), deadline_(accepted + options.headTimeout) {}

    /// Notes that the head has been read, declaring a body of `bodyLength`; later calls change nothing.
    void headRead(std::size_t bodyLength, Clock::time_point now) noexcept;

    Clock::time_point deadline() const noexcept { return deadline_; }

    /// How long the next wait for a byte may last; zero once the deadline has passed.
    std::chrono::milliseconds nextWait(Clock::time_point now) const noexcept;

private:
    Options options_;
    Clock::time_point deadline_;
    bool headRead_ = false;
};

}  // namespace inkwarden
