#pragma once

#include <chrono>
#include <cstddef>

namespace inkwarden {

/// How an answered connection whose client still sends is let go. No I/O: the caller passes the
/// time and what it has read.
///
/// Closing over unread bytes would reset the connection, and a reset may destroy the answer before
/// the client has read it. So the host shuts its sending side and reads and drops what comes until
/// the client closes, or `limit` passes after the drain began. At most `maxDraining` connections
/// (at least one) drain at once: the oldest goes for a newer one. What one turn reads is bounded,
/// so that a client that keeps sending cannot hold the thread every other connection waits for.
class DrainPolicy {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::chrono::milliseconds limit = std::chrono::seconds(2);
        std::size_t maxDraining = 256;
        /// What one turn reads before the others get theirs.
        std::size_t turnBytes = std::size_t(256) << 10;
    };

    DrainPolicy() : DrainPolicy(Options{}) {}
    explicit DrainPolicy(Options options) : options_(options) {}

    /// Whether the oldest draining connection must close before one more drains.
    bool makesRoom(std::size_t draining) const noexcept { return draining >= (options_.maxDraining > 0 ? options_.maxDraining : 1); }

    /// When a drain that began at `since` ends, whatever the client does.
    Clock::time_point ends(Clock::time_point since) const noexcept { return since + options_.limit; }

    /// What one turn reads at most before the others get theirs.
    std::size_t turnBytes() const noexcept { return options_.turnBytes; }

private:
    Options options_;
};

}  // namespace inkwarden
