#pragma once

// Searching, joining and pruning folder trees. Every search is a linear scan in list order;
// names compare byte for byte (UTF-8), ids as 64-bit values. No lock: a tree is used by one
// thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>

class BaseFileInfo;
class FileInfo;
class FolderInfo;

namespace foldersmanip {

// The names from the top of the tree down to the node, each preceded by "/", the `drop`
// top-most levels left out; empty when every level was dropped.
std::string get_path(const BaseFileInfo* node, unsigned drop);

// The direct files first; with recursive, then each sub-folder's search, depth first.
FileInfo* get_file_by_id(FolderInfo* folder, std::int64_t id, bool recursive);
// The folder itself, then its direct sub-folders, then (recursive) each sub-folder's search.
FolderInfo* get_folder_by_id(FolderInfo* folder, std::int64_t id, bool recursive);
// With normalise, each node's name is brought to NFC before the comparison; the searched name
// is compared as given.
FileInfo* get_file_by_name(FolderInfo* folder, const std::string& name, bool recursive,
                           bool normalise);
// Only sub-folders are compared, never the folder itself.
FolderInfo* get_folder_by_name(FolderInfo* folder, const std::string& name, bool recursive,
                               bool normalise);

// Null arguments: true. False when the node is not in the folder's list. Without destroy, the
// node's parent becomes null and the caller owns it.
bool remove_file(FolderInfo* folder, FileInfo* file, bool destroy);
bool remove_folder(FolderInfo* folder, FolderInfo* child, bool destroy);

// Files in the folder and all its descendants.
std::size_t count_files(const FolderInfo* folder);

}  // namespace foldersmanip
