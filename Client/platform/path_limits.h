#pragma once

// How long a name and a whole path may be on the file system where a path would be made
// (Windows: MAX_PATH, or 32767 units with long paths, and 255 UTF-16 units per name).
//
// Differences from Windows: the limits are the file system's own, asked with pathconf of the
// nearest folder of the path that exists (a home on ecryptfs takes 143-byte names, most file
// systems 255), in bytes of the path's UTF-8 form; the whole path counts its terminating NUL,
// as PATH_MAX does. The system calls refuse a longer path whatever long-path support says.

#include <cstddef>
#include <optional>
#include <string>

namespace plat {

struct path_limits {
    std::size_t name_bytes = 255;   // longest name (one element)
    std::size_t path_bytes = 4096;  // longest path, its terminating NUL included
};

// The limits of the nearest existing folder of the path (its parent first; the path itself may
// not exist yet), and in `existing`, when given, the length of that folder's path: the elements
// up to there are in place already. The defaults above when no folder of it answers.
path_limits path_limits_for(const std::string& path, std::size_t* existing = nullptr);

// Test knob: these limits for every path (a file system with shorter names); nullopt restores
// what the file systems answer.
void set_path_limits_override(const std::optional<path_limits>& limits);

}  // namespace plat
