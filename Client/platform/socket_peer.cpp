#include "platform/socket_peer.h"

#include <QFile>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

// The non-empty pieces between separators (a table pads its columns with blanks).
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The kernel's states of a connection still in its handshake on the listening side: such a
// socket is described with the owner 0, whoever listens, as it has no owner yet.
constexpr unsigned syn_received = 3;
constexpr unsigned new_syn_received = 12;

struct endpoint {
    std::string address;  // hex, as the table writes it
    unsigned port = 0;
};

bool parse_endpoint(const std::string& text, endpoint& out) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    out.address = text.substr(0, colon);
    try {
        std::size_t used = 0;
        const unsigned long port = std::stoul(text.substr(colon + 1), &used, 16);
        if (used != text.size() - colon - 1 || port > 0xFFFF) return false;
        out.port = static_cast<unsigned>(port);
    } catch (...) {
        return false;
    }
    return true;
}

// 127.0.0.0/8 in either table (IPv4 rows store the address as a little-endian word), the
// IPv4-mapped form of it, or ::1.
bool is_loopback(const std::string& hex) {
    if (hex.size() == 8) return hex.compare(6, 2, "7F") == 0;
    if (hex.size() == 32) {
        if (hex == "00000000000000000000000001000000") return true;
        return hex.compare(0, 24, "0000000000000000FFFF0000") == 0 && hex.compare(30, 2, "7F") == 0;
    }
    return false;
}

}  // namespace

std::optional<unsigned> loopback_peer_owner_in(const std::vector<std::string>& tables,
                                               std::uint16_t our_port, std::uint16_t peer_port) {
    for (const std::string& table : tables) {
        const std::vector<std::string> lines = split(table, '\n');
        for (std::size_t n = 1; n < lines.size(); ++n) {  // after the heading
            const std::vector<std::string> f = split(lines[n], ' ');
            // sl local rem st tx:rx tr:when retrnsmt uid ...
            if (f.size() < 8) continue;
            endpoint local;
            endpoint remote;
            if (!parse_endpoint(f[1], local) || !parse_endpoint(f[2], remote)) continue;
            if (local.port != peer_port || remote.port != our_port) continue;
            if (!is_loopback(local.address) || !is_loopback(remote.address)) continue;
            if (std::strtoul(f[3].c_str(), nullptr, 16) == syn_received) continue;
            try {
                std::size_t used = 0;
                const unsigned long uid = std::stoul(f[7], &used, 10);
                if (used != f[7].size()) continue;
                return static_cast<unsigned>(uid);
            } catch (...) {
                continue;
            }
        }
    }
    return std::nullopt;
}

namespace {

// One exact look-up of the socket whose local end is the peer's and whose remote end is ours.
// Outer none: the interface could not be asked; inner none: no such socket.
std::optional<std::optional<unsigned>> diagnostics_owner(std::uint32_t our_address, std::uint16_t our_port,
                                                         std::uint32_t peer_address, std::uint16_t peer_port) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(peer_port);
    message.request.id.idiag_dport = htons(our_port);
    message.request.id.idiag_src[0] = htonl(peer_address);
    message.request.id.idiag_dst[0] = htonl(our_address);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<std::optional<unsigned>> result;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
        if (length >= static_cast<ssize_t>(sizeof(nlmsghdr))) {
            nlmsghdr reply;
            std::memcpy(&reply, buffer, sizeof reply);
            if (reply.nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                length >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) {
                inet_diag_msg socket_info;
                std::memcpy(&socket_info, buffer + NLMSG_HDRLEN, sizeof socket_info);
                if (socket_info.idiag_state == syn_received || socket_info.idiag_state == new_syn_received)
                    result = std::optional<unsigned>();
                else
                    result = std::optional<unsigned>(socket_info.idiag_uid);
            } else if (reply.nlmsg_type == NLMSG_ERROR) {
                result = std::optional<unsigned>();
            }
        }
    }
    ::close(fd);
    return result;
}

bool is_loopback_v4(std::uint32_t address) { return (address >> 24) == 127; }

}  // namespace

std::optional<unsigned> loopback_peer_owner(std::uint32_t our_address, std::uint16_t our_port,
                                            std::uint32_t peer_address, std::uint16_t peer_port) {
    if (!is_loopback_v4(our_address) || !is_loopback_v4(peer_address)) return std::nullopt;
    if (const auto owner = diagnostics_owner(our_address, our_port, peer_address, peer_port)) return *owner;
    std::vector<std::string> tables;
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile in(QString::fromLatin1(file));
        if (!in.open(QIODevice::ReadOnly)) continue;
        // Files of /proc have no size; readAll reads to the end.
        tables.push_back(in.readAll().toStdString());
    }
    return loopback_peer_owner_in(tables, our_port, peer_port);
}

unsigned current_user_id() { return static_cast<unsigned>(::geteuid()); }

}  // namespace plat
