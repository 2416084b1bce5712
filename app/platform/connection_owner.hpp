#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace inkwarden {

/// The user id owning the other end of the TCP connection `fd` made to a local address: the
/// socket the kernel gave the program that accepted (or will accept) it. Asks the kernel's
/// socket table for exactly that socket (one netlink exchange), or reads /proc/net/tcp and tcp6
/// where netlink is refused. None when the other end is gone or cannot be found.
std::optional<uid_t> connectionPeerOwner(int fd);

/// The owner `table` (the text of /proc/net/tcp, or of tcp6 when `ipv6`) names for the socket
/// whose local end is `local` and whose remote end is `remote`. An IPv4 pair is also found as
/// its IPv4-mapped form in tcp6.
std::optional<uid_t> socketOwnerIn(std::string_view table, const boost::asio::ip::tcp::endpoint& local,
                                   const boost::asio::ip::tcp::endpoint& remote, bool ipv6);

}  // namespace inkwarden
