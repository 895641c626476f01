#pragma once

// The pseudo folders of a remote tree: the account's root above every top-level folder, the
// shared space and the company space. They exist only in the client's trees; the platform
// knows them as 0 ("the account's root") or not at all.

#include <cstdint>

constexpr std::int64_t root_pseudo_folder_id = -1;
constexpr std::int64_t shared_space_id = -2;
constexpr std::int64_t company_space_id = -3;

// True exactly for -1, -2 and -3 (as unsigned values 2^64-1, 2^64-2 and 2^64-3).
constexpr bool is_special_folder_id(std::int64_t id) {
    return id == root_pseudo_folder_id || id == shared_space_id || id == company_space_id;
}

// The id a request names: 0 for a pseudo folder, the id itself otherwise.
constexpr std::int64_t platform_folder_id(std::int64_t id) { return is_special_folder_id(id) ? 0 : id; }
