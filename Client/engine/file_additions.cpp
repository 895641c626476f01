// Recording a transferred file in both trees of its task, with the chain of remote parent
// folders created where the remote tree lacks it.

#include "engine/folder_tree_registry.h"

#include "api/apifunctions.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"

#include <algorithm>
#include <list>

namespace {

// The file's fields a transfer brings; the name is given separately (the local one may differ).
void take_fields(FileInfo& node, const FileInfo& file, const std::string& name) {
    // The parent link and the modification time are left alone: the first is set when the node is
    // created, the second by the caller, since it differs between the two trees.
    node.id = file.id;
    node.name = name;
    node.size = file.size;
    node.hash = file.hash;
    node.guid = file.guid;
}

// The child named `name` of the folder, created and hung there when missing; true when new.
FileInfo* file_node_in(FolderInfo* folder, const std::string& name, bool& created) {
    // The new node is linked into the folder before its id and name are filled in, so the caller
    // must call take_fields before anything looks it up. The created flag later decides between
    // insert and update in store.
    FileInfo* node = tree_walk::file_named(folder, name);
    created = node == nullptr;
    if (created) {
        node = new FileInfo;
        node->parent = folder;
        node->parent_id = folder->id;
        folder->files.push_back(node);
    }
    return node;
}

void store(FileInfo* node, int task_id, bool local, bool created) {
    databasemanager* db = databasemanager::instance();
    if (created)
        db->addFile(node, task_id, local, true);
    else
        db->updateFile(node, task_id, local);
}

// A folder the platform already held without the cache knowing it: what it holds is fetched.
void queue_partial_sync(int task_id, const FolderInfo& folder, const std::string& path) {
    logger::instance()->log(
        translations::instance()->tr("TL2_CREATING_PARTIAL_SYNC_EVENT", std::to_string(folder.id), path),
        loglevel::warn);
    RemoteEventEntity event;
    event.setType(27);
    event.option = 6;
    event.targetId = folder.id;
    event.parentId = folder.parent_id;
    event.taskId = task_id;
    EventManager::instance()->addRemoteEvent(event, false);
}

}  // namespace

// Returns the remote node for a local folder path, creating on the platform whatever part of the
// chain is absent. It takes no lock itself; add_file_to_lists calls it with the registry mutex
// held, so the platform request is made under that mutex as well.
remote_padd_result folder_tree_registry::padd_folder_to_remote_list(folder_manager* entry, const std::string& path,
                                                                    apifunctions& api) {
    if (!entry || !entry->remote_root) {
        log_debug("[DBG] Impossible de trouver le gestionnaire de dossier (padd_folder_to_remote_list)");
        return {nullptr, TaskNotFound};
    }
    const auto elements = tree_walk::elements_below(entry->root_path, path);
    if (!elements) return {nullptr, ElementNotFound};
    FolderInfo* deepest = entry->remote_root.get();
    std::vector<std::string> missing;
    // After the first unknown element the rest are taken as missing without a look-up, since they
    // could only lie below it. For A/B/C with only A known, deepest ends on A and missing holds B,
    // C.
    for (const std::string& element : *elements) {
        const std::string name = tree_walk::remote_form(element);
        FolderInfo* sub = missing.empty() ? tree_walk::subfolder_named(deepest, name) : nullptr;
        if (sub)
            deepest = sub;
        else
            missing.push_back(name);
    }
    if (missing.empty()) return {deepest, Ok};

    std::list<std::int64_t> existed;
    created_folders created = api.create_folders(missing, deepest->id, true, &existed, true);
    // Up to this point neither tree nor the database has been changed, so a refused creation
    // leaves both as they were.
    if (!created.first) return {nullptr, created.code};
    FolderInfo* top = created.first.get();
    // The answer is a single chain, one folder per missing name, so following the first child
    // visits each of them. Those listed in existed may already have content the cache lacks.
    for (FolderInfo* node = top; node; node = node->folders.empty() ? nullptr : node->folders.front())
        if (std::find(existed.begin(), existed.end(), node->id) != existed.end())
            queue_partial_sync(entry->task_id, *node, path);

    // The local folders of the same names take the platform's ids.
    FolderInfo* local = tree_walk::folder_in(entry, deepest->id, true);
    FolderInfo* renumbered = nullptr;
    std::int64_t old_id = 0;
    for (FolderInfo* node = top; node && local;) {
        // Descends the local tree in step with the new chain, comparing normalised names, and
        // stops at the first folder that has no local counterpart.
        local = tree_walk::subfolder_named_nfc(local, tree_walk::remote_form(node->name));
        if (!local) break;
        if (local->id != node->id) {
            // Only the topmost changed folder and its former id are remembered, because the
            // database is corrected from that folder below.
            if (!renumbered) {
                renumbered = local;
                old_id = local->id;
            }
            local->id = node->id;
        }
        node = node->folders.size() == 1 ? node->folders.front() : nullptr;
    }

    top->parent = deepest;
    top->parent_id = deepest->id;
    top->sync_type = tree_walk::inherited_sync_type(top->sync_type, deepest);
    // The tree takes ownership here. top and created.last stay valid because release gives up the
    // pointer without destroying the chain.
    deepest->folders.push_back(created.first.release());
    databasemanager* db = databasemanager::instance();
    db->addFolder(top, entry->task_id, false, false, false);
    if (renumbered) {
        // The old record must go by its former id, as the node already carries the new one. An old
        // id of 0 has no record to delete.
        if (old_id != 0) db->deleteFolder(old_id, entry->task_id, true);
        db->addFolder(renumbered, entry->task_id, true, false, false);
    }
    return {created.last, Ok};
}

void folder_tree_registry::add_file_to_lists(int task_id, const std::string& local_path, const FileInfo& file,
                                             apifunctions& api) {
    std::lock_guard<registry_mutex> lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return;
    const std::string parent = genericfilesystem::parent_path_utf8(local_path);
    // The remote chain comes first because it may give local folders the platform's ids before the
    // local chain is looked up.
    FolderInfo* remote_parent = padd_folder_to_remote_list(entry, parent, api).folder;
    FolderInfo* local_parent = padd_folder_to_local_list(entry, parent, 1, 0).folder;
    // The file is added to both trees or to neither, but folders created by the two calls above
    // remain.
    if (!remote_parent || !local_parent) {
        logger::instance()->log(translations::instance()->tr("TL2_ADD_REMOTE_FILE_TO_LISTS_ERROR", local_path,
                                                             std::to_string(task_id), local_parent ? "true" : "false",
                                                             remote_parent ? "true" : "false"),
                                loglevel::error);
        return;
    }

    bool created = false;
    const std::string local_name = genericfilesystem::file_name_utf8(local_path);
    FileInfo* local = file_node_in(local_parent, local_name, created);
    take_fields(*local, file, local_name);
    // The local node takes the time found on disk, not the platform's; a file that has already
    // gone gets an undefined time instead of a failed read.
    if (genericfilesystem::exists_utf8(local_path))
        local->modification.set_time(genericfilesystem::last_write_time_utf8(local_path));
    else
        local->modification.set_time(boost::posix_time::ptime(boost::posix_time::not_a_date_time));
    // Must come before the remote node is fetched, since that call overwrites created.
    store(local, task_id, true, created);

    FileInfo* remote = file_node_in(remote_parent, file.name, created);
    take_fields(*remote, file, file.name);
    remote->modification = file.modification;
    store(remote, task_id, false, created);
}
