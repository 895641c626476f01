/*
 * Answers free-space queries from statvfs, or from a process-wide override while one is set.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <atomic>

namespace plat {

namespace {
std::atomic<bool> overridden{false};
std::atomic<std::uint64_t> override_bytes{0};
}  // namespace

bool free_disk_space(const std::string& path, std::uint64_t& free_bytes) {
    if (overridden.load()) {
        free_bytes = override_bytes.load();
        return true;
    }
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return false;
    free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

void set_free_disk_space_override(std::optional<std::uint64_t> bytes) {
    // The figure goes in before the flag, so a reader that sees the flag newly raised does not get
    // the initial 0.
    override_bytes.store(bytes.value_or(0));
    overridden.store(bytes.has_value());
}

}  // namespace plat
