#include "platform/listener_owners.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "platform/file_access.hpp"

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
    Descriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (socket.get() < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    std::vector<uid_t> owners;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const auto got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        auto remaining = static_cast<int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_DONE) return owners;
            if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (ntohs(entry->id.idiag_sport) != port) continue;
            bool reaches = false;
            if (family == AF_INET) {
                reaches = reachesLoopback(ntohl(entry->id.idiag_src[0]));
            } else {
                std::array<std::uint8_t, 16> address{};
                std::memcpy(address.data(), entry->id.idiag_src, address.size());
                reaches = reachesLoopback6(address);
            }
            if (reaches) owners.push_back(entry->idiag_uid);
        }
    }
}

std::optional<std::string> readTable(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        uid_t uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        const auto colon = local.find(':');
        if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
        if (hexWord(std::string_view(local).substr(colon + 1)) != port) continue;
        const auto address = std::string_view(local).substr(0, colon);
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
        if (reaches) owners.push_back(uid);
    }
    return owners;
}

std::vector<uid_t> loopbackListenerOwners(std::uint16_t port) {
    std::vector<uid_t> owners;
    for (auto family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        auto found = askKernel(port, family);
        if (!found) {
            auto table = readTable(family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
            if (table) found = listenerOwnersIn(*table, port, family == AF_INET6);
        }
        if (found) owners.insert(owners.end(), found->begin(), found->end());
    }
    return owners;
}

}  // namespace inkwarden
