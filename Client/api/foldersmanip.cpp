/*
 * Searches, measures and prunes folder trees linked by raw pointers: downwards through the files
 * and folders lists, upwards through parent. The searches check one level fully before they
 * recurse, and skip null entries. What they return points into the tree itself, so it is valid
 * only while that node lives.
 */
#include "api/foldersmanip.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "core/text_utils.h"

#include <algorithm>
#include <vector>

namespace foldersmanip {

namespace {

// Only the node's name is normalised, so a wanted name holding "e" plus a combining accent cannot
// match when normalise is set; callers pass it in NFC.
bool same_name(const std::string& node_name, const std::string& wanted, bool normalise) {
    return (normalise ? normalize_nfc(node_name) : node_name) == wanted;
}

void log_invalid_root(const char* operation) {
    log_debug_string(std::string("[API] foldersmanip::") + operation + " : Root folder invalide");
}

}  // namespace

std::string get_path(const BaseFileInfo* node, unsigned drop) {
    std::vector<const std::string*> names;  // the node's first, the top's last
    for (const BaseFileInfo* at = node; at; at = at->parent) names.push_back(&at->name);
    // Names run from node to top, so dropping levels pops from the back: a.txt in docs in root
    // with drop 1 gives "/docs/a.txt". The empty check lets drop exceed the depth.
    while (drop > 0 && !names.empty()) {
        names.pop_back();
        --drop;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + **it;
    return path;
}

FileInfo* get_file_by_id(FolderInfo* folder, std::int64_t id, bool recursive) {
    if (!folder) {
        log_invalid_root("get_file_by_id");
        return nullptr;
    }
    for (FileInfo* file : folder->files) {
        if (file && file->id == id) return file;
    }
    if (!recursive) return nullptr;
    for (FolderInfo* sub : folder->folders) {
        if (!sub) continue;
        if (FileInfo* found = get_file_by_id(sub, id, true)) return found;
    }
    return nullptr;
}

// A match among the direct sub-folders wins over a deeper one, even if the deeper one sits under
// an earlier sibling. The recursive call compares each sub-folder again as its own starting
// folder, which changes nothing.
FolderInfo* get_folder_by_id(FolderInfo* folder, std::int64_t id, bool recursive) {
    if (!folder) {
        log_invalid_root("get_folder_by_id");
        return nullptr;
    }
    if (folder->id == id) return folder;
    for (FolderInfo* sub : folder->folders) {
        if (sub && sub->id == id) return sub;
    }
    if (!recursive) return nullptr;
    for (FolderInfo* sub : folder->folders) {
        if (!sub) continue;
        if (FolderInfo* found = get_folder_by_id(sub, id, true)) return found;
    }
    return nullptr;
}

FileInfo* get_file_by_name(FolderInfo* folder, const std::string& name, bool recursive,
                           bool normalise) {
    // A null folder gives null without the log line the other searches write.
    if (!folder) return nullptr;
    for (FileInfo* file : folder->files) {
        if (file && same_name(file->name, name, normalise)) return file;
    }
    if (!recursive) return nullptr;
    for (FolderInfo* sub : folder->folders) {
        if (!sub) continue;
        if (FileInfo* found = get_file_by_name(sub, name, true, normalise)) return found;
    }
    return nullptr;
}

FolderInfo* get_folder_by_name(FolderInfo* folder, const std::string& name, bool recursive,
                               bool normalise) {
    if (!folder) {
        log_invalid_root("get_folder_by_name");
        return nullptr;
    }
    for (FolderInfo* sub : folder->folders) {
        if (sub && same_name(sub->name, name, normalise)) return sub;
    }
    if (!recursive) return nullptr;
    for (FolderInfo* sub : folder->folders) {
        if (!sub) continue;
        if (FolderInfo* found = get_folder_by_name(sub, name, true, normalise)) return found;
    }
    return nullptr;
}

namespace {

// Nodes are matched by address, not by id or name. A node absent from the list is neither deleted
// nor detached, even with destroy, so on false the caller's pointer and its ownership are
// unchanged.
template <typename Node>
bool remove_node(std::vector<Node*>& list, Node* node, bool destroy) {
    const auto it = std::find(list.begin(), list.end(), node);
    if (it == list.end()) return false;
    // Unlinked before the delete, so the list never holds a dangling pointer.
    list.erase(it);
    if (destroy) {
        delete node;
    } else {
        node->parent = nullptr;
    }
    return true;
}

}  // namespace

bool remove_file(FolderInfo* folder, FileInfo* file, bool destroy) {
    if (!folder || !file) return true;
    return remove_node(folder->files, file, destroy);
}

bool remove_folder(FolderInfo* folder, FolderInfo* child, bool destroy) {
    if (!folder || !child) return true;
    return remove_node(folder->folders, child, destroy);
}

std::size_t count_files(const FolderInfo* folder) {
    if (!folder) return 0;
    std::size_t count = folder->files.size();
    // A null sub-folder adds 0, through the check at the top.
    for (const FolderInfo* sub : folder->folders) count += count_files(sub);
    return count;
}

}  // namespace foldersmanip
