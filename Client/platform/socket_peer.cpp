#include "platform/socket_peer.h"

#include <QFile>

#include <unistd.h>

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

std::optional<unsigned> loopback_peer_owner(std::uint16_t our_port, std::uint16_t peer_port) {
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
