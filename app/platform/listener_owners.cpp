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

namespace inkwarden {
namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

/// Whether a listener bound to this IPv4 address (host order) takes connections to 127.0.0.1.
bool reachesLoopback(std::uint32_t address) { return address == kLoopback || address == 0; }

/// The same for an IPv6 address: any address (without IPV6_V6ONLY, which the table does not
/// show: counted to be safe), or the mapped form of an IPv4 address that reaches 127.0.0.1
/// (any IPv4 address included, which takes IPv4 connections just as 0.0.0.0 does).
bool reachesLoopback6(const std::array<std::uint8_t, 16>& address) {
    static constexpr std::array<std::uint8_t, 16> kAny{};
    static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (address == kAny) return true;
    if (!std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin())) return false;
    const std::uint32_t v4 = std::uint32_t{address[12]} << 24 | std::uint32_t{address[13]} << 16 |
                             std::uint32_t{address[14]} << 8 | address[15];
    return reachesLoopback(v4);
}

/// Asks the kernel for the listening TCP sockets of one family; none when netlink is refused.
std::optional<std::vector<uid_t>> askKernel(std::uint16_t port, std::uint8_t family) {
    inet_diag_req_v2 request{};
    request.sdiag_family = family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = 1u << TCP_LISTEN;
    std::vector<uid_t> owners;
    const auto answered = socket_table::ask(request, true, [&](const inet_diag_msg& entry) {
        if (ntohs(entry.id.idiag_sport) != port) return true;
        bool reaches = false;
        if (family == AF_INET) {
            reaches = reachesLoopback(ntohl(entry.id.idiag_src[0]));
        } else {
            std::array<std::uint8_t, 16> address{};
            std::memcpy(address.data(), entry.id.idiag_src, address.size());
            reaches = reachesLoopback6(address);
        }
        if (reaches) owners.push_back(entry.idiag_uid);
        return true;
    });
    if (answered != 0) return std::nullopt;
    return owners;
}

std::uint32_t hexWord(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
    }
    return value;
}

}  // namespace

std::vector<uid_t> listenerOwnersIn(std::string_view table, std::uint16_t port, bool ipv6) {
    std::vector<uid_t> owners;
    socket_table::forEachRow(table, [&](const socket_table::Row& row) {
        const auto colon = row.local.find(':');
        if (row.state != "0A" || colon == std::string::npos) return;  // 0A: listening
        if (hexWord(std::string_view(row.local).substr(colon + 1)) != port) return;
        const auto address = std::string_view(row.local).substr(0, colon);
        bool reaches = false;
        if (!ipv6 && address.size() == 8) {
            // The kernel prints the address's bytes as one word read in host order.
            reaches = reachesLoopback(ntohl(hexWord(address)));
        } else if (ipv6 && address.size() == 32) {
            std::array<std::uint8_t, 16> bytes{};
            for (std::size_t word = 0; word < 4; ++word) {
                // Each four bytes printed as one word read in host order.
                const auto value = hexWord(address.substr(word * 8, 8));
                std::memcpy(bytes.data() + word * 4, &value, 4);
            }
            reaches = reachesLoopback6(bytes);
        }
        if (reaches) owners.push_back(row.uid);
    });
    return owners;
}

std::vector<uid_t> loopbackListenerOwners(std::uint16_t port) {
    std::vector<uid_t> owners;
    for (auto family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        auto found = askKernel(port, family);
        if (!found) {
            auto table = socket_table::read(family == AF_INET6);
            if (table) found = listenerOwnersIn(*table, port, family == AF_INET6);
        }
        if (found) owners.insert(owners.end(), found->begin(), found->end());
    }
    return owners;
}

}  // namespace inkwarden
