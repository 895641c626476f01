/*
 * Gives a tree of folder and file records their paths on disk and then creates them there.
 * set_local_path comes first, because create_locally works from the stored local paths and refuses
 * an empty one. An invalid name leaves its node without a path, and that empty path later makes
 * creation fail and stops the walk at that node.
 */
#include "api/local_tree.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "core/win32file.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/ntfs_rights.h"

#include <QDir>
#include <QFileInfo>

namespace local_tree {

namespace {

// Empties the whole subtree, so that no descendant keeps a path from an earlier call below a
// folder that has none now.
void clear_local_paths(FolderInfo& folder) {
    folder.local_path.clear();
    for (FolderInfo* sub : folder.folders) {
        if (sub) clear_local_paths(*sub);
    }
    for (FileInfo* file : folder.files) {
        if (file) file->local_path.clear();
    }
}

// What the file system would silently change or refuse.
bool acceptable_here(const BaseFileInfo& node) {
    if (node.local_path.isEmpty()) return false;
    if (!is_valid_remote_name(node.name)) {
        logger::instance()->log("[API] Nom distant invalide, non cree en local : " + node.name,
                                loglevel::warn);
        return false;
    }
    // back() needs a non-empty name, which the validity test above has ensured.
    const char last = node.name.back();
    return last != '.' && last != ' ';
}

// The folder exists, or is created with its missing parents.
bool folder_in_place(const std::string& path) {
    // A path that exists as a file gives false rather than being replaced.
    return genericfilesystem::exists_utf8(path) ? genericfilesystem::is_directory_utf8(path)
                                                : genericfilesystem::create_directory_utf8(path);
}

}  // namespace

bool is_valid_remote_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

void set_local_path(FolderInfo& folder, const QString& path, bool recursive) {
    folder.name = QDir(path).dirName().toStdString();
    folder.local_path = path;
    if (!recursive) return;
    const QDir base(path);
    for (FolderInfo* sub : folder.folders) {
        if (!sub) continue;
        if (is_valid_remote_name(sub->name)) {
            set_local_path(*sub, base.filePath(QString::fromStdString(sub->name)), true);
        } else {
            clear_local_paths(*sub);
        }
    }
    for (FileInfo* file : folder.files) {
        if (file) set_parent_path(*file, path);
    }
}

void set_parent_path(FileInfo& file, const QString& folder_path) {
    if (!is_valid_remote_name(file.name)) {
        file.local_path.clear();
        return;
    }
    file.local_path = QDir(folder_path).filePath(QString::fromStdString(file.name));
}

// Finds the real type of the node and passes it to the matching overload. A node that is neither a
// folder nor a file gives false.
bool create_locally(BaseFileInfo& node) {
    if (auto* folder = dynamic_cast<FolderInfo*>(&node)) return create_locally(*folder);
    if (auto* file = dynamic_cast<FileInfo*>(&node)) return create_locally(*file);
    return false;
}

bool create_locally(FileInfo& file) {
    if (!acceptable_here(file)) return false;
    const std::string path = file.local_path.toStdString();
    const std::string folder = QFileInfo(file.local_path).absolutePath().toStdString();
    if (!folder_in_place(folder)) return false;
    // Declared before the handle, so the guard on the parent folder lasts until the file has been
    // closed on every way out.
    const kestro::ntfs::rights_guard guard(folder, true, true, true);
    win32file handle;
    // open_always creates a missing file and opens an existing one without truncating it.
    if (!handle.open(path, win32file::access_read_write, win32file::share_read_write_delete,
                     win32file::open_always))
        return false;
    handle.close();
    return true;
}

// The top folder needs only a path, its name is not tested. Sub-folders must pass acceptable_here
// first, so one named "old." ends the walk with false.
bool create_locally(FolderInfo& folder) {
    if (folder.local_path.isEmpty()) return false;
    const std::string path = folder.local_path.toStdString();
    if (!folder_in_place(path)) return false;
    for (FileInfo* file : folder.files) {
        if (file && !create_locally(*file)) return false;
    }
    for (FolderInfo* sub : folder.folders) {
        if (sub && !(acceptable_here(*sub) && create_locally(*sub))) return false;
    }
    return true;
}

}  // namespace local_tree
