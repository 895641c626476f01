// The registry's tree updates: sync bits, renames, node moves and removals, with their cache
// rows.

#include "engine/folder_tree_registry.h"

#include "api/foldersmanip.h"
#include "core/logger.h"
#include "database/databasemanager.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"

namespace {
using lock_type = std::lock_guard<registry_mutex>;

// Changes the in-memory trees and carries renames, moves and removals into the cache rows through
// `databasemanager`. The public methods take the lock, turn ids or paths into nodes, and leave
// shared work to helpers that expect the lock to be held. Changes of sync bits keep the file
// indexes standing; the other public methods here take the plain lock and make them stale. Renames
// and moves alter the node first and write the row from it, so a failed write returns false with
// the tree already changed. Removals delete the row first and then the node.
const char* const rename_row_failed_local =
    "[DBG] Impossible de mettre a jour le nom du fichier local lors de son renommage dans folderscache.db";
const char* const rename_row_failed_remote =
    "[DBG] Impossible de mettre a jour le nom du fichier distant lors de son renommage dans folderscache.db";

using tree_walk::folder_in;

bool change_sync_bits(folder_manager* entry, std::int64_t folder_id, int bits, bool set) {
    if (!entry) return false;
    // With `sync_type` 5 and bits 3, setting gives 7 and clearing gives 4. Only the node in memory
    // changes; no row is written here.
    if (FolderInfo* folder = folder_in(entry, folder_id, false))
        folder->sync_type = set ? (folder->sync_type | bits) : (folder->sync_type & ~bits);
    return true;
}
}  // namespace

// A folder's bits only: no file node changes.
bool folder_tree_registry::set_sync_bits(int task_id, std::int64_t folder_id, const int* bits) {
    files_kept_lock lock(mutex_);
    // A null `bits` counts as 0, which leaves `sync_type` as it is.
    return change_sync_bits(find_entry_unlocked(task_id), folder_id, bits ? *bits : 0, true);
}

bool folder_tree_registry::clear_sync_bits(int task_id, std::int64_t folder_id, const int* bits) {
    files_kept_lock lock(mutex_);
    return change_sync_bits(find_entry_unlocked(task_id), folder_id, bits ? *bits : 0, false);
}

bool folder_tree_registry::rename_folder_unlocked(int task_id, std::int64_t folder_id, const std::string& name,
                                                  bool local) {
    FolderInfo* folder = folder_in(find_entry_unlocked(task_id), folder_id, local);
    if (!folder) return false;
    // Has to come before `updateFolder`, which is handed the node. False therefore has two
    // meanings: no such folder, or a row that was not written while the node already bears the new
    // name.
    folder->name = name;
    if (databasemanager::instance()->updateFolder(folder, task_id, local)) return true;
    log_debug(local ? rename_row_failed_local : rename_row_failed_remote);
    return false;
}

bool folder_tree_registry::rename_local_folder(int task_id, std::int64_t folder_id, const std::string& name) {
    lock_type lock(mutex_);
    return rename_folder_unlocked(task_id, folder_id, name, true);
}

bool folder_tree_registry::rename_remote_folder(int task_id, std::int64_t folder_id, const std::string& name) {
    lock_type lock(mutex_);
    return rename_folder_unlocked(task_id, folder_id, name, false);
}

bool folder_tree_registry::remove_file(int task_id, std::int64_t file_id) {
    if (file_id == 0) return false;
    lock_type lock(mutex_);
    FileInfo* file = tree_walk::file_in(find_entry_unlocked(task_id), file_id, false);
    if (!file) return false;
    // The row's deletion is not checked; the node leaves the tree either way.
    databasemanager::instance()->deleteFile(file_id, task_id, false);
    tree_walk::unlink(file, true);
    return true;
}

tree_result folder_tree_registry::remove_remote_folder(int task_id, std::int64_t folder_id) {
    lock_type lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return {TaskNotFound, std::string()};
    // Checked after the task, so an unknown task gives `TaskNotFound` even when the id is 0.
    if (folder_id == 0) return {Unknown, std::string()};
    FolderInfo* folder = folder_in(entry, folder_id, false);
    if (!folder) return {ElementNotFound, std::string()};
    databasemanager::instance()->deleteFolder(folder_id, task_id, false);
    // The root hangs under no parent and is owned by the entry, so it is freed through its
    // pointer. The entry then has no remote tree, and `root_id` answers remote requests from the
    // local one.
    if (folder == entry->remote_root.get())
        entry->remote_root.reset();
    else
        tree_walk::unlink(folder, true);
    return {Ok, std::string()};
}

bool folder_tree_registry::remove_by_path(int task_id, const std::string& path, int mode) {
    lock_type lock(mutex_);
    const folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return false;
    // The root path is left out, so the task's local root node is not removed here.
    if (const auto end = tree_walk::walk(*entry, path, local_tree_index); end && !end->at_root) {
        if (FolderInfo* folder = tree_walk::subfolder_named(end->folder, end->last)) {
            // The id is read from the node, so the row has to go before `unlink` takes the node
            // away.
            databasemanager::instance()->deleteFolder(folder->id, task_id, true);
            tree_walk::unlink(folder, true);
        } else if (FileInfo* file = tree_walk::file_named(end->folder, end->last)) {
            databasemanager::instance()->deleteFile(file->id, task_id, true);
            tree_walk::unlink(file, true);
        }
    }
    // Only what lies inside the task's folder is ever deleted on its behalf.
    const auto below = tree_walk::elements_below(entry->root_path, path);
    // An empty `below` is the root folder itself, which is thus never deleted from here. The
    // outcome of the deletion is not passed on.
    if (mode != leave_disk && below && !below->empty())
        genericfilesystem::delete_fle_or_folder_utf8(path, mode == to_recycle_bin, true);
    return true;
}

bool folder_tree_registry::move_folder_unlocked(int task_id, std::int64_t folder_id, std::int64_t new_parent_id,
                                                bool local) {
    const folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return false;
    FolderInfo* folder = folder_in(entry, folder_id, local);
    // The parent is looked up by `parent_id` and must be the very node that the `parent` link
    // names. A folder whose two references disagree, or which has no parent, is not moved.
    FolderInfo* parent = folder ? folder_in(entry, folder->parent_id, local) : nullptr;
    FolderInfo* new_parent = folder_in(entry, new_parent_id, local);
    if (!folder || !parent || !new_parent || folder->parent != parent) return false;
    // A folder cannot go inside itself: its subtree would leave the tree.
    if (tree_walk::lies_inside(new_parent, folder)) return false;
    // `false` because the node is used again below: it is only detached, and its subtree travels
    // with it.
    foldersmanip::remove_folder(parent, folder, false);
    // Id and link are set together, as the check above demands that they agree on the next move.
    folder->parent_id = new_parent->id;
    folder->parent = new_parent;
    // Appended at the end, so even a move to the same parent changes the folder's place among its
    // siblings.
    new_parent->folders.push_back(folder);
    if (databasemanager::instance()->updateFolder(folder, task_id, local)) return true;
    log_debug(local ? rename_row_failed_local : rename_row_failed_remote);
    return false;
}

bool folder_tree_registry::move_local_folder(int task_id, std::int64_t folder_id, std::int64_t new_parent_id) {
    lock_type lock(mutex_);
    return move_folder_unlocked(task_id, folder_id, new_parent_id, true);
}

bool folder_tree_registry::move_remote_folder(int task_id, std::int64_t folder_id, std::int64_t new_parent_id) {
    lock_type lock(mutex_);
    return move_folder_unlocked(task_id, folder_id, new_parent_id, false);
}

bool folder_tree_registry::move_file_node(int task_id, bool local, FileInfo* node, FolderInfo* new_parent,
                                          const FileInfo* source) {
    // Expects the caller to hold the lock. False from here means nothing was touched, while false
    // from the row update below means the node has already moved.
    if (!node || !new_parent || !source) return false;
    tree_walk::unlink(node, false);
    new_parent->files.push_back(node);
    node->parent = new_parent;
    node->parent_id = new_parent->id;
    // Name and dates come from `source`; the node's id, size and hash are left as they were.
    node->name = source->name;
    node->modification = source->modification;
    node->creation = source->creation;
    return databasemanager::instance()->updateFile(node, task_id, local);
}

bool folder_tree_registry::move_folder_node(int task_id, bool local, FolderInfo* node, FolderInfo* new_parent,
                                            const FolderInfo* source) {
    // A new parent inside the folder itself is refused before anything is detached; files need no
    // such check, as nothing hangs under them.
    if (!node || !new_parent || !source || tree_walk::lies_inside(new_parent, node)) return false;
    tree_walk::unlink(node, false);
    new_parent->folders.push_back(node);
    node->parent = new_parent;
    node->parent_id = new_parent->id;
    // Only the name is taken over, not the dates as for a file. It must be set before
    // `updateFolder` is handed the node.
    node->name = source->name;
    return databasemanager::instance()->updateFolder(node, task_id, local);
}
