#pragma once

// Free space of the file system holding a path (Windows GetDiskFreeSpaceEx).
//
// Differences from Windows: the path need not be a volume root; the bytes are those that an
// unprivileged user may still use (statvfs f_bavail), also when the caller is root.

#include <cstdint>
#include <optional>
#include <string>

namespace plat {

bool free_disk_space(const std::string& path, std::uint64_t& free_bytes);

// Test knob: every volume reports these free bytes (nullopt: the real figure).
void set_free_disk_space_override(std::optional<std::uint64_t> bytes);

}  // namespace plat
