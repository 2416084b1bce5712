#include "platform/socket_table.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/file_access.hpp"

namespace inkwarden::socket_table {

namespace {

/// How long the kernel may take to answer before the tables are read instead.
constexpr int kKernelAnswerLimitMs = 1000;

bool sendRequest(int socket, const inet_diag_req_v2& request, bool dump) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.request = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(socket, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0;
}

/// The next datagram of the answer into `buffer`: its size, or none when the kernel is silent
/// or the read fails.
std::optional<int> receiveDatagram(int socket, char* buffer, std::size_t size) {
    for (;;) {
        // The kernel answers at once; never wait on it for long.
        pollfd watch{socket, POLLIN, 0};
        const int ready = ::poll(&watch, 1, kKernelAnswerLimitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const auto got = ::recv(socket, buffer, size, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        return static_cast<int>(got);
    }
}

/// The socket's IPV6_V6ONLY flag from the attributes after its message, where the kernel gave it.
std::optional<bool> ipv6OnlyOf(const nlmsghdr& header, const inet_diag_msg& socket) {
    std::optional<bool> ipv6Only;
    auto length = static_cast<int>(header.nlmsg_len - NLMSG_LENGTH(sizeof socket));
    for (auto* attribute = reinterpret_cast<const rtattr*>(&socket + 1); RTA_OK(attribute, length);
         attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1)
            ipv6Only = *static_cast<const std::uint8_t*>(RTA_DATA(attribute)) != 0;
    }
    return ipv6Only;
}

/// Hands the sockets of one datagram to `onEntry`. Gives the answer's result once the datagram
/// ends it (0 when it is done or `onEntry` stopped, the negative errno of an error answer); none
/// while more is to come.
std::optional<int> takeDatagram(char* buffer, int size, const std::function<bool(const Entry&)>& onEntry) {
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, size); header = NLMSG_NEXT(header, size)) {
        if (header->nlmsg_type == NLMSG_DONE) return 0;
        if (header->nlmsg_type == NLMSG_ERROR) return static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (!onEntry(Entry{*socket, ipv6OnlyOf(*header, *socket)})) return 0;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> ask(const inet_diag_req_v2& request, bool dump, const std::function<bool(const Entry&)>& onEntry) {
    Descriptor socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (socket.get() < 0) return std::nullopt;
    if (!sendRequest(socket.get(), request, dump)) return std::nullopt;

    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        auto got = receiveDatagram(socket.get(), buffer, sizeof buffer);
        if (!got) return std::nullopt;
        if (auto result = takeDatagram(buffer, *got, onEntry)) return result;
    }
}

std::optional<std::string> read(bool ipv6) {
    std::ifstream in(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void forEachRow(std::string_view table, const std::function<void(const Row&)>& onRow) {
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, queues, timer, retransmits;
        Row row;
        if (!(fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >> retransmits >> row.uid))
            continue;
        onRow(row);
    }
}

}  // namespace inkwarden::socket_table
