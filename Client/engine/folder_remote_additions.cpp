// Making a folder, or every folder on the way to a path, present in a task's remote tree and on
// the platform, with the rows of RemoteFolders; and recording a file that has just been
// transferred in both trees.

#include "engine/folder_tree_registry.h"

#include "api/apifunctions.h"
#include "api/foldersmanip.h"
#include "api/model/remote_event_types.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "engine/remote_handler_support.h"
#include "engine/server_error_retry.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/write_times.h"

#include <algorithm>
#include <set>
#include <vector>

namespace {
using lock_type = std::lock_guard<registry_mutex>;

constexpr int one_level = 6;

// Hangs the node (the caller gives up ownership) under the parent.
void hang_under(FolderInfo* node, FolderInfo* parent) {
    node->parent = parent;
    node->parent_id = parent->id;
    node->sync_type = tree_walk::inherited_sync_type(node->sync_type, parent);
    parent->folders.push_back(node);
}

// The ids of the folder and of every folder above it.
std::set<std::int64_t> ids_up_from(const FolderInfo* folder) {
    std::set<std::int64_t> ids;
    for (const FolderInfo* at = folder; at; at = at->parent) ids.insert(at->id);
    return ids;
}

bool holds_any_of(const FolderInfo& folder, const std::set<std::int64_t>& ids) {
    if (ids.count(folder.id)) return true;
    return std::any_of(folder.folders.begin(), folder.folders.end(),
                       [&](const FolderInfo* sub) { return sub && holds_any_of(*sub, ids); });
}

// The id changes; what hangs below it follows.
void give_id(FolderInfo* folder, std::int64_t id) {
    folder->id = id;
    for (FolderInfo* sub : folder->folders)
        if (sub) sub->parent_id = id;
    for (FileInfo* file : folder->files)
        if (file) file->parent_id = id;
}

// For every folder of the new chain that the platform already held, one partial
// synchronisation of one level, so that what it holds there is fetched.
void queue_partial_syncs(const FolderInfo* top, std::int64_t top_parent_id, const std::string& path,
                         const std::list<std::int64_t>& existed, int task_id) {
    std::int64_t parent_id = top_parent_id;
    for (const FolderInfo* node = top; node; node = node->folders.empty() ? nullptr : node->folders.front()) {
        if (std::find(existed.begin(), existed.end(), node->id) != existed.end()) {
            logger::instance()->log(
                translations::instance()->tr("TL2_CREATING_PARTIAL_SYNC_EVENT", std::to_string(node->id), path),
                loglevel::warn);
            RemoteEventEntity event = remote_steps::engine_event(remote_event_type::folder_partial_sync, node->id, parent_id, task_id);
            event.option = one_level;
            EventManager::instance()->addRemoteEvent(event, false);
        }
        parent_id = node->id;
    }
}
// A folder of the new chain that the platform already held and that the remote tree knows under
// another name or at another place: the platform renamed or moved it there and that change has
// not come in yet. Taking it here would leave one folder twice in the tree.
bool known_elsewhere(const folder_manager* entry, const FolderInfo* top, const FolderInfo* parent) {
    for (const FolderInfo* node = top; node;
         node = node->folders.size() == 1 ? node->folders.front() : nullptr) {
        const FolderInfo* known = tree_walk::folder_in(entry, node->id, false);
        if (!known) continue;
        const bool same_place =
            node == top && known->parent == parent &&
            tree_walk::subfolder_named(parent, tree_walk::remote_form(node->name)) == known;
        if (!same_place) return true;
    }
    return false;
}

// What the listing shows inside the folder that the tree holds elsewhere was moved in on the
// platform, its move not handled yet: one node per id, which the move's own event places.
void leave_out_held_elsewhere(const folder_manager* entry, FolderInfo& listed) {
    std::vector<FolderInfo*> folders;
    for (FolderInfo* sub : listed.folders)
        if (sub && tree_walk::folder_in(entry, sub->id, false)) folders.push_back(sub);
    for (FolderInfo* sub : folders) foldersmanip::remove_folder(&listed, sub, true);
    std::vector<FileInfo*> files;
    for (FileInfo* file : listed.files)
        if (file && tree_walk::file_in(entry, file->id, false)) files.push_back(file);
    for (FileInfo* file : files) foldersmanip::remove_file(&listed, file, true);
}
}  // namespace

remote_padd_result folder_tree_registry::padd_folder_to_remote_list(folder_manager* entry, const std::string& path,
                                                                    apifunctions* api) {
    if (!entry) {
        log_debug("[DBG] Impossible de trouver le gestionnaire de dossier (padd_folder_to_remote_list)");
        return {nullptr, TaskNotFound};
    }
    FolderInfo* deepest = entry->remote_root.get();
    const auto elements = tree_walk::elements_below(entry->root_path, path);
    if (!deepest || !elements) return {nullptr, Unknown};

    std::vector<std::string> missing;
    for (const std::string& element : *elements) {
        const std::string name = tree_walk::remote_form(element);
        if (missing.empty())
            if (FolderInfo* sub = tree_walk::subfolder_named(deepest, name)) {
                deepest = sub;
                continue;
            }
        missing.push_back(name);
    }
    if (missing.empty()) return {deepest, Ok};
    if (!api) return {nullptr, Unknown};

    std::list<std::int64_t> existed;
    created_folders created = api->create_folders(missing, deepest->id, true, &existed, true);
    if (!created.first || !created.last) return {nullptr, created.code};
    FolderInfo* top = created.first.get();
    if (known_elsewhere(entry, top, deepest)) {
        log_debug_string(
            "[DBG] padd_folder_to_remote_list : le dossier distant de ce nom est connu a un autre "
            "emplacement, son renommage ou deplacement n'est pas encore applique. path=\"" +
            path + "\"");
        return {nullptr, API_OTHER_ERROR};
    }
    queue_partial_syncs(top, deepest->id, path, existed, entry->task_id);

    // The local folders of the same names take the platform's ids.
    FolderInfo* renumbered = nullptr;
    std::int64_t old_id = 0;
    FolderInfo* local = tree_walk::folder_in(entry, deepest->id, true);
    for (const FolderInfo* node = top; local && node;) {
        local = tree_walk::subfolder_named_nfc(local, tree_walk::remote_form(node->name));
        if (!local) break;
        if (local->id != node->id) {
            if (!renumbered) {
                renumbered = local;
                old_id = local->id;
            }
            give_id(local, node->id);
        }
        node = node->folders.size() == 1 ? node->folders.front() : nullptr;
    }

    hang_under(created.first.release(), deepest);
    databasemanager* db = databasemanager::instance();
    db->addFolder(top, entry->task_id, false, false, false);
    if (renumbered) {
        if (old_id != 0) db->deleteFolder(old_id, entry->task_id, true);
        db->addFolder(renumbered, entry->task_id, true, false, false);
    }
    return {created.last, Ok};
}

tree_result folder_tree_registry::add_folder_to_remote_list(int task_id, std::int64_t folder_id,
                                                            std::int64_t parent_id, apifunctions* api) {
    lock_type lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return {TaskNotFound, std::string()};
    if (!api) return {Unknown, std::string()};
    // 0 names no folder; the platform would list the top of the account instead.
    if (folder_id == 0) return {RemoteElementNotFound, std::string()};

    folder_tree_result fetched = server_error_retry::retried(
        [&] { return api->get_folder_tree(folder_id, 0, 2); },
        [](const folder_tree_result& result) { return !result.tree && result.code == API_OTHER_ERROR; });
    if (!fetched.tree) {
        switch (fetched.code) {
        case API_NOT_FOUND: return {RemoteElementNotFound, std::string()};
        case API_PERMISSION_DENIED: return {PermissionDenied, std::string()};
        case API_NO_RESPONSE: return {NoResponse, std::string()};
        default:
            log_debug("[Evt] add_folder_to_remote_list : Erreur lors du listing du repertoire distant");
            return {fetched.code == API_OTHER_ERROR ? ServerError : Unknown, std::string()};
        }
    }
    if (!fetched.tree->can_read || !fetched.tree->can_write)
        EventManager::instance()->pushFrontRemoteEvent(remote_steps::engine_event(remote_event_type::rights_changed, 0, folder_id, task_id));

    FolderInfo* parent = tree_walk::folder_in(entry, parent_id, false);
    if (!parent) {
        log_debug("[DBG] add_folder_to_remote_list : Parent folder is NULL");
        return {ParentNotFound, std::string()};
    }
    // Another folder than the one asked for, or one that holds its own new parent (a stale
    // event): hung there, the tree and its rows would loop.
    if (fetched.tree->id != folder_id || holds_any_of(*fetched.tree, ids_up_from(parent))) {
        log_debug_string("[DBG] add_folder_to_remote_list : le dossier liste ne peut pas aller sous ce parent foid=" +
                  std::to_string(folder_id) + " parentid=" + std::to_string(parent_id));
        return {Unknown, std::string()};
    }
    // Held elsewhere, the folder was moved after the event was made (its creation's event can come
    // after this device moved it): one node per id, which the move's own event places.
    const bool known = tree_walk::folder_in(entry, folder_id, false) != nullptr;
    if (!known) {
        leave_out_held_elsewhere(entry, *fetched.tree);
        FolderInfo* node = fetched.tree.release();
        hang_under(node, parent);
        if (!databasemanager::instance()->addFolder(node, task_id, false, true, false))
            log_debug("[DBG] Une erreur est survenue lors de l'ajout du dossier dans notre liste distante cache.");
    }
    return {Ok, std::string()};
}

remote_folder_ids folder_tree_registry::ensure_remote_folders(int task_id, const std::string& path,
                                                              apifunctions* api) {
    // Folders only: new ones hold no file yet.
    files_kept_lock lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return {0, 0, TaskNotFound};
    const remote_padd_result added = padd_folder_to_remote_list(entry, path, api);
    if (!added.folder) return {0, 0, added.status};
    return {added.folder->id, added.folder->parent ? added.folder->parent->id : 0, added.status};
}

namespace {
// The child of the folder with that name, created (and linked) when missing; `created` tells.
FileInfo* file_slot(FolderInfo* folder, const std::string& name, bool& created) {
    FileInfo* node = tree_walk::file_named(folder, name);
    created = node == nullptr;
    if (created) {
        node = new FileInfo;
        node->name = name;
        node->parent = folder;
        node->parent_id = folder->id;
        folder->files.push_back(node);
    }
    return node;
}

// With the index told of the new id and digest.
void take_transfer_fields(FileInfo& node, const FileInfo& file, file_index* index, bool local) {
    if (index) index->remove(&node, local);
    node.id = file.id;
    node.size = file.size;
    node.hash = file.hash;
    node.guid = file.guid;
    if (index) index->add(&node, local);
}


// The client moved the file's folder while the file was in transfer (it followed the platform): the
// file went along, and its old path names a place the platform no longer has.
std::string place_after_client_moves(const folder_manager& entry, const std::string& path, std::int64_t folder_id) {
    if (folder_id <= 0) return path;
    const FolderInfo* local = tree_walk::folder_in(&entry, folder_id, true);
    if (!local || !tree_walk::folder_in(&entry, folder_id, false)) return path;
    const std::string now = tree_walk::local_path_of(entry, local);
    const std::string before = genericfilesystem::parent_path_utf8(path);
    if (genericfilesystem::generic_path_utf8(now) == genericfilesystem::generic_path_utf8(before)) return path;
    const std::string moved = tree_walk::join(now, genericfilesystem::file_name_utf8(path));
    log_debug_string("[Evt] fina=\"" + path + "\" enregistre a la nouvelle place de son dossier : \"" + moved + "\"");
    return moved;
}

}  // namespace

void folder_tree_registry::add_file_to_lists(int task_id, const std::string& transferred_path,
                                             std::unique_ptr<FileInfo> file, apifunctions* api,
                                             std::optional<boost::posix_time::ptime> sent_write_time) {
    // The file nodes it changes, it tells the index of.
    files_kept_lock lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry || !file) return;
    const std::string local_path = place_after_client_moves(*entry, transferred_path, file->parent_id);
    const std::string parent_path = genericfilesystem::parent_path_utf8(local_path);
    FolderInfo* remote_parent = padd_folder_to_remote_list(entry, parent_path, api).folder;
    // The file was on disk a moment ago: a parent missing there now was moved or deleted by the
    // user since, and made again it would stand empty where no report of that change looks.
    FolderInfo* local_parent = padd_folder_to_local_list(entry, parent_path, 0, 0).folder;
    if (!remote_parent || !local_parent) {
        logger::instance()->log(translations::instance()->tr("TL2_ADD_REMOTE_FILE_TO_LISTS_ERROR", local_path,
                                                             std::to_string(task_id),
                                                             local_parent ? "true" : "false",
                                                             remote_parent ? "true" : "false"),
                                loglevel::error);
        return;
    }

    bool created = false;
    const std::string name = genericfilesystem::file_name_utf8(local_path);
    // The client moved the file away from this path while it was being sent (it followed a rename
    // made on the platform): the local tree holds it at its new place already, and a second node
    // with its id here would be the one a later deletion or move of the file finds.
    const FileInfo* elsewhere = file->id != 0 ? file_by_id_unlocked(entry, file->id, true) : nullptr;
    const bool moved_away = elsewhere && elsewhere != tree_walk::file_named(local_parent, name) &&
                            !genericfilesystem::exists_utf8(local_path);
    // At the folder's new place the upload's hold on the old path kept nothing busy: a download
    // may have written there since the content was read. The disk holds what the local tree says
    // of that download, not what was sent.
    const bool sent_time_known = sent_write_time && !sent_write_time->is_not_a_date_time();
    const bool replaced_meanwhile = sent_time_known && local_path != transferred_path &&
                                    genericfilesystem::precise_write_time_utf8(local_path) != *sent_write_time;
    // Both rows go in one commit, written while the lock is still held.
    std::vector<databasemanager::file_row> rows;
    file_index* index = standing_index(entry);
    if (!moved_away && !replaced_meanwhile) {
        FileInfo* local = file_slot(local_parent, name, created);
        if (created && index) index->add(local, true);
        // A node the first synchronisation found on disk has no platform id and no row yet.
        const bool unstored = local->id == 0;
        take_transfer_fields(*local, *file, index, true);
        // With its part of the second: the start-up comparison tells by it a rewrite of the same
        // length made within the second the client wrote or read the file.
        local->modification =
            sent_time_known ? *sent_write_time : genericfilesystem::precise_write_time_utf8(local_path);
        rows.push_back({local, true, created || unstored});
    }

    FileInfo* remote = file_slot(remote_parent, file->name, created);
    if (created && index) index->add(remote, false);
    const bool unstored = remote->id == 0;
    take_transfer_fields(*remote, *file, index, false);
    remote->name = file->name;
    remote->modification = file->modification;
    rows.push_back({remote, false, created || unstored});
    databasemanager::instance()->storeFiles(rows, task_id);
}
