#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "host/connection.hpp"

namespace inkwarden {

/// The connections that hold no slot because their head has not come whole yet, and when each is
/// let go. No I/O: the caller passes the time, closes what it is handed, and wakes itself at
/// `nextDue`. Confined to the host's runtime thread.
///
/// A client writes its whole head at once. So a connection that has sent nothing yet may be a
/// client on a computer starved of CPU, slow to write after its connect, while one whose head has
/// begun and not ended is no well-behaved client's. Neither waits with a slot, where it would keep
/// a newcomer waiting in the listen queue: a silent one goes `silentGrace` after its connect, a
/// begun one at its head's deadline, `headTimeout` after it was taken. When more than `maxParked`
/// are parked, or a descriptor is wanted, a begun one goes before a silent one, the oldest first;
/// and when the begun heads hold more than `maxHeldBytes` together, the oldest of them goes.
class ParkedConnections {
public:
    using Clock = Connection::Clock;

    struct Options {
        std::chrono::milliseconds silentGrace = std::chrono::seconds(10);
        std::chrono::milliseconds headTimeout = std::chrono::seconds(10);
        std::size_t maxParked = 4096;
        std::size_t maxHeldBytes = std::size_t(32) << 20;
    };

    ParkedConnections() : ParkedConnections(Options{}) {}
    explicit ParkedConnections(Options options) : options_(options) {}

    /// Parks a connection that has sent nothing since `connected`.
    void parkSilent(Connection& connection, Clock::time_point connected) noexcept;
    /// Parks a connection whose head has begun, taking it from the silent ones when it was there;
    /// again after each read, to count what its head holds now.
    void parkBegun(Connection& connection) noexcept;
    /// Takes `connection` out, when it is parked.
    void remove(Connection& connection) noexcept;

    /// Whether one must go before another is parked.
    bool full() const noexcept { return size() >= (options_.maxParked > 0 ? options_.maxParked : 1); }
    /// Whether the begun heads hold more than they may: then `firstToGo` goes.
    bool holdsTooMuch() const noexcept { return held_ > options_.maxHeldBytes; }
    /// The one to go first when room is wanted; null with none parked.
    Connection* firstToGo() noexcept;
    /// A parked connection whose time has come by `now`; null with none.
    Connection* due(Clock::time_point now) noexcept;
    /// When the next parked connection's time comes; none with none parked.
    std::optional<Clock::time_point> nextDue() const noexcept;

    std::size_t size() const noexcept { return silent_.size() + begun_.size(); }
    /// What the begun heads hold together.
    std::size_t heldBytes() const noexcept { return held_; }

private:
    Options options_;
    /// Listed since their connect.
    ParkedLine silent_;
    /// Listed since they were taken, as their head's deadline counts.
    BegunLine begun_;
    std::size_t held_ = 0;
};

}  // namespace inkwarden
