/*
 * Answers where a path lies and which task or web page belongs to it. Comparisons go through one
 * folded form, while the task list and base address are read from the configuration seam at each
 * call, so nothing is cached here.
 */
#include "core/error_manager_detail.h"

#include "core/seam.h"
#include "core/sync_configuration.h"
#include "platform/path_keys.h"

#include <boost/filesystem/path.hpp>

namespace error_manager_detail {

std::string generic(const std::string& path) { return plat::folded_path(path); }

bool lies_inside(const std::string& path, const std::string& folder) {
    const std::string p = generic(path);
    const std::string f = generic(folder);
    return p != f && plat::at_or_below(p, f);
}

std::string parent_folder(const std::string& path) {
    return boost::filesystem::path(path).parent_path().string();
}

std::string web_link(std::uint64_t folder_id) {
    const auto configuration = seam<sync_configuration>::get();
    if (!configuration) return std::string();
    std::string link = configuration->base_url();
    if (link.empty() || link.back() != '/') link += '/';
    return link + "#docs/" + std::to_string(folder_id);
}

std::int32_t task_holding(const std::string& path) {
    const auto configuration = seam<sync_configuration>::get();
    if (!configuration) return 0;
    std::int32_t task = 0;
    std::size_t longest = 0;
    for (const sync_task_entry& entry : configuration->sync_tasks()) {
        const std::string folder = generic(entry.local_folder);
        // The deepest folder wins: with tasks on /a and /a/b, the path /a/b/c matches both, and
        // length 4 beats 2 in either order. A task's own root is not held by it, as the test is
        // strict.
        if (folder.size() > longest && lies_inside(path, folder)) {
            task = entry.id;
            longest = folder.size();
        }
    }
    return task;
}

}  // namespace error_manager_detail
