#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace inkwarden {

/// What the relay and the panel say of a port another user's program listens on.
inline constexpr std::string_view kHeldByAnotherUser = "Another user's program holds this port";

/// The user ids owning the TCP sockets that listen for connections to 127.0.0.1:`port`: bound
/// to that address or to any IPv4 address, in IPv4 or in their IPv6-mapped forms, or to any IPv6
/// address without IPV6_V6ONLY (an IPv6-only listener cannot take those connections, and another
/// user's must not cut the relay off). Empty when none listens there. Costs one netlink exchange
/// per family that lists only listening sockets, or a read of /proc/net/tcp and tcp6 where
/// netlink is refused.
std::vector<uid_t> loopbackListenerOwners(std::uint16_t port);

/// The owners the tables (the texts of /proc/net/tcp and tcp6) name for listeners that take
/// connections to 127.0.0.1:`port`. The tables do not tell IPV6_V6ONLY: a listener on any IPv6
/// address counts unless an IPv4 listener holds the port, which a dual-stack one could not share.
std::vector<uid_t> listenerOwnersIn(std::string_view ipv4Table, std::string_view ipv6Table, std::uint16_t port);

}  // namespace inkwarden
