/*
 * Makes detached heap nodes with fixed dates, which add then links to a parent in both directions;
 * nothing here frees them.
 */
#pragma once

// Builders of small folder trees for the cache tests.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"

#include <cstdint>
#include <string>

namespace dbtest {

// Cut to 32 bits this becomes 705032704, so a narrowed id no longer compares equal.
constexpr std::int64_t BIG = 5000000000LL;  // ids above 2^32

inline FolderInfo* folder_node(std::int64_t id, const std::string& name, int sync_type = 0) {
    auto* f = new FolderInfo;
    f->id = id;
    f->name = name;
    f->sync_type = sync_type;
    f->modification = std::string("2024-05-01T10:20:30+00:00");
    return f;
}

inline FileInfo* file_node(std::int64_t id, const std::string& name, std::uint64_t size = 10,
                           const std::string& hash = "d41d8cd98f00b204e9800998ecf8427e") {
    auto* f = new FileInfo;
    f->id = id;
    f->name = name;
    f->size = size;
    f->hash = hash;
    // A space and no offset, unlike the folders' date, so a mixed tree carries both text forms.
    f->modification = std::string("2024-06-02 08:00:00");
    return f;
}

inline FolderInfo* add(FolderInfo* parent, FolderInfo* child) {
    child->parent = parent;
    // Copied now: a parent id changed later does not reach the child.
    child->parent_id = parent->id;
    parent->folders.push_back(child);
    return child;
}

inline FileInfo* add(FolderInfo* parent, FileInfo* child) {
    child->parent = parent;
    child->parent_id = parent->id;
    parent->files.push_back(child);
    return child;
}

}  // namespace dbtest
