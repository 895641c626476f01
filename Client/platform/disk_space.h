#pragma once

// Free space of the file system holding a path (Windows GetDiskFreeSpaceEx).
//
// Differences from Windows: the path need not be a volume root; the bytes are those that an
// unprivileged user may still use (statvfs f_bavail), also when the caller is root.

#include <cstdint>
#include <string>

namespace plat {

bool free_disk_space(const std::string& path, std::uint64_t& free_bytes);

}  // namespace plat
