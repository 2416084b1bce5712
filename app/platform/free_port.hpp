#pragma once

#include <cstdint>

namespace inkwarden {

/// A port of the loopback interface that nothing listens on now, as the system picks one for a
/// bind to port 0; 0 when none can be had. Another program may take it before it is used.
std::uint16_t freeLoopbackPort() noexcept;

}  // namespace inkwarden
