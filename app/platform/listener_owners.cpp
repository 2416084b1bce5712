#include "platform/listener_owners.hpp"

#include <linux/inet_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "platform/socket_table.hpp"
#include "platform/text.hpp"

namespace inkwarden {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

/// Whether a listener bound to this IPv4 address (host order) takes connections to 127.0.0.1.
bool reachesLoopback(std::uint32_t address) { return address == kLoopback || address == 0; }

/// A listener on the port, and whether it takes IPv4 connections to 127.0.0.1.
struct Listener {
    enum class Reach {
        /// Bound to 127.0.0.1 or to any IPv4 address, in either family.
        ipv4,
        /// Bound to any IPv6 address: only when it is not IPV6_V6ONLY.
        anyIPv6,
        no,
    };
    uid_t owner = 0;
    Reach reach = Reach::no;
    /// IPV6_V6ONLY as the kernel tells it; none where it does not (the tables never do).
    std::optional<bool> ipv6Only;
};

Listener::Reach reachOf(const std::array<std::uint8_t, 16>& address) {
    static constexpr std::array<std::uint8_t, 16> kAny{};
    static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (address == kAny) return Listener::Reach::anyIPv6;
    if (!std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin())) return Listener::Reach::no;
    // The mapped form of an IPv4 address (any IPv4 address included, which takes IPv4
    // connections just as 0.0.0.0 does).
    const std::uint32_t v4 = std::uint32_t{address[12]} << 24 | std::uint32_t{address[13]} << 16 |
                             std::uint32_t{address[14]} << 8 | address[15];
    return reachesLoopback(v4) ? Listener::Reach::ipv4 : Listener::Reach::no;
}

/// The owners of the listeners that take connections to 127.0.0.1. Any IPv6 address takes them
/// unless the listener is IPV6_V6ONLY; where that is not known, it cannot take them while an IPv4
/// listener holds the port (the two binds would clash), and is counted otherwise, to be safe.
std::vector<uid_t> ownersReaching(const std::vector<Listener>& listeners) {
    const bool ipv4Held = std::any_of(listeners.begin(), listeners.end(),
                                      [](const Listener& listener) { return listener.reach == Listener::Reach::ipv4; });
    std::vector<uid_t> owners;
    for (const auto& listener : listeners) {
        bool counts = listener.reach == Listener::Reach::ipv4;
        if (listener.reach == Listener::Reach::anyIPv6)
            counts = listener.ipv6Only ? !*listener.ipv6Only : !ipv4Held;
        if (counts) owners.push_back(listener.owner);
    }
    return owners;
}

/// Asks the kernel for the listening TCP sockets of one family on the port; none when netlink
/// is refused.
std::optional<std::vector<Listener>> askKernel(std::uint16_t port, std::uint8_t family) {
    inet_diag_req_v2 request{};
    request.sdiag_family = family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = 1u << TCP_LISTEN;
    std::vector<Listener> listeners;
    const auto answered = socket_table::ask(request, true, [&](const socket_table::Entry& entry) {
        const auto& socket = entry.socket;
        if (ntohs(socket.id.idiag_sport) != port) return true;
        Listener listener{socket.idiag_uid, Listener::Reach::no, entry.ipv6Only};
        if (family == AF_INET) {
            if (reachesLoopback(ntohl(socket.id.idiag_src[0]))) listener.reach = Listener::Reach::ipv4;
        } else {
            std::array<std::uint8_t, 16> address{};
            std::memcpy(address.data(), socket.id.idiag_src, address.size());
            listener.reach = reachOf(address);
        }
        listeners.push_back(listener);
        return true;
    });
    if (answered != 0) return std::nullopt;
    return listeners;
}

std::uint32_t hexWord(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : text) value = (value << 4) | static_cast<std::uint32_t>(std::max(platform::hexDigitValue(c), 0));
    return value;
}

/// The listeners on the port that `table` (the text of /proc/net/tcp, or of tcp6 when `ipv6`) names.
void addListenersIn(std::string_view table, std::uint16_t port, bool ipv6, std::vector<Listener>& listeners) {
    socket_table::forEachRow(table, [&](const socket_table::Row& row) {
        const auto colon = row.local.find(':');
        if (row.state != "0A" || colon == std::string::npos) return;  // 0A: listening
        if (hexWord(std::string_view(row.local).substr(colon + 1)) != port) return;
        const auto address = std::string_view(row.local).substr(0, colon);
        Listener listener{row.uid, Listener::Reach::no, std::nullopt};
        if (!ipv6 && address.size() == 8) {
            // The kernel prints the address's bytes as one word read in host order.
            if (reachesLoopback(ntohl(hexWord(address)))) listener.reach = Listener::Reach::ipv4;
        } else if (ipv6 && address.size() == 32) {
            std::array<std::uint8_t, 16> bytes{};
            for (std::size_t word = 0; word < 4; ++word) {
                // Each four bytes printed as one word read in host order.
                const auto value = hexWord(address.substr(word * 8, 8));
                std::memcpy(bytes.data() + word * 4, &value, 4);
            }
            listener.reach = reachOf(bytes);
        }
        listeners.push_back(listener);
    });
}

}  // namespace

std::vector<uid_t> listenerOwnersIn(std::string_view ipv4Table, std::string_view ipv6Table, std::uint16_t port) {
    std::vector<Listener> listeners;
    addListenersIn(ipv4Table, port, false, listeners);
    addListenersIn(ipv6Table, port, true, listeners);
    return ownersReaching(listeners);
}

std::vector<uid_t> loopbackListenerOwners(std::uint16_t port) {
    auto ipv4 = askKernel(port, AF_INET);
    auto ipv6 = askKernel(port, AF_INET6);
    if (ipv4 && ipv6) {
        ipv4->insert(ipv4->end(), ipv6->begin(), ipv6->end());
        return ownersReaching(*ipv4);
    }
    // Netlink refused: the tables, which do not tell IPV6_V6ONLY.
    return listenerOwnersIn(socket_table::read(false).value_or(""), socket_table::read(true).value_or(""), port);
}

}  // namespace inkwarden
