#include "platform/change_notifications.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>

namespace plat {

namespace {

constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The root's parent: the root's name moved away, removed or replaced. The folders further up:
// the next folder of the path renamed or moved away (removing it would empty it first, and
// nothing can be moved onto a folder that is not empty). Removals and creations of other names
// in busy folders such as /tmp must not wake the watcher.
constexpr std::uint32_t parent_mask = IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ONLYDIR;
constexpr std::uint32_t ancestor_mask = IN_MOVED_FROM | IN_ONLYDIR;

// The second half of a rename may sit just behind the read that brought its first half.
constexpr int rename_pair_wait_ms = 5;

enum class injected_fault { none, overflow, watch_lost };

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

bool lies_at_or_below(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// The files whose attribute changes are reported, in normal form.
std::mutex attribute_watch_mutex;
std::set<std::string>& attribute_watches() {
    static std::set<std::string> files;
    return files;
}

std::string normal_form(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

bool attributes_watched_at(const std::string& path) {
    std::lock_guard<std::mutex> lock(attribute_watch_mutex);
    return !attribute_watches().empty() && attribute_watches().count(normal_form(path)) != 0;
}

void forget_attribute_watches_at_or_below(const std::string& path) {
    std::lock_guard<std::mutex> lock(attribute_watch_mutex);
    std::set<std::string>& files = attribute_watches();
    if (files.empty()) return;
    const std::string top = normal_form(path);
    for (auto it = files.lower_bound(top); it != files.end() && it->compare(0, top.size(), top) == 0;) {
        if (lies_at_or_below(*it, top))
            it = files.erase(it);
        else
            ++it;
    }
}

}  // namespace

struct change_notifier::state {
    int inotify_fd = -1;
    int wake_fd = -1;
    std::string root;
    int root_watch = -1;
    std::unordered_map<int, std::string> folder_of_watch;  // relative path, "" for the root
    // Each folder above the root, with the name in it of the next folder toward the root.
    std::unordered_map<int, std::string> path_name_of_ancestor;
    bool limit_reached = false;
    std::mutex fault_mutex;
    injected_fault fault = injected_fault::none;

    struct moved_from {
        std::uint32_t cookie = 0;
        std::string name;
        bool folder = false;
    };

    void wake() const {
        const std::uint64_t one = 1;
        if (wake_fd >= 0) {
            [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
        }
    }

    void watch_folder(const std::string& relative) {
        const std::string full = relative.empty() ? root : root + "/" + relative;
        const int wd = inotify_add_watch(inotify_fd, full.c_str(), watch_mask);
        if (wd < 0) {
            if (errno == ENOSPC) limit_reached = true;
            return;
        }
        folder_of_watch[wd] = relative;
        if (relative.empty()) root_watch = wd;
    }

    void watch_ancestors() {
        for (const auto& entry : path_name_of_ancestor) inotify_rm_watch(inotify_fd, entry.first);
        path_name_of_ancestor.clear();
        std::filesystem::path below(root);
        for (std::filesystem::path folder = below.parent_path(); !below.filename().empty();
             below = folder, folder = folder.parent_path()) {
            const std::uint32_t mask = below == std::filesystem::path(root) ? parent_mask : ancestor_mask;
            // Never the watch of a folder of the tree (a mount looping back into it): that one keeps
            // its own mask. A folder that cannot be watched leaves that way of moving the root unseen.
            const int wd = inotify_add_watch(inotify_fd, folder.c_str(), mask | IN_MASK_CREATE);
            if (wd >= 0) path_name_of_ancestor[wd] = below.filename().string();
            if (folder == folder.parent_path()) break;
        }
    }

    // A folder on the root's path taken away: the event names it in the folder above, or it is
    // the unmount of a folder of the path.
    bool takes_root_away(const inotify_event& event, const std::string& name) const {
        const auto ancestor = path_name_of_ancestor.find(event.wd);
        if (event.mask & IN_UNMOUNT) return ancestor != path_name_of_ancestor.end() || event.wd == root_watch;
        return ancestor != path_name_of_ancestor.end() && !(event.mask & IN_IGNORED) && name == ancestor->second;
    }

    // The folder and every folder below it, without following symbolic links.
    void watch_tree(const std::string& relative) {
        watch_folder(relative);
        watch_folders_below(relative);
    }

    // Folders are told from files by the type the listing gives, so that the files of a large
    // tree cost nothing but their listing; a folder that cannot be listed is watched, not entered.
    void watch_folders_below(const std::string& relative) {
        const std::string full = relative.empty() ? root : root + "/" + relative;
        DIR* listing = ::opendir(full.c_str());
        if (!listing) return;
        std::vector<std::string> folders;
        while (const dirent* entry = ::readdir(listing)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat status {};
                folder = ::fstatat(::dirfd(listing), name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(status.st_mode);
            }
            if (folder) folders.push_back(joined(relative, name));
        }
        ::closedir(listing);
        for (const std::string& folder : folders) {
            watch_folder(folder);
            watch_folders_below(folder);
        }
    }

    void forget_tree(const std::string& relative) {
        for (auto it = folder_of_watch.begin(); it != folder_of_watch.end();) {
            if (lies_at_or_below(it->second, relative)) {
                inotify_rm_watch(inotify_fd, it->first);
                it = folder_of_watch.erase(it);
            } else {
                ++it;
            }
        }
    }

    void rename_tree(const std::string& from, const std::string& to) {
        for (auto& entry : folder_of_watch) {
            if (lies_at_or_below(entry.second, from)) entry.second = to + entry.second.substr(from.size());
        }
    }

    // Reads what the kernel holds without waiting; false on a read failure.
    bool drain(std::vector<char>& bytes) const {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
            if (got > 0) {
                bytes.insert(bytes.end(), buffer, buffer + got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    bool readable_within(int ms) const {
        pollfd one{inotify_fd, POLLIN, 0};
        return ::poll(&one, 1, ms) > 0 && (one.revents & POLLIN);
    }
};

namespace {

std::mutex open_mutex;
std::set<change_notifier::state*>& open_notifiers() {
    static std::set<change_notifier::state*> notifiers;
    return notifiers;
}

void inject(injected_fault fault) {
    std::lock_guard<std::mutex> lock(open_mutex);
    for (auto* notifier : open_notifiers()) {
        {
            std::lock_guard<std::mutex> inner(notifier->fault_mutex);
            notifier->fault = fault;
        }
        notifier->wake();
    }
}

}  // namespace

change_notifier::change_notifier() = default;

change_notifier::~change_notifier() { close(); }

bool change_notifier::open(const std::string& root) {
    close();
    auto fresh = std::make_unique<state>();
    fresh->root = root;
    while (fresh->root.size() > 1 && fresh->root.back() == '/') fresh->root.pop_back();
    fresh->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    fresh->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fresh->inotify_fd < 0 || fresh->wake_fd < 0) {
        if (fresh->inotify_fd >= 0) ::close(fresh->inotify_fd);
        if (fresh->wake_fd >= 0) ::close(fresh->wake_fd);
        return false;
    }
    fresh->watch_tree(std::string());
    fresh->watch_ancestors();
    if (fresh->root_watch < 0) {
        ::close(fresh->inotify_fd);
        ::close(fresh->wake_fd);
        return false;
    }
    std::lock_guard<std::mutex> lock(open_mutex);
    state_ = std::move(fresh);
    open_notifiers().insert(state_.get());
    return true;
}

void change_notifier::close() {
    std::unique_ptr<state> closing;
    {
        // cancel() from another thread reads state_ under the same lock.
        std::lock_guard<std::mutex> lock(open_mutex);
        if (!state_) return;
        open_notifiers().erase(state_.get());
        closing = std::move(state_);
    }
    ::close(closing->inotify_fd);
    ::close(closing->wake_fd);
}

bool change_notifier::is_open() const { return static_cast<bool>(state_); }

void change_notifier::cancel() {
    // Called while another thread may be inside read(): only the flag and the eventfd are used.
    cancelled_.store(true);
    std::lock_guard<std::mutex> lock(open_mutex);
    if (state_) state_->wake();
}

change_read change_notifier::read(std::chrono::milliseconds wait) {
    change_read result;
    if (!state_) return result;
    state& s = *state_;
    if (cancelled_.load()) {
        result.status = change_read_status::cancelled;
        return result;
    }
    pollfd fds[2] = {{s.inotify_fd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
    int ready;
    do {
        ready = ::poll(fds, 2, wait.count() < 0 ? -1 : static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return result;
    if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(s.wake_fd, &count, sizeof count);
        if (cancelled_.load()) {
            result.status = change_read_status::cancelled;
            return result;
        }
        injected_fault fault;
        {
            std::lock_guard<std::mutex> lock(s.fault_mutex);
            fault = s.fault;
            s.fault = injected_fault::none;
        }
        if (fault == injected_fault::overflow) {
            result.status = change_read_status::overflow;
            return result;
        }
        if (fault == injected_fault::watch_lost) {
            result.status = change_read_status::watch_lost;
            return result;
        }
    }
    result.status = change_read_status::records;
    if (!(fds[0].revents & POLLIN)) return result;

    std::vector<char> bytes;
    if (!s.drain(bytes)) {
        result.status = change_read_status::failed;
        return result;
    }
    std::vector<state::moved_from> pending;
    // Folders whose watch the kernel dropped. Judged once the whole read is handled: a folder
    // removed and at once replaced under its name (another folder moved or made there) has its
    // new watch only after the records behind the drop.
    std::vector<std::string> unwatched;
    const auto flush_pending = [&] {
        for (const auto& from : pending) {
            result.records.push_back({change_removed, from.name});
            forget_attribute_watches_at_or_below(s.root + "/" + from.name);
            if (from.folder) s.forget_tree(from.name);
        }
        pending.clear();
    };
    const auto add = [&](int action, const std::string& name) {
        // One write after another only repeats the same record.
        if (action == change_modified && !result.records.empty() && result.records.back().action == action &&
            result.records.back().name == name)
            return;
        result.records.push_back({action, name});
    };

    std::size_t at = 0;
    for (;;) {
        if (at >= bytes.size()) {
            // A rename whose second half has not come yet: wait a moment for it.
            if (pending.empty() || !s.readable_within(rename_pair_wait_ms) || !s.drain(bytes) || at >= bytes.size())
                break;
        }
        inotify_event event;
        std::memcpy(&event, bytes.data() + at, sizeof event);
        const std::string name = event.len ? std::string(bytes.data() + at + sizeof event) : std::string();
        at += sizeof event + event.len;

        if (event.mask & IN_Q_OVERFLOW) {
            result.records.clear();
            result.status = change_read_status::overflow;
            return result;
        }
        if (s.takes_root_away(event, name)) {
            result.records.clear();
            result.status = change_read_status::root_moved;
            s.watch_ancestors();
            return result;
        }
        // Other names in the folders above the root, and their own watch's end.
        if (s.path_name_of_ancestor.count(event.wd)) {
            if (event.mask & IN_IGNORED) s.path_name_of_ancestor.erase(event.wd);
            continue;
        }
        if (event.wd == s.root_watch && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
            result.records.clear();
            result.status = change_read_status::watch_lost;
            return result;
        }
        const auto folder = s.folder_of_watch.find(event.wd);
        if (event.mask & IN_IGNORED) {
            if (folder == s.folder_of_watch.end()) continue;
            unwatched.push_back(folder->second);
            s.folder_of_watch.erase(folder);
            continue;
        }
        if (folder == s.folder_of_watch.end() || name.empty()) continue;
        const std::string relative = joined(folder->second, name);
        const bool is_folder = event.mask & IN_ISDIR;

        if (event.mask & IN_MOVED_TO) {
            const auto pair = std::find_if(pending.begin(), pending.end(),
                                           [&](const state::moved_from& from) { return from.cookie == event.cookie; });
            if (pair != pending.end()) {
                const state::moved_from from = *pair;
                pending.erase(pair);
                flush_pending();
                add(change_renamed_old_name, from.name);
                add(change_renamed_new_name, relative);
                forget_attribute_watches_at_or_below(s.root + "/" + from.name);
                forget_attribute_watches_at_or_below(s.root + "/" + relative);
                if (from.folder) s.rename_tree(from.name, relative);
            } else {
                flush_pending();
                add(change_added, relative);
                forget_attribute_watches_at_or_below(s.root + "/" + relative);
                if (is_folder) s.watch_tree(relative);
            }
            continue;
        }
        if (event.mask & IN_MOVED_FROM) {
            pending.push_back({event.cookie, relative, is_folder});
            continue;
        }
        if (event.mask & IN_ATTRIB) {
            // Most are passed over without a trace, so that a rename's two halves stay together.
            if (!is_folder && attributes_watched_at(s.root + "/" + relative)) {
                flush_pending();
                add(change_modified, relative);
            }
            continue;
        }
        flush_pending();
        if (event.mask & IN_CREATE) {
            add(change_added, relative);
            if (is_folder) s.watch_tree(relative);
        } else if (event.mask & IN_DELETE) {
            add(change_removed, relative);
            forget_attribute_watches_at_or_below(s.root + "/" + relative);
        } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
            if (!is_folder) add(change_modified, relative);
        }
    }
    flush_pending();
    for (const std::string& lost : unwatched) {
        std::error_code error;
        const bool watched = std::any_of(s.folder_of_watch.begin(), s.folder_of_watch.end(),
                                         [&](const auto& entry) { return entry.second == lost; });
        if (!watched && std::filesystem::is_directory(s.root + "/" + lost, error)) {
            result.records.clear();
            result.status = change_read_status::watch_lost;
            return result;
        }
    }
    if (s.limit_reached) {
        s.limit_reached = false;
        result.status = change_read_status::watch_limit;
    }
    return result;
}

void watch_attributes_of(const std::string& path) {
    std::lock_guard<std::mutex> lock(attribute_watch_mutex);
    std::set<std::string>& files = attribute_watches();
    if (files.size() < max_attribute_watches) files.insert(normal_form(path));
}

void stop_watching_attributes_of(const std::string& path) {
    std::lock_guard<std::mutex> lock(attribute_watch_mutex);
    attribute_watches().erase(normal_form(path));
}

bool attributes_watched(const std::string& path) { return attributes_watched_at(path); }

void inject_change_overflow() { inject(injected_fault::overflow); }

void inject_lost_watch() { inject(injected_fault::watch_lost); }

void clear_injected_change_faults() {
    std::lock_guard<std::mutex> lock(open_mutex);
    for (auto* notifier : open_notifiers()) {
        std::lock_guard<std::mutex> inner(notifier->fault_mutex);
        notifier->fault = injected_fault::none;
    }
}

}  // namespace plat
