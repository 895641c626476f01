#pragma once

// What a folder on disk holds that the client sends as new when the watcher's reports of it were
// dropped or refused.

#include <string>
#include <vector>

struct synced_entry {
    std::string path;
    bool is_file;
};

// Every entry below the folder, each folder before what it holds; folder markers and hidden
// entries are left out, symbolic links too (reported, never entered).
std::vector<synced_entry> synced_entries_below(const std::string& folder);
