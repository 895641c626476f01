#pragma once

// Who owns the other end of a loopback TCP connection, shaped after the owner of a TCP table
// row (the owning process's user on Windows).
//
// Differences from Windows: the owner is the user id the kernel keeps for the peer's socket,
// asked for that one socket through the socket-diagnostics netlink interface; where that is not
// available, read from the tables /proc/net/tcp and /proc/net/tcp6 (the row whose local end is
// the peer's port and whose remote end is our port); only loopback rows count. A socket still in
// its handshake on the listening side has no owner yet and is taken as none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// The owner of the peer socket of our IPv4 loopback connection (addresses in host order); none
// when the kernel describes no such socket.
std::optional<unsigned> loopback_peer_owner(std::uint32_t our_address, std::uint16_t our_port,
                                            std::uint32_t peer_address, std::uint16_t peer_port);

// The same look-up in tables given as text (each the content of one such file).
std::optional<unsigned> loopback_peer_owner_in(const std::vector<std::string>& tables,
                                               std::uint16_t our_port, std::uint16_t peer_port);

// The user the process runs as (effective id).
unsigned current_user_id();

}  // namespace plat
