#include "filesystem/symbolic_links.h"

#include "core/error_manager.h"
#include "filesystem/fs_log.h"
#include "filesystem/genericfilesystem.h"
#include "platform/entry_status.h"

#include <mutex>
#include <set>
#include <tuple>

namespace {

// Without a trailing "/", which would make the system follow a link at the end.
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

bool passes_through_link(const std::string& root, const std::string& path) {
    const std::string top = without_trailing_slash(genericfilesystem::generic_path_utf8(root));
    std::string at = without_trailing_slash(genericfilesystem::generic_path_utf8(path));
    while (!at.empty()) {
        if (!top.empty() && !genericfilesystem::is_sub_path(top, at, false)) return false;
        if (plat::is_symbolic_link(at)) return true;
        if (top.empty()) return false;
        const std::string parent = genericfilesystem::parent_path_utf8(at);
        if (parent == at) return false;
        at = parent;
    }
    return false;
}

void report_skipped_link(const std::string& path) {
    static std::mutex mutex;
    // By path and by the link's own identity: a link the user hid stays hidden, one made again at
    // the path after its error went with the old one is reported again.
    static std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> reported;
    bool link = false;
    const plat::entry_status status = plat::read_entry_status_unfollowed(path, link);
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        first = reported.insert({genericfilesystem::generic_path_utf8(path), status.device, status.inode}).second;
    }
    if (!first) return;
    genericfilesystem::detail::log_line(
        "[FS] fina=\"" + path + "\" Lien symbolique ignore : les liens ne sont jamais suivis ni synchronises",
        loglevel::warn);
    error_manager::instance()->add_local_safety_error(local_safety_reason::symbolic_link, path);
}
