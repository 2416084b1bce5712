#include "platform/connection_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/file_access.hpp"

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

/// How long the kernel may take to answer a lookup before the tables are read instead.
constexpr int kKernelAnswerLimitMs = 1000;

std::array<std::uint8_t, 16> bytes16(const boost::asio::ip::address& address) {
    if (address.is_v4()) return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
    return address.to_v6().to_bytes();
}

/// Asks for the socket whose local end is `self` and whose remote end is `peer`.
Lookup askKernel(const tcp::endpoint& self, const tcp::endpoint& peer) {
    constexpr Lookup kRefused{Lookup::Kind::refused};
    Descriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (socket.get() < 0) return kRefused;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;  // one socket, no dump
    const bool v4 = self.address().is_v4();
    message.request.sdiag_family = v4 ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    auto& id = message.request.id;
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
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return kRefused;

    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        // The kernel answers a lookup with one message at once; never wait on it for long.
        pollfd watch{socket.get(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, kKernelAnswerLimitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return kRefused;
        const auto got = ::recv(socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return kRefused;
        auto remaining = static_cast<int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                // No such socket: the other end is gone. Anything else: netlink refused.
                return {error->error == -ENOENT ? Lookup::Kind::gone : Lookup::Kind::refused};
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // Another socket on the port (a listener, when the connection itself has gone): the
            // one answer there is, so this connection is no more.
            if (entry->id.idiag_sport != id.idiag_sport || entry->id.idiag_dport != id.idiag_dport)
                return {Lookup::Kind::gone};
            if (entry->idiag_state == TCP_SYN_RECV) return {Lookup::Kind::handshake};
            // Closed, waiting out its last packets: no program holds it any more.
            if (entry->idiag_state == TCP_TIME_WAIT) return {Lookup::Kind::gone};
            return {Lookup::Kind::owned, entry->idiag_uid};
        }
    }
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

std::optional<std::string> readTable(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<uid_t> socketOwnerIn(std::string_view table, const tcp::endpoint& local, const tcp::endpoint& remote,
                                   bool ipv6) {
    if (!ipv6 && !(local.address().is_v4() && remote.address().is_v4())) return std::nullopt;
    const auto wantedLocal = tableEndpoint(local.address(), local.port(), ipv6);
    const auto wantedRemote = tableEndpoint(remote.address(), remote.port(), ipv6);
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits;
        uid_t uid = 0;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (upper(localText) != wantedLocal || upper(remoteText) != wantedRemote) continue;
        // A request socket of the handshake (no owner yet), or one closed and waiting out its
        // last packets (none any more).
        if (state == "03" || state == "06") continue;
        return uid;
    }
    return std::nullopt;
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
        auto table = readTable(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
        if (!table) continue;
        if (auto owner = socketOwnerIn(*table, peer, self, ipv6)) return owner;
    }
    return std::nullopt;
}

}  // namespace inkwarden
