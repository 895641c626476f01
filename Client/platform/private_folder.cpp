#include "platform/private_folder.h"

#include "platform/fs_ops.h"
#include "platform/path_keys.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace plat {
namespace {

std::mutex fallback_mutex;
std::string fallback;

constexpr mode_t private_folder_mode = 0700;

// The private folders this process made or checked, without a trailing "/": a file created
// below one of them is made 0600 by its writer.
std::mutex roots_mutex;
std::vector<std::string> private_roots;

void remember_private_root(const std::string& folder) {
    const std::string root = folded_path(folder);
    if (root.empty() || root == "/") return;
    std::lock_guard<std::mutex> lock(roots_mutex);
    if (std::find(private_roots.begin(), private_roots.end(), root) == private_roots.end())
        private_roots.push_back(root);
}

// The default access-control list "owner rwx, group none, others none" in the kernel's
// extended-attribute form: a version word, then (tag, permissions, id) entries, little-endian.
bool set_owner_only_defaults(const std::string& folder) {
    std::array<unsigned char, 4 + 3 * 8> acl{};
    const auto put = [&acl](std::size_t at, std::uint32_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) acl[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    put(0, 2, 4);  // version
    const std::uint16_t entries[3][2] = {{0x01, 07}, {0x04, 0}, {0x20, 0}};  // owner, group, others
    for (std::size_t i = 0; i < 3; ++i) {
        put(4 + i * 8, entries[i][0], 2);
        put(6 + i * 8, entries[i][1], 2);
        put(8 + i * 8, 0xFFFFFFFFu, 4);  // no user or group id
    }
    return ::setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
}

// Mode 0700 and the default list. The list is not required: a file system without them
// refuses it, and the folder's own mode still closes what it holds.
bool privatise_folder(const std::string& folder) {
    set_owner_only_defaults(folder);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    return (st.st_mode & 07777) == private_folder_mode || ::chmod(folder.c_str(), private_folder_mode) == 0;
}

std::atomic<int> folder_creations{0};

bool make_folder(const std::string& folder) {
    ++folder_creations;
    return ::mkdir(folder.c_str(), private_folder_mode) == 0;
}

std::atomic<int> umask_read_count{0};

mode_t current_umask() {
    // Read, not set and set back: another thread may be creating a file meanwhile. Downloads
    // ask, so the status is read into the stack: the line is near its top.
    ++umask_read_count;
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 022;
    char text[1024];
    std::size_t filled = 0;
    ssize_t got = 0;
    while (filled < sizeof text - 1 && (got = ::read(fd, text + filled, sizeof text - 1 - filled)) > 0)
        filled += static_cast<std::size_t>(got);
    ::close(fd);
    text[filled] = '\0';
    static constexpr char key[] = "Umask:";
    for (const char* line = text; *line != '\0';) {
        if (std::strncmp(line, key, sizeof key - 1) == 0)
            return static_cast<mode_t>(std::strtoul(line + sizeof key - 1, nullptr, 8));
        const char* end = std::strchr(line, '\n');
        if (!end) break;
        line = end + 1;
    }
    return 022;
}

// The process's status is rebuilt by the kernel at each read: a run of downloads shares one
// read this long.
constexpr auto umask_reuse_limit = std::chrono::seconds(1);

struct umask_memo {
    int scopes = 0;
    bool known = false;
    mode_t mask = 0;
    std::chrono::steady_clock::time_point read_at;
};
thread_local umask_memo thread_umask_memo;

mode_t usual_umask() {
    if (thread_umask_memo.scopes == 0) return current_umask();
    const auto now = std::chrono::steady_clock::now();
    if (!thread_umask_memo.known || now - thread_umask_memo.read_at >= umask_reuse_limit) {
        thread_umask_memo.mask = current_umask();
        thread_umask_memo.read_at = now;
        thread_umask_memo.known = true;
    }
    return thread_umask_memo.mask;
}

std::string system_temp() {
    std::string temp = QDir::tempPath().toStdString();
    while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
    return temp;
}

}  // namespace

bool ensure_private_folder(const std::string& path, std::string& reason) {
    reason.clear();
    struct stat st {};
    // Every upload asks for the working area: an entry already there goes straight to the checks
    // a refused creation would have led to.
    const bool there = ::lstat(path.c_str(), &st) == 0;
    const bool created = !there && make_folder(path);
    if (!there && !created && errno != EEXIST) {
        reason = std::string("cannot create the folder: ") + std::strerror(errno);
        return false;
    }
    if (!there && ::lstat(path.c_str(), &st) != 0) {
        reason = std::string("cannot read the folder: ") + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        reason = "it is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = "it is not a folder";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        reason = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    if ((st.st_mode & 07777) != private_folder_mode && !privatise_folder(path)) {
        reason = std::string("cannot make the folder private: ") + std::strerror(errno);
        return false;
    }
    if (created) set_owner_only_defaults(path);
    remember_private_root(path);
    return true;
}

bool make_private_folder(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return false;
    struct stat st {};
    // Asked for at each use of the data folders: one look when the folder is already there.
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        remember_private_root(folder);
        return true;
    }
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) create_directories(folder.substr(0, slash));
    if (make_folder(folder)) {
        remember_private_root(folder);
        return privatise_folder(folder);
    }
    if (errno != EEXIST) return false;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    remember_private_root(folder);
    return true;
}

bool tighten_private_tree(const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(root, error)) return !fs::exists(root, error);
    remember_private_root(root);
    bool all = privatise_folder(root);
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
    if (error) return false;
    for (; it != end; it.increment(error)) {
        if (error) return false;
        const fs::file_status status = it->symlink_status(error);
        if (error) {
            all = false;
            continue;
        }
        const std::string entry = it->path().string();
        if (fs::is_directory(status)) {
            all = privatise_folder(entry) && all;
        } else if (fs::is_regular_file(status)) {
            const auto mode = static_cast<mode_t>(status.permissions());
            if ((mode & 077) != 0 && ::chmod(entry.c_str(), mode & 0700) != 0) all = false;
        }
    }
    return all && !error;
}

bool in_private_folder(const std::string& path) {
    const std::string folded = folded_path(path);
    std::lock_guard<std::mutex> lock(roots_mutex);
    return std::any_of(private_roots.begin(), private_roots.end(),
                       [&folded](const std::string& root) { return folded != root && at_or_below(folded, root); });
}

mode_t new_file_mode(const std::string& path) { return in_private_folder(path) ? 0600 : 0666; }

bool create_private_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST;
    ::close(fd);
    return true;
}

bool close_to_others(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), st.st_mode & 07700) == 0;
}

bool give_usual_file_mode(const std::string& path) {
    return ::chmod(path.c_str(), 0666 & ~usual_umask()) == 0;
}

umask_reuse::umask_reuse() { ++thread_umask_memo.scopes; }

umask_reuse::~umask_reuse() {
    if (--thread_umask_memo.scopes == 0) thread_umask_memo.known = false;
}

int umask_reads() { return umask_read_count.load(); }

std::string private_working_area(std::string& refusal) {
    refusal.clear();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string place;
    if (runtime && *runtime) {
        place = runtime;
        while (place.size() > 1 && place.back() == '/') place.pop_back();
        place += "/Kestrova Derav";
    } else {
        place = system_temp() + "/Kestrova Derav-" + std::to_string(::geteuid());
    }
    if (ensure_private_folder(place, refusal)) return place;
    refusal = place + ": " + refusal;

    std::lock_guard<std::mutex> lock(fallback_mutex);
    struct stat st {};
    if (fallback.empty() || ::lstat(fallback.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::string pattern = system_temp() + "/Kestrova Derav-" + std::to_string(::geteuid()) + "-XXXXXX";
        if (::mkdtemp(pattern.data())) {
            fallback = pattern;  // mkdtemp makes it 0700
            remember_private_root(fallback);
        }
    }
    return fallback;
}

int private_folder_creations() { return folder_creations.load(); }

}  // namespace plat
