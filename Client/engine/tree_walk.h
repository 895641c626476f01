#pragma once

// The path walk of the folder-tree registry and small helpers on tree nodes. No lock: the
// registry's operations call them while they hold its mutex.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct folder_manager;

namespace tree_walk {

// The elements of the path below the root ("." and empty elements dropped); nothing when the
// path is neither the root nor below it.
std::optional<std::vector<std::string>> elements_below(const std::string& root, const std::string& path);

// The element as a remote walk compares it (Unicode NFC).
std::string remote_form(const std::string& element);

FolderInfo* subfolder_named(const FolderInfo* folder, std::string_view name);
FileInfo* file_named(const FolderInfo* folder, std::string_view name);
// The first child whose name, brought to NFC, equals the (NFC) name.
FolderInfo* subfolder_named_nfc(const FolderInfo* folder, const std::string& nfc_name);
FileInfo* file_named_nfc(const FolderInfo* folder, const std::string& nfc_name);

// Where a walk ends: the folder that should hold the last element, and that element (in the
// tree's form); for the root path itself, the root with no last element.
struct walk_end {
    FolderInfo* folder = nullptr;
    std::string last;
    bool at_root = false;
};
// Nothing when the tree is missing, the path lies outside the root or an element before the
// last is not a subfolder.
std::optional<walk_end> walk(const folder_manager& entry, const std::string& path, int tree);

// Search by id in the local (true) or remote tree of the entry, depth first; null when the
// entry, its tree or the node is missing.
FolderInfo* folder_in(const folder_manager* entry, std::int64_t id, bool local);
FileInfo* file_in(const folder_manager* entry, std::int64_t id, bool local);

// The first file of the folder's subtree (its own files first, then each subfolder's, depth
// first) that the predicate accepts.
FileInfo* file_where(const FolderInfo* folder, const std::function<bool(const FileInfo&)>& accept);

// The root path joined with the node's path below the tree's top.
std::string local_path_of(const folder_manager& entry, const BaseFileInfo* node);
std::string join(const std::string& folder, const std::string& relative);

// Detached copies: the node's own fields, without parent link or children.
std::unique_ptr<FolderInfo> copy_of(const FolderInfo& node);
std::unique_ptr<FileInfo> copy_of(const FileInfo& node);

// The node is the folder or lies below it.
bool lies_inside(const FolderInfo* node, const FolderInfo* folder);

// The sync bits a folder new in a tree takes from its parent: 7 under 7, 1 under S and D,
// else its own.
int inherited_sync_type(int own, const FolderInfo* parent);

// Takes the node out of its parent's list; false when it is not there. With destroy it is freed.
bool unlink(FileInfo* node, bool destroy);
bool unlink(FolderInfo* node, bool destroy);

}  // namespace tree_walk
