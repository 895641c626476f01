#pragma once

// What one status call tells about a file-system entry: its type, size, last write time and
// identity (Windows: the attributes, sizes, times and file index of one handle query).
//
// Differences from Windows: symbolic links are followed, so a link to a folder is a folder and
// a dangling link is missing; the identity is the device and inode numbers.

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum class entry_kind { missing, unreadable, regular, directory, other };

struct entry_status {
    entry_kind kind = entry_kind::missing;
    std::string error;           // the system's text when unreadable
    std::uint64_t size = 0;      // bytes
    std::int64_t modified = 0;   // last write, whole seconds since 1970-01-01 00:00 UTC
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // How many names (hard links) the entry has.
    std::uint64_t links = 0;
    // Last write and last status change, nanoseconds since 1970-01-01 00:00 UTC (Windows: the
    // last write and change times of the handle query).
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};

entry_status read_entry_status(const std::string& path);
// The entry itself in one call: `symbolic_link` tells whether it is a link, whose own status
// (not its target's) then comes back; for anything else the result is read_entry_status's.
entry_status read_entry_status_unfollowed(const std::string& path, bool& symbolic_link);

// The entry itself is a symbolic link (not followed); false when it is missing or unreadable.
bool is_symbolic_link(const std::string& path);

// One entry of a folder's listing with its own status, as read_entry_status_unfollowed gives it.
struct folder_entry {
    std::string path;  // the folder's path, "/", the name
    entry_status status;
    bool symbolic_link = false;
};

// Every entry of one folder level ("." and ".." left out), each status read relative to the open
// folder, which spares the system a walk of the whole path per entry (Windows: the listing gives
// the attributes, sizes and times itself). False with the system's text when the folder cannot
// be listed to the end.
bool read_folder_entries(const std::string& folder, std::vector<folder_entry>& entries, std::string& error);

}  // namespace plat
