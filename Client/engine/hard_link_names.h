#pragma once

// The other names of a file that has several (hard links, as `cp -al` makes them): a write
// through one name changes the content under all of them, while the change notifications name
// only the path written.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Every regular file below `root` (links not followed) with that device and inode, `written`
// left out, in no particular order; the walk ends once the `links - 1` other names are found.
// `refused` leaves out names the caller never synchronises.
std::vector<std::string> other_hard_link_names(const std::string& root, const std::string& written,
                                               std::uint64_t device, std::uint64_t inode, std::uint64_t links,
                                               const std::function<bool(const std::string&)>& refused);
