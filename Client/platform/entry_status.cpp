/*
 * Turns stat results into entry_status values for single paths and for whole folder listings. The
 * readers differ in which stat call they make and whether they follow links, and the ones that
 * return a status share status_of for the conversion. System failures travel as errno, so it has
 * to be picked up before another call can replace it.
 */
#include "platform/entry_status.h"

#include <cerrno>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace plat {

namespace {

// Must run straight after the stat call whose result it gets, because on failure it reads that
// call's errno.
entry_status status_of(int result, const struct stat& st) {
    entry_status status;
    if (result != 0) {
        const int err = errno;
        // ENOENT and ENOTDIR keep the default kind, missing, with no error text; other failures,
        // such as EACCES, become unreadable.
        if (err != ENOENT && err != ENOTDIR) {
            status.kind = entry_kind::unreadable;
            status.error = std::error_code(err, std::generic_category()).message();
        }
        return status;
    }
    if (S_ISREG(st.st_mode)) {
        status.kind = entry_kind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        status.kind = entry_kind::directory;
    } else {
        status.kind = entry_kind::other;
    }
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.modified = static_cast<std::int64_t>(st.st_mtime);
    status.device = static_cast<std::uint64_t>(st.st_dev);
    status.inode = static_cast<std::uint64_t>(st.st_ino);
    status.links = static_cast<std::uint64_t>(st.st_nlink);
    constexpr std::int64_t ns_per_second = 1000000000;
    status.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * ns_per_second + st.st_mtim.tv_nsec;
    status.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * ns_per_second + st.st_ctim.tv_nsec;
    return status;
}

}  // namespace

entry_status read_entry_status(const std::string& path) {
    struct stat st {};
    const int result = ::stat(path.c_str(), &st);
    return status_of(result, st);
}

entry_status read_entry_status_unfollowed(const std::string& path, bool& symbolic_link) {
    struct stat st {};
    const int result = ::lstat(path.c_str(), &st);
    symbolic_link = result == 0 && S_ISLNK(st.st_mode);
    return status_of(result, st);
}

bool is_symbolic_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool read_folder_entries(const std::string& folder, std::vector<folder_entry>& entries, std::string& error) {
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        error = std::error_code(errno, std::generic_category()).message();
        return false;
    }
    // This descriptor belongs to the listing and is released by closedir, so it must not be closed
    // separately.
    const int folder_fd = ::dirfd(listing);
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) break;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        struct stat st {};
        // An entry deleted since readdir named it fails here and is still listed, with kind
        // missing.
        const int result = ::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW);
        folder_entry read;
        read.path = prefix + name;
        read.symbolic_link = result == 0 && S_ISLNK(st.st_mode);
        read.status = status_of(result, st);
        entries.push_back(std::move(read));
    }
    // Saved before closedir, which may set errno itself.
    const int listing_error = errno;
    ::closedir(listing);
    if (listing_error != 0) {
        error = std::error_code(listing_error, std::generic_category()).message();
        return false;
    }
    return true;
}

}  // namespace plat
