#include "platform/disk_space.h"

#include <sys/statvfs.h>

namespace plat {

bool free_disk_space(const std::string& path, std::uint64_t& free_bytes) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

}  // namespace plat
