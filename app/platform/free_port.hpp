#pragma once

#include <cstdint>

namespace inkwarden {

/// A port of the loopback interface that nothing listens on now, below the system's range of
/// ephemeral ports (ip_local_port_range), where no outgoing connection takes it while the
/// application is not running, and never a privileged one; 0 when none can be had. Another
/// program may still take it before it is used.
std::uint16_t freeLoopbackPort() noexcept;

/// A port from `first` to `last` that a bind on the loopback interface finds free now, drawn at
/// random so that two users' applications seldom meet; 0 when the tries found none.
std::uint16_t freeLoopbackPortIn(std::uint16_t first, std::uint16_t last) noexcept;

}  // namespace inkwarden
