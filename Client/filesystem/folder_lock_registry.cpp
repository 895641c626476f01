/*
 * Keeps an open folder handle for each held root in a list guarded by a mutex. lock and unlock
 * take the mutex, look the root up with find, and touch the list only once the handle has been
 * opened or closed. An entry in the list therefore stands for an open handle.
 */
#include "filesystem/folder_lock_registry.h"

#include "filesystem/genericfilesystem.h"
#include "platform/fs_ops.h"

folder_lock::~folder_lock() {
    if (is_open) close();
}

bool folder_lock::open() {
    handle = plat::open_folder_handle(path);
    is_open = handle >= 0;
    return is_open;
}

bool folder_lock::close() {
    if (!plat::close_folder_handle(handle)) return false;
    handle = -1;
    is_open = false;
    return true;
}

folder_lock_registry& folder_lock_registry::instance() {
    // Lives until the process ends; its destruction closes every handle still open.
    static folder_lock_registry registry;
    return registry;
}

folder_lock_registry::entries::iterator folder_lock_registry::find(const std::string& folder) {
    // Runs of "/" are folded first, so "/a//b" finds the entry stored for "/a/b".
    const std::string key = genericfilesystem::generic_path_utf8(folder);
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->first == key) return it;
    }
    return held.end();
}

bool folder_lock_registry::lock(const std::string& folder) {
    std::lock_guard<std::mutex> guard(mutex);
    if (find(folder) != held.end()) return false;
    auto lock = std::make_unique<folder_lock>(folder);
    if (!lock->open()) return false;
    held.emplace_back(genericfilesystem::generic_path_utf8(folder), std::move(lock));
    return true;
}

bool folder_lock_registry::unlock(const std::string& folder) {
    std::lock_guard<std::mutex> guard(mutex);
    const auto it = find(folder);
    if (it == held.end()) return false;
    // A failed close keeps the entry: the root still counts as held and unlock can be called
    // again.
    if (!it->second->close()) return false;
    held.erase(it);
    return true;
}
