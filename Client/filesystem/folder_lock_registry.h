#pragma once

// Locks that keep the root folder of each running sync task in place: an open handle on the
// folder per held root, one registry per process.
//
// Linux cannot stop another process from renaming, moving or deleting a folder that is held
// open. What holds here: the client's own operations (genericfilesystem move and delete, which
// go through platform/fs_ops.h) refuse a held folder, or a folder containing one, with a
// sharing violation. Other programs are not stopped.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class folder_lock {
public:
    explicit folder_lock(std::string folder_path) : path(std::move(folder_path)) {}
    ~folder_lock();

    folder_lock(const folder_lock&) = delete;
    folder_lock& operator=(const folder_lock&) = delete;

    bool open();
    bool close();

    const std::string path;  // as the caller gave it

private:
    bool is_open = false;
    int handle = -1;
};

class folder_lock_registry {
public:
    using entry = std::pair<std::string, std::unique_ptr<folder_lock>>;  // key, lock
    using entries = std::vector<entry>;

    static folder_lock_registry& instance();

    // True when the folder is now held by a new entry.
    bool lock(const std::string& folder);
    // True when the folder was held and is now released.
    bool unlock(const std::string& folder);
    // The entry whose key is the generic form of the path; the caller holds the mutex.
    entries::iterator find(const std::string& folder);

    folder_lock_registry(const folder_lock_registry&) = delete;
    folder_lock_registry& operator=(const folder_lock_registry&) = delete;

private:
    folder_lock_registry() = default;
    ~folder_lock_registry() = default;

    std::mutex mutex;
    entries held;
};
