#include "platform/fs_ops.h"

#include "platform/path_keys.h"
#include "platform/private_folder.h"
#include "platform/system_info.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace plat {
namespace {

struct injection {
    std::string path;
    unsigned ops;
    std::uint32_t error;
};

using move_hook_function = std::function<std::uint32_t(const std::string&, const std::string&)>;

std::mutex knobs_mutex;
std::vector<injection> injections;
bool cross_device_forced = false;
move_hook_function move_hook;
no_replace_support no_replace_limit = no_replace_support::full;

using error_code::already_exists;

std::mutex held_mutex;
std::map<int, std::string> held_folders;  // descriptor -> canonical path

std::string canonical_or_folded(const std::string& p) {
    char resolved[PATH_MAX];
    // Every move asks while a folder is held: one walk of the path and the kernel's name for
    // what it reached, where realpath looks at each leading part of the path in turn.
    const int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        char link[32];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = ::readlink(link, resolved, sizeof resolved);
        ::close(fd);
        static constexpr char gone[] = " (deleted)";
        const bool whole = length > 0 && static_cast<std::size_t>(length) < sizeof resolved && resolved[0] == '/';
        if (whole) resolved[length] = '\0';
        // Removed meanwhile: the kernel's name is no path any more.
        const bool removed = whole && static_cast<std::size_t>(length) >= sizeof gone - 1 &&
                             std::strcmp(resolved + length - (sizeof gone - 1), gone) == 0;
        if (whole && !removed) return resolved;
    }
    if (::realpath(p.c_str(), resolved)) return resolved;
    return folded_path(p);
}

std::uint32_t fail(std::uint32_t code, const char* text) {
    set_last_error(code, QString::fromUtf8(text));
    return code;
}

std::uint32_t fail_errno(int error_number) {
    set_last_error_from_errno(error_number);
    return windows_error_from_errno(error_number);
}

std::uint32_t fail_already_exists() {
    return fail(already_exists, "Cannot create a file when that file already exists.");
}

std::uint32_t fail_move(int error_number) {
    return error_number == EEXIST ? fail_already_exists() : fail_errno(error_number);
}

// The entry itself (a link is not followed); the failure when it cannot be read, 2 when
// nothing is there.
std::uint32_t stat_entry(const std::string& p, struct stat& st) {
    if (::lstat(p.c_str(), &st) == 0) return 0;
    if (errno == ENOENT) return fail(error_code::file_not_found, "The system cannot find the file specified.");
    return fail_errno(errno);
}

std::uint32_t succeed() {
    set_last_error(0);
    return 0;
}

std::uint32_t injected(const std::string& p, unsigned op) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    const std::string x = folded_path(p);
    for (const auto& i : injections) {
        if ((i.ops & op) && at_or_below(x, i.path)) return i.error;
    }
    return 0;
}

std::uint32_t injection_failure(std::uint32_t code) {
    return fail(code, code == error_code::sharing_violation
                          ? "The process cannot access the file because it is being used by another process."
                          : "Access is denied.");
}

// The root of the file system however written ("/", "//", "/a/.."): Windows refuses to move
// or delete a drive root, and a removal that went on below it would empty the whole system.
bool is_file_system_root(const std::string& p) {
    if (p.empty()) return false;
    return std::filesystem::path(folded_path(p)).lexically_normal() == "/";
}

std::uint32_t refuse_root() { return fail(error_code::access_denied, "Access is denied."); }

// A held folder at or below p: moving or deleting p would take it away.
bool holds_at_or_below(const std::string& p) {
    std::lock_guard<std::mutex> lock(held_mutex);
    if (held_folders.empty()) return false;
    const std::string x = canonical_or_folded(p);
    for (const auto& held : held_folders) {
        if (at_or_below(held.second, x)) return true;
    }
    return false;
}

std::string parent_of(const std::string& p) {
    const std::string x = folded_path(p);
    const auto slash = x.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return x.substr(0, slash);
}

std::string temporary_sibling(const std::string& destination) {
    static std::mutex random_mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(random_mutex);
    // Short on purpose: the destination's own name may already be as long as a name can be.
    return parent_of(destination) + "/.kestro-part-" + std::to_string(generator());
}

// The user.* extended attributes (hidden mark, rights entries) travel with the entry.
void copy_user_xattrs(const std::string& from, const std::string& to) {
    const ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<size_t>(size));
    const ssize_t got = ::llistxattr(from.c_str(), names.data(), names.size());
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
        const std::string name(names.data() + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        if (name.rfind("user.", 0) != 0) continue;
        const ssize_t length = ::lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
        if (length < 0) continue;
        std::vector<char> value(static_cast<size_t>(length) + 1);
        const ssize_t read = ::lgetxattr(from.c_str(), name.c_str(), value.data(), value.size());
        if (read < 0) continue;
        ::lsetxattr(to.c_str(), name.c_str(), value.data(), static_cast<size_t>(read), 0);
    }
}

void copy_times(const struct stat& st, const std::string& to) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Copies the contents of one regular file into a new file `to` (which must not exist).
int copy_regular(const std::string& from, const std::string& to, const struct stat& st) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    int error = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            done += w;
        }
        if (error) break;
    }
    if (!error && ::fsync(out) != 0) error = errno;
    // A copy into the client's own folders is the user's alone, whatever the original's mode.
    const mode_t mode = st.st_mode & (in_private_folder(to) ? 07700 : 07777);
    if (!error && ::fchmod(out, mode) != 0) error = errno;
    ::close(in);
    if (::close(out) != 0 && !error) error = errno;
    if (error) {
        ::unlink(to.c_str());
        return error;
    }
    copy_user_xattrs(from, to);
    copy_times(st, to);
    return 0;
}

int remove_tree_quietly(const std::string& p);

// Copies a file, a symbolic link or a whole tree to `to`, which must not exist. On failure
// nothing is left at `to`.
int copy_tree(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISREG(st.st_mode)) return copy_regular(from, to, st);
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size) + PATH_MAX);
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
        if (n < 0) return errno;
        target[static_cast<size_t>(n)] = '\0';
        if (::symlink(target.data(), to.c_str()) != 0) return errno;
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return EINVAL;
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    int error = 0;
    DIR* dir = ::opendir(from.c_str());
    if (!dir) error = errno;
    while (dir && !error) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        error = copy_tree(from + "/" + name, to + "/" + name);
    }
    if (dir) ::closedir(dir);
    if (!error && ::chmod(to.c_str(), st.st_mode & (in_private_folder(to) ? 07700 : 07777)) != 0) error = errno;
    if (error) {
        remove_tree_quietly(to);
        return error;
    }
    copy_user_xattrs(from, to);
    copy_times(st, to);
    return 0;
}

// Deletes everything it can below and at p; the first failure, as a Windows number.
std::uint32_t remove_tree(const std::string& p, bool check_knobs) {
    if (check_knobs) {
        if (const std::uint32_t code = injected(p, op_remove)) return injection_failure(code);
    }
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT ? 0 : fail_errno(errno);
    std::uint32_t first_error = 0;
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(p.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(dir);
        } else {
            return fail_errno(errno);
        }
        for (const auto& name : names) {
            const std::uint32_t code = remove_tree(p + "/" + name, check_knobs);
            if (code && !first_error) first_error = code;
        }
        if (first_error) return first_error;
        if (::rmdir(p.c_str()) != 0) return fail_errno(errno);
        return 0;
    }
    if (::unlink(p.c_str()) != 0) return fail_errno(errno);
    return 0;
}

int remove_tree_quietly(const std::string& p) { return static_cast<int>(remove_tree(p, false)); }

no_replace_support no_replace_knob() {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    return no_replace_limit;
}

// What a file system answers when it cannot make hard links at all.
bool hard_links_refused(int error_number) {
    return error_number == EPERM || error_number == EOPNOTSUPP || error_number == ENOSYS ||
           error_number == EMLINK;
}

bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Claims `to` with an exclusive create, then renames `from` over the placeholder, which only
// an entry of the same kind can replace. Returns an errno value, 0 on success.
int claim_then_rename(const std::string& from, const std::string& to, bool folder) {
    if (folder) {
        if (::mkdir(to.c_str(), 0700) != 0) return errno;
    } else {
        const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        ::close(fd);
    }
    struct stat placeholder {};
    const bool known = ::lstat(to.c_str(), &placeholder) == 0;
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    const int error = errno;
    // Only our own placeholder goes; whatever took its place stays.
    struct stat now {};
    if (known && ::lstat(to.c_str(), &now) == 0 && same_entry(now, placeholder)) {
        if (folder) {
            ::rmdir(to.c_str());
        } else {
            ::unlink(to.c_str());
        }
    }
    return error;
}

// Renames `from` to `to` unless something is at `to` (EEXIST then, and nothing changes).
// Returns an errno value, 0 on success.
int rename_no_replace(const std::string& from, const std::string& to, bool folder) {
    const no_replace_support support = no_replace_knob();
    if (support == no_replace_support::full) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
    }
    // The file system refuses the flag.
    if (!folder) {
        // The knob makes the link fail as such a file system would, so the way out of that
        // failure is the one taken.
        const int link_error = support == no_replace_support::no_flag_no_links ? EPERM
                               : ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0
                                   ? 0
                                   : errno;
        if (link_error == 0) {
            if (::unlink(from.c_str()) == 0) return 0;
            const int error = errno;
            ::unlink(to.c_str());
            return error;
        }
        if (!hard_links_refused(link_error)) return link_error;
    }
    return claim_then_rename(from, to, folder);
}

// Puts `from` in place at `to`. Returns an errno value, 0 on success.
int rename_into_place(const std::string& from, const std::string& to, bool replace, bool folder) {
    if (!replace) return rename_no_replace(from, to, folder);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::uint32_t move_hook_result(const std::string& from, const std::string& to) {
    move_hook_function hook;
    {
        std::lock_guard<std::mutex> lock(knobs_mutex);
        hook = move_hook;
    }
    return hook ? hook(from, to) : 0;
}

std::uint32_t interrupted(std::uint32_t code) {
    return fail(code, "The move was interrupted before the entry was put in place.");
}

std::uint32_t move_across_devices(const std::string& from, const std::string& to, bool replace,
                                  bool folder) {
    const std::string part = temporary_sibling(to);
    if (const int error = copy_tree(from, part)) return fail_errno(error);
    if (const std::uint32_t code = move_hook_result(from, to)) {
        remove_tree(part, false);
        return interrupted(code);
    }
    if (const int error = rename_into_place(part, to, replace, folder)) {
        remove_tree(part, false);
        return fail_move(error);
    }
    // The copy is in place: from here on the entry exists at least once.
    if (const std::uint32_t code = remove_tree(from, false)) return code;
    return succeed();
}

std::uint32_t move_checked(const std::string& from, const std::string& to, bool replace) {
    if (is_file_system_root(from)) return refuse_root();
    if (const std::uint32_t code = injected(from, op_move)) return injection_failure(code);
    if (const std::uint32_t code = injected(to, op_move)) return injection_failure(code);
    struct stat source {};
    const std::uint32_t unreadable = stat_entry(from, source);
    // A regular file holds no folder: only a folder, a link or what cannot be read is resolved.
    if ((unreadable || !S_ISREG(source.st_mode)) && holds_at_or_below(from))
        return injection_failure(error_code::sharing_violation);
    if (unreadable) return unreadable;
    const bool folder = S_ISDIR(source.st_mode);
    struct stat destination {};
    if (::lstat(to.c_str(), &destination) == 0) {
        if (!replace) return fail_already_exists();
        if (!same_entry(source, destination) && (S_ISDIR(destination.st_mode) || folder)) {
            return fail(error_code::access_denied, "Access is denied.");
        }
    }
    bool cross_device;
    {
        std::lock_guard<std::mutex> lock(knobs_mutex);
        cross_device = cross_device_forced;
    }
    if (!cross_device) {
        if (const std::uint32_t code = move_hook_result(from, to)) return interrupted(code);
        const int error = rename_into_place(from, to, replace, folder);
        if (error == 0) return succeed();
        if (error != EXDEV) return fail_move(error);
    }
    return move_across_devices(from, to, replace, folder);
}

}  // namespace

std::uint32_t move_entry(const std::string& from, const std::string& to) {
    return move_checked(from, to, true);
}

std::uint32_t move_entry_no_replace(const std::string& from, const std::string& to) {
    return move_checked(from, to, false);
}

std::uint32_t copy_file(const std::string& from, const std::string& to) {
    if (const std::uint32_t code = injected(from, op_copy)) return injection_failure(code);
    if (const std::uint32_t code = injected(to, op_copy)) return injection_failure(code);
    struct stat source {};
    if (::stat(from.c_str(), &source) != 0) return fail_errno(errno);
    if (!S_ISREG(source.st_mode)) return fail(error_code::access_denied, "Access is denied.");
    // A copy under a temporary name, then renamed over the destination: a failed copy never
    // leaves a half-written destination behind.
    const std::string part = temporary_sibling(to);
    if (const int error = copy_regular(from, part, source)) return fail_errno(error);
    if (::rename(part.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(part.c_str());
        return fail_errno(error);
    }
    return succeed();
}

std::uint32_t create_directories(const std::string& path) {
    if (const std::uint32_t code = injected(path, op_create)) return injection_failure(code);
    const std::string x = folded_path(path);
    if (x.empty()) return fail(error_code::path_not_found, "The system cannot find the path specified.");
    struct stat st {};
    if (::stat(x.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return succeed();
        return fail(183, "Cannot create a file when that file already exists.");
    }
    const std::string parent = parent_of(x);
    if (parent != x && parent != "." && parent != "/") {
        if (const std::uint32_t code = create_directories(parent)) {
            // A file where a parent folder should be: the path cannot be reached.
            if (code == already_exists) return fail(error_code::path_not_found, "The system cannot find the path specified.");
            return code;
        }
    }
    if (::mkdir(x.c_str(), in_private_folder(x) ? 0700 : 0777) != 0 && errno != EEXIST) return fail_errno(errno);
    return succeed();
}

std::uint32_t remove_all(const std::string& path) {
    if (is_file_system_root(path)) return refuse_root();
    if (holds_at_or_below(path)) return injection_failure(error_code::sharing_violation);
    const std::uint32_t code = remove_tree(path, true);
    if (code == 0) return succeed();
    return code;
}

std::uint32_t move_to_trash(const std::string& path) {
    if (is_file_system_root(path)) return refuse_root();
    if (const std::uint32_t code = injected(path, op_trash)) return injection_failure(code);
    if (holds_at_or_below(path)) return injection_failure(error_code::sharing_violation);
    struct stat st {};
    if (const std::uint32_t code = stat_entry(path, st)) return code;
    if (!QFile::moveToTrash(QString::fromUtf8(path.c_str(), static_cast<int>(path.size())))) {
        return fail(1117, "The entry could not be moved to the trash.");
    }
    return succeed();
}

int open_folder_handle(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        set_last_error_from_errno(errno);
        return -1;
    }
    std::lock_guard<std::mutex> lock(held_mutex);
    held_folders[fd] = canonical_or_folded(path);
    return fd;
}

bool close_folder_handle(int handle) {
    std::lock_guard<std::mutex> lock(held_mutex);
    const auto it = held_folders.find(handle);
    if (it == held_folders.end()) return false;
    if (::close(handle) != 0 && errno != EINTR) {
        set_last_error_from_errno(errno);
        return false;
    }
    held_folders.erase(it);
    return true;
}

void inject_failure(const std::string& path, unsigned ops, std::uint32_t error) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    injections.push_back({folded_path(path), ops, error});
}

void clear_injected_failures() {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    injections.clear();
}

void force_cross_device_moves(bool on) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    cross_device_forced = on;
}

void set_move_hook(std::function<std::uint32_t(const std::string& from, const std::string& to)> hook) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    move_hook = std::move(hook);
}

void limit_no_replace_support(no_replace_support support) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    no_replace_limit = support;
}

}  // namespace plat
