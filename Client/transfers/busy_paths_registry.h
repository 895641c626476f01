#pragma once

// The process-wide list of local paths that a transfer or a lock operation is working on. A
// path is taken only when neither it, nor a folder above it, nor anything below it is taken.
// Paths are compared by key: the generic form without a closing "/", in Unicode NFC, byte for
// byte (letter case counts). Any thread may call it.

#include <mutex>
#include <string>
#include <vector>

class busy_paths_registry {
public:
    // Created empty on first use.
    static busy_paths_registry* instance();
    // Frees the registry (at shutdown); a later instance() starts empty.
    static void destroy_instance();

    // True when the path was free and is now taken. The flag is kept with the entry.
    bool add_path(const std::string& path, int flag);
    // Takes the new path in place of the old one, in one step. When the new path cannot be
    // taken, the old one stays taken and the answer is false.
    bool rename_path(const std::string& old_path, const std::string& new_path, int flag);
    // True when an entry with exactly this key was taken and is now released.
    bool remove_path(const std::string& path);
    // Whether the path could be taken now; nothing is taken or logged.
    bool is_free(const std::string& path);

    static std::string key_of(const std::string& path);

private:
    struct entry {
        std::string key;
        int flag;
    };

    bool conflicts_locked(const std::string& key) const;

    std::mutex mutex_;
    std::vector<entry> entries_;
};
