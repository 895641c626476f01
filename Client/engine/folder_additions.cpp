// Making a folder, or every folder on the way to a path, present in a task's local tree and on
// disk, with the rows of LocalFolders.

#include "engine/folder_tree_registry.h"

#include "api/foldersmanip.h"
#include "api/local_tree.h"
#include "core/byte_strings.h"
#include "core/error_manager.h"
#include "core/logger.h"
#include "core/system_helpers.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "engine/folder_markers.h"
#include "engine/own_change_record.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/ntfs_rights.h"

#include <QDir>

namespace {

// Another entry of the parent folder has the name when letter case is ignored.
bool exists_under_other_case(const std::string& path) {
    const QString name = QString::fromStdString(genericfilesystem::file_name_utf8(path));
    const QDir parent(QString::fromStdString(genericfilesystem::parent_path_utf8(path)));
    for (const QString& entry : parent.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (entry != name && entry.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Every name on the way from the tree's top (left out) to the node can be a local name.
bool names_are_local(const FolderInfo* node) {
    for (const FolderInfo* at = node; at && at->parent; at = at->parent)
        if (!local_tree::is_valid_remote_name(at->name)) return false;
    return true;
}

bool ends_with(const std::string& text, char c) { return !text.empty() && text.back() == c; }

// The folder on disk at the path carries the marker of another folder the local tree knows at a
// place now empty: it is that folder, moved here by the user and not yet handled. Taking it for
// the platform's folder of that name would fill the user's folder with the platform's content.
bool holds_a_known_folder_moved_here(const folder_manager& entry, const std::string& local_path, std::int64_t id) {
    const std::int64_t marked = marker_id_in_folder(local_path);
    if (marked == 0 || marked == id) return false;
    const FolderInfo* known = tree_walk::folder_in(&entry, marked, true);
    if (!known) return false;
    const std::string known_path = tree_walk::local_path_of(entry, known);
    return known_path != local_path && !genericfilesystem::exists_utf8(known_path);
}
}  // namespace

local_padd_result folder_tree_registry::padd_folder_to_local_list(folder_manager* entry, const std::string& path,
                                                                  int create, int normalise) {
    if (!entry || !entry->local_root) return {TaskNotFound, std::string(), nullptr};
    const auto elements = tree_walk::elements_below(entry->root_path, path);
    if (elements && elements->empty()) return {Ok, std::string(), entry->local_root.get()};

    FolderInfo* local = entry->local_root.get();
    FolderInfo* remote = entry->remote_root.get();
    FolderInfo* first_created = nullptr;
    std::size_t walked = 0;
    for (; elements && walked < elements->size(); ++walked) {
        const std::string& name = (*elements)[walked];
        FolderInfo* local_match =
            foldersmanip::get_folder_by_name(local, normalise ? normalize_nfc(name) : name, false, normalise != 0);
        FolderInfo* remote_match =
            remote ? tree_walk::subfolder_named(remote, normalise ? name : tree_walk::remote_form(name)) : nullptr;
        if (!local_match && (!remote_match || !local_tree::is_valid_remote_name(name))) break;
        const bool known_here = local_match != nullptr;
        if (!local_match && create) {
            const std::string local_path = tree_walk::join(tree_walk::local_path_of(*entry, local), name);
            if (genericfilesystem::is_directory_utf8(local_path) &&
                holds_a_known_folder_moved_here(*entry, local_path, remote_match->id)) {
                log_debug_string("[Evt] padd_folder_to_local_list : \"" + local_path +
                                 "\" est un dossier deplace en local, pas encore traite : attente");
                // Nodes made on the way would never reach the database: the retry makes them again.
                if (first_created) tree_walk::unlink(first_created, true);
                return {Unknown, std::string(), nullptr};
            }
        }
        if (!local_match) {
            local_match = new FolderInfo;
            local_match->name = name;
            local_match->id = remote_match->id;
            local_match->sync_type = remote_match->sync_type;
            if (local_match->sync_type == 0) local_match->sync_type = tree_walk::inherited_sync_type(0, local);
            local_match->parent = local;
            local_match->parent_id = local->id;
            local->folders.push_back(local_match);
            if (!first_created) first_created = local_match;
        }
        const std::string local_path = tree_walk::local_path_of(*entry, local_match);
        if (create && !genericfilesystem::exists_exact_case_path(local_path)) {
            kestro::ntfs::rights_guard guard(genericfilesystem::parent_path_utf8(local_path), true, true, true);
            own_change_record creation(entry->task_id, LocalElementCreated, local_path);
            if (!genericfilesystem::create_directory(local_path) ||
                !genericfilesystem::exists_exact_case_path(local_path)) {
                // The node made for it leaves the tree again: the tree holds no folder the disk
                // never had.
                if (!known_here) tree_walk::unlink(local_match, true);
                if (exists_under_other_case(local_path)) return {InvalidCase, local_path, nullptr};
                return {Unknown, std::string(), nullptr};
            }
            creation.keep();
        }
        local = local_match;
        remote = remote_match;
    }
    if (!elements || walked < elements->size()) {
        log_debug_string("[Evt] padd_folder_to_local_list : impossible de recuperer le dossier local : \"" + path +
                         "\" Create on FileSystem : " + std::to_string(create));
        log_debug_string("[Evt] padd_folder_to_local_list : impossible de recuperer le dossier distant : \"" + path +
                         "\" Create on FileSystem : " + std::to_string(create));
        return {ElementNotFound, std::string(), nullptr};
    }
    if (first_created) {
        databasemanager* db = databasemanager::instance();
        const auto row = db->get_folder(first_created->id, entry->task_id, true);
        if (!row || row->parent_id != 0)
            db->addFolder(first_created, entry->task_id, true, false, false);
        else if (first_created->parent && first_created->parent->id != 0)
            db->addFolder(first_created, entry->task_id, true, true, false);
    }
    return {Ok, std::string(), local};
}

tree_result folder_tree_registry::add_folder_to_local_list(int task_id, std::int64_t folder_id, int create) {
    // Folders only: new ones hold no file yet, and a folder's new id is not its files'.
    files_kept_lock lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return {TaskNotFound, std::string()};
    const FolderInfo* remote = tree_walk::folder_in(entry, folder_id, false);
    if (!remote) return {ElementNotFound, std::string()};
    const std::string path = tree_walk::local_path_of(*entry, remote);
    if (!names_are_local(remote)) {
        lock.unlock();
        error_manager::instance()->add_invalid_remote_name_error(path, task_id);
        return {InvalidName, path};
    }
    if (create) {
        // Windows makes no folder of more than 247 units without long paths; every system has
        // its own limits besides.
        if ((!long_path_support_enabled() && utf16_length(path) > 247) || is_path_too_long(path)) {
            log_debug("[Evt] add_folder_to_local_list probleme de path too long");
            return {LocalPathTooLong, path};
        }
        if (ends_with(path, '.')) {
            log_debug("[DBG] Le dossier ne peut etre cree en local car il termine par un caractere non autorise (.)");
            return {InvalidCase, path};
        }
        if (ends_with(path, ' ')) {
            log_debug(
                "[DBG] Le dossier ne peut etre cree en local car il termine par un caractere non autorise (espace)");
            return {InvalidCase, path};
        }
    }
    const local_padd_result added = padd_folder_to_local_list(entry, path, create, 1);
    if (!added.folder) return {added.status, added.text};
    FolderInfo* folder = added.folder;
    if (folder->id != folder_id) {
        if (folder->id != 0) {
            logger::instance()->log(translations::instance()->tr("TL2_ADD_FOLDER_TO_LOCAL_CACHE_ID_WARNING", path,
                                                                 std::to_string(folder_id), std::to_string(task_id),
                                                                 std::to_string(folder->id)),
                                    loglevel::warn);
            databasemanager::instance()->deleteFolder(folder->id, task_id, true);
        }
        folder->id = folder_id;
        databasemanager::instance()->addFolder(folder, task_id, true, true, false);
    }
    return {Ok, std::string()};
}

bool folder_tree_registry::ensure_local_folders(int task_id, const std::string& path, int create) {
    files_kept_lock lock(mutex_);
    folder_manager* entry = find_entry_unlocked(task_id);
    return entry && padd_folder_to_local_list(entry, path, create, 0).folder != nullptr;
}
