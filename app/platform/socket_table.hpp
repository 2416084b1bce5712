#pragma once

#include <linux/inet_diag.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace inkwarden {

/// The kernel's table of TCP sockets, as the owner checks of the relay and the panel read it:
/// through sock_diag, or through /proc/net/tcp and tcp6 where netlink is refused.
namespace socket_table {

/// One socket of the kernel's answer.
struct Entry {
    const inet_diag_msg& socket;
    /// Whether an IPv6 socket takes IPv6 connections alone (IPV6_V6ONLY), as the kernel tells of
    /// listening and unconnected ones; none where it did not say.
    std::optional<bool> ipv6Only;
};

/// Sends `request` on a sock_diag socket of its own (a dump of many sockets when `dump`) and
/// hands each socket of the answer to `onEntry` until it returns false. Gives 0 once the answer
/// is read, the negative errno of an error answer, or none when netlink is refused or the kernel
/// has not answered within a second.
std::optional<int> ask(const inet_diag_req_v2& request, bool dump, const std::function<bool(const Entry&)>& onEntry);

/// One row of /proc/net/tcp or tcp6: its addresses as printed (hexadecimal words, a colon, the
/// port), its state in hexadecimal and its owner.
struct Row {
    std::string local;
    std::string remote;
    std::string state;
    uid_t uid = 0;
};

/// The text of /proc/net/tcp, or of tcp6 when `ipv6`; none when it cannot be read.
std::optional<std::string> read(bool ipv6);

/// Hands each well-formed row of `table` to `onRow`.
void forEachRow(std::string_view table, const std::function<void(const Row&)>& onRow);

}  // namespace socket_table
}  // namespace inkwarden
