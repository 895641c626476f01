#include "platform/path_limits.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace plat {

namespace {

std::mutex override_mutex;
std::optional<path_limits> override_limits;

// The folder above, "/" above a top-level entry; empty above "/" or a bare name.
std::string parent_of(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos || end <= 1) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// False when the folder cannot answer (missing, not a folder, its path itself too long).
bool ask(const std::string& folder, int name, std::size_t& limit) {
    errno = 0;
    const long answer = ::pathconf(folder.c_str(), name);
    if (answer < 0) return errno == 0;  // no limit: keep the default
    limit = static_cast<std::size_t>(answer);
    return true;
}

}  // namespace

path_limits path_limits_for(const std::string& path, std::size_t* existing) {
    path_limits limits;
    std::optional<path_limits> forced;
    {
        std::lock_guard<std::mutex> lock(override_mutex);
        forced = override_limits;
    }
    for (std::string folder = parent_of(path); !folder.empty(); folder = parent_of(folder)) {
        // A folder whose own path is longer than the system takes cannot be asked.
        if (folder.size() >= limits.path_bytes) continue;
        path_limits found;
        if (!ask(folder, _PC_NAME_MAX, found.name_bytes)) continue;
        ask(folder, _PC_PATH_MAX, found.path_bytes);
        if (existing) *existing = folder.size();
        return forced ? *forced : found;
    }
    if (existing) *existing = 0;
    return forced ? *forced : limits;
}

void set_path_limits_override(const std::optional<path_limits>& limits) {
    std::lock_guard<std::mutex> lock(override_mutex);
    override_limits = limits;
}

}  // namespace plat
