#pragma once

#include <cstdint>
#include <vector>

namespace inkwarden {

/// The ports from `first` to `last`.
struct PortSpan {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    bool operator==(const PortSpan&) const = default;
};

/// Where the application draws a port of its own, in the order tried, given the system's range
/// of ephemeral ports (`first` to `last`, as in ip_local_port_range), none of which an outgoing
/// connection may take while the application is not running: below the range from 10000 (from
/// 1024 when the room there is small), then above its end; never a privileged port. Empty when
/// the range leaves no unprivileged port outside it.
std::vector<PortSpan> ownPortSpans(std::uint16_t first, std::uint16_t last);

/// A port of the loopback interface that nothing listens on now, drawn from ownPortSpans of the
/// system's range; when none is free there, one the system picks for a bind to port 0. 0 only
/// when not even that can be had. Another program may still take it before it is used.
std::uint16_t freeLoopbackPort() noexcept;

/// A port from `first` to `last` that a bind on the loopback interface finds free now, drawn at
/// random so that two users' applications seldom meet; 0 when the tries found none.
std::uint16_t freeLoopbackPortIn(std::uint16_t first, std::uint16_t last) noexcept;

}  // namespace inkwarden
