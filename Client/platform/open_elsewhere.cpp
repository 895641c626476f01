/*
 * Tells whether another process of the same user has a regular file open, by walking the
 * descriptors listed under /proc. Files are matched by device and inode, so one opened through
 * another hard link counts too. What cannot be read counts as not open, so false is no proof that
 * nobody has the file.
 */
#include "platform/open_elsewhere.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <string>

namespace plat {
namespace {

// Picks the numbered entries: "1234" passes, while "..", "self" and an empty name do not.
bool all_digits(const char* name) {
    if (!*name) return false;
    for (; *name; ++name)
        if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
    return true;
}

struct dir_closer {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

bool process_holds(const std::string& process, const struct stat& file) {
    const std::string fds = process + "/fd";
    const dir_ptr dir(::opendir(fds.c_str()));
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!all_digits(entry->d_name)) continue;
        struct stat target {};
        // stat follows the descriptor's link to the open file itself, so the name it was opened by
        // does not matter.
        if (::stat((fds + "/" + entry->d_name).c_str(), &target) == 0 && target.st_dev == file.st_dev &&
            target.st_ino == file.st_ino)
            return true;
    }
    return false;
}

}  // namespace

bool file_open_in_another_process(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    const std::string self = std::to_string(::getpid());
    const uid_t user = ::geteuid();
    const dir_ptr proc(::opendir("/proc"));
    if (!proc) return false;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!all_digits(entry->d_name) || self == entry->d_name) continue;
        const std::string process = std::string("/proc/") + entry->d_name;
        struct stat owner {};
        // A process may end between the listing and this call; it is then skipped like another
        // user's.
        if (::stat(process.c_str(), &owner) != 0 || owner.st_uid != user) continue;
        if (process_holds(process, file)) return true;
    }
    return false;
}

}  // namespace plat
