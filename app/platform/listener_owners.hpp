#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace inkwarden {

/// What the relay and the panel say of a port another user's program listens on.
inline constexpr std::string_view kHeldByAnotherUser = "Another user's program holds this port";

/// The user ids owning the TCP sockets that listen for connections to 127.0.0.1:`port` (bound
/// to that address or to any IPv4 address, in IPv4 or in their IPv6-mapped forms, or to any
/// IPv6 address), from the
/// kernel's socket table. Empty when none listens there. Costs one netlink exchange that lists
/// only listening sockets, or a read of /proc/net/tcp and tcp6 where netlink is refused.
std::vector<uid_t> loopbackListenerOwners(std::uint16_t port);

/// The owners `table` (the text of /proc/net/tcp, or of tcp6 when `ipv6`) names for listeners
/// that take connections to 127.0.0.1:`port`.
std::vector<uid_t> listenerOwnersIn(std::string_view table, std::uint16_t port, bool ipv6);

}  // namespace inkwarden
