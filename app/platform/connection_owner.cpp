#include "platform/connection_owner.hpp"

#include <linux/inet_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/socket_table.hpp"

namespace inkwarden {
namespace {

using boost::asio::ip::tcp;

/// What the kernel says of one socket.
struct Lookup {
    enum class Kind { refused, gone, handshake, owned } kind;
    uid_t owner = 0;
};

/// A request socket (the handshake not yet complete on the listener's side) carries no owner
/// yet; it becomes a full socket within moments on loopback.
constexpr int kHandshakeRetries = 50;

std::array<std::uint8_t, 16> bytes16(const boost::asio::ip::address& address) {
    if (address.is_v4()) return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
    return address.to_v6().to_bytes();
}

/// Asks for the socket whose local end is `self` and whose remote end is `peer`.
Lookup askKernel(const tcp::endpoint& self, const tcp::endpoint& peer) {
    inet_diag_req_v2 request{};
    const bool v4 = self.address().is_v4();
    request.sdiag_family = v4 ? AF_INET : AF_INET6;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    auto& id = request.id;
    id.idiag_sport = htons(self.port());
    id.idiag_dport = htons(peer.port());
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (v4) {
        auto local = self.address().to_v4().to_bytes();
        auto remote = peer.address().to_v4().to_bytes();
        std::memcpy(id.idiag_src, local.data(), local.size());
        std::memcpy(id.idiag_dst, remote.data(), remote.size());
    } else {
        auto local = self.address().to_v6().to_bytes();
        auto remote = peer.address().to_v6().to_bytes();
        std::memcpy(id.idiag_src, local.data(), local.size());
        std::memcpy(id.idiag_dst, remote.data(), remote.size());
    }
    std::optional<Lookup> found;
    const auto answered = socket_table::ask(request, false, [&](const socket_table::Entry& answer) {
        const auto& entry = answer.socket;
        if (entry.id.idiag_sport != id.idiag_sport || entry.id.idiag_dport != id.idiag_dport) {
            // Another socket on the port (a listener, when the connection itself has gone): the
            // one answer there is, so this connection is no more.
            found = Lookup{Lookup::Kind::gone};
        } else if (entry.idiag_state == TCP_SYN_RECV) {
            found = Lookup{Lookup::Kind::handshake};
        } else if (entry.idiag_state == TCP_TIME_WAIT) {
            // Closed, waiting out its last packets: no program holds it any more.
            found = Lookup{Lookup::Kind::gone};
        } else {
            found = Lookup{Lookup::Kind::owned, entry.idiag_uid};
        }
        return false;
    });
    // No such socket: the other end is gone. Anything else unanswered: netlink refused.
    if (answered == -ENOENT) return {Lookup::Kind::gone};
    if (answered != 0 || !found) return {Lookup::Kind::refused};
    return *found;
}

/// An address and port as /proc/net/tcp prints them: each 32-bit word of the address in host
/// order, then the port, all in upper-case hexadecimal.
std::string tableEndpoint(const boost::asio::ip::address& address, std::uint16_t port, bool ipv6) {
    std::string text;
    char word[9];
    if (!ipv6) {
        auto bytes = address.to_v4().to_bytes();
        std::uint32_t value;
        std::memcpy(&value, bytes.data(), 4);
        std::snprintf(word, sizeof word, "%08X", value);
        text = word;
    } else {
        auto bytes = bytes16(address);
        for (std::size_t at = 0; at < 16; at += 4) {
            std::uint32_t value;
            std::memcpy(&value, bytes.data() + at, 4);
            std::snprintf(word, sizeof word, "%08X", value);
            text += word;
        }
    }
    char portText[6];
    std::snprintf(portText, sizeof portText, "%04X", port);
    return text + ":" + portText;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::optional<uid_t> socketOwnerIn(std::string_view table, const tcp::endpoint& local, const tcp::endpoint& remote,
                                   bool ipv6) {
    if (!ipv6 && !(local.address().is_v4() && remote.address().is_v4())) return std::nullopt;
    const auto wantedLocal = tableEndpoint(local.address(), local.port(), ipv6);
    const auto wantedRemote = tableEndpoint(remote.address(), remote.port(), ipv6);
    std::optional<uid_t> owner;
    socket_table::forEachRow(table, [&](const socket_table::Row& row) {
        if (owner || upper(row.local) != wantedLocal || upper(row.remote) != wantedRemote) return;
        // A request socket of the handshake (no owner yet), or one closed and waiting out its
        // last packets (none any more).
        if (row.state == "03" || row.state == "06") return;
        owner = row.uid;
    });
    return owner;
}

std::optional<uid_t> connectionPeerOwner(int fd) {
    sockaddr_storage selfAddress{}, peerAddress{};
    socklen_t selfLength = sizeof selfAddress, peerLength = sizeof peerAddress;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&selfAddress), &selfLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength) != 0)
        return std::nullopt;
    tcp::endpoint self, peer;
    std::memcpy(self.data(), &selfAddress, selfLength);
    std::memcpy(peer.data(), &peerAddress, peerLength);
    self.resize(selfLength);
    peer.resize(peerLength);

    for (int attempt = 0; attempt <= kHandshakeRetries; ++attempt) {
        if (attempt > 0) std::this_thread::yield();
        // The other end's socket sees our ends the other way round.
        const auto found = askKernel(peer, self);
        if (found.kind == Lookup::Kind::owned) return found.owner;
        if (found.kind == Lookup::Kind::gone) return std::nullopt;
        if (found.kind == Lookup::Kind::refused) break;
    }
    // Netlink refused: the tables, both families, since a dual-stack listener's connections
    // carry mapped addresses.
    for (bool ipv6 : {false, true}) {
        auto table = socket_table::read(ipv6);
        if (!table) continue;
        if (auto owner = socketOwnerIn(*table, peer, self, ipv6)) return owner;
    }
    return std::nullopt;
}

}  // namespace inkwarden
