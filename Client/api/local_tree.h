#pragma once

// Giving a folder tree its local paths and creating it on disk. A name from the platform
// becomes part of a local path only when it is a valid single name; a node whose name is not
// keeps an empty local path (and so does its subtree) and is never written to disk.

#include <QString>

#include <string>

class BaseFileInfo;
class FileInfo;
class FolderInfo;

namespace local_tree {

// Not empty, not "." or "..", and without "/", "\" or NUL.
bool is_valid_remote_name(const std::string& name);

// The folder takes the path's last component as its name and the path as its local path; with
// recursive, every descendant gets its path below it.
void set_local_path(FolderInfo& folder, const QString& path, bool recursive);
// The file's local path becomes the folder path joined with its name.
void set_parent_path(FileInfo& file, const QString& folder_path);

// Through the file-system layer, under its rights guards: a file is created empty when
// missing (its parent folders too) and an existing one keeps its content; a folder is created
// when missing, then its files, then its sub-folders, stopping at the first failure without
// undoing anything. Refused: an empty local path, an invalid remote name, a name ending with
// "." or a blank.
bool create_locally(BaseFileInfo& node);
bool create_locally(FileInfo& file);
bool create_locally(FolderInfo& folder);

}  // namespace local_tree
