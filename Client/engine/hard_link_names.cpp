/*
 * Finds the paths that share one file's content by walking the tree under a root and comparing
 * each regular file's device and inode with the given pair.
 */
#include "engine/hard_link_names.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

std::vector<std::string> other_hard_link_names(const std::string& root, const std::string& written,
                                               std::uint64_t device, std::uint64_t inode, std::uint64_t links,
                                               const std::function<bool(const std::string&)>& refused) {
    std::vector<std::string> names;
    if (links < 2) return names;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
    // A failure to open or advance ends the walk, and the names found so far are returned.
    for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        // The type comes with the folder's listing: only regular files need a status call.
        if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
        const std::string path = it->path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (static_cast<std::uint64_t>(st.st_dev) != device || static_cast<std::uint64_t>(st.st_ino) != inode) continue;
        if (path == written || refused(path)) continue;
        names.push_back(path);
        // The link count includes the written name: with links = 3 the walk stops at the second
        // name found. Refused names are not counted, so the walk then goes on.
        if (names.size() + 1 >= links) break;
    }
    return names;
}
