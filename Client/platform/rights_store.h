#pragma once

// The access entries that the client writes on folders, shaped after a Windows DACL read and
// written whole (GetNamedSecurityInfo / SetEntriesInAcl / SetNamedSecurityInfo / DeleteAce).
//
// Differences from Windows:
// - The list lives in the extended attribute "user.kestro.acl" of the folder and holds only
//   entries written through this layer; a folder without the attribute has an empty list (no
//   entry denies anything). Where the file system takes no extended attributes, reading gives
//   an empty list and writing fails with 50 (not supported).
// - The trustee "CURRENT_USER" is stored as the user name of the process.
// - POSIX has no deny entries. After each write the layer mirrors the current user's entries
//   onto the write bits: when they deny writing, the write bits of the folder and of the files
//   directly inside it are cleared (the bits removed are kept in "user.kestro.wbits" of each
//   entry) and put back when writing is allowed again. Deleting alone cannot be refused: a
//   folder's write bit governs creating, renaming and deleting together. Root ignores the bits.
// - Merging follows SetEntriesInAcl: a deny adds its bits to the trustee's deny entry of the
//   same inheritance; a grant adds its bits to the trustee's allow entry and removes them from
//   the trustee's deny entries (entries left empty are dropped). Deny entries come first.

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

namespace access_mask {
inline constexpr std::uint32_t write = 0x116;        // write/append data, write EA, attributes
inline constexpr std::uint32_t delete_self = 0x10000;
inline constexpr std::uint32_t delete_child = 0x40;
}  // namespace access_mask

struct access_entry {
    std::string trustee;
    bool deny = false;
    std::uint32_t mask = 0;
    std::uint32_t inheritance = 0;

    bool operator==(const access_entry& other) const {
        return trustee == other.trustee && deny == other.deny && mask == other.mask &&
               inheritance == other.inheritance;
    }
};

using access_list = std::vector<access_entry>;

// The name entries of the current user carry ("CURRENT_USER" resolved).
std::string current_trustee();
// Test knob: how many times the user database was asked for that name since the start.
int trustee_name_look_ups();

// Windows error numbers: 0, 2 (no such entry), 5, 50 (no extended attributes).
std::uint32_t read_access_list(const std::string& path, access_list& out);
std::uint32_t write_access_list(const std::string& path, const access_list& entries);

// SetEntriesInAcl for one entry (see the header comment).
void merge_access_entry(access_list& entries, const access_entry& entry);

// --- Test knobs: reading or writing the list of `path` fails with `error`. ---------------
void inject_access_list_failure(const std::string& path, bool on_read, bool on_write,
                                std::uint32_t error);
void clear_access_list_failures();

}  // namespace plat
