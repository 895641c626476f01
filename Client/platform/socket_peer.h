#pragma once

// Who owns the other end of a loopback TCP connection, shaped after the owner of a TCP table
// row (the owning process's user on Windows).
//
// Differences from Windows: the owner is the user id of the kernel's socket tables
// /proc/net/tcp and /proc/net/tcp6 (the row whose local end is the peer's port and whose remote
// end is our port); only loopback rows count.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// The owner of the peer socket of our loopback connection (our port, the peer's port); none
// when no table row describes it.
std::optional<unsigned> loopback_peer_owner(std::uint16_t our_port, std::uint16_t peer_port);

// The same look-up in tables given as text (each the content of one such file).
std::optional<unsigned> loopback_peer_owner_in(const std::vector<std::string>& tables,
                                               std::uint16_t our_port, std::uint16_t peer_port);

// The user the process runs as (effective id).
unsigned current_user_id();

}  // namespace plat
