// The registry's removals that act on the local disk: a file or a folder that the platform no
// longer holds (or that the user may no longer read) leaves the trees, the cache rows and the
// disk; only content the trees record as synchronised is deleted for good.

#include "engine/folder_tree_registry.h"

#include "api/apifunctions.h"
#include "api/foldersmanip.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "engine/local_content_removal.h"
#include "engine/synced_content.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"

namespace {
using lock_type = std::lock_guard<registry_mutex>;

// The file is deleted with the mode only when its content is the one the tree records; a file
// that differs or is missing stays as it is.
bool delete_if_synced(const FileInfo& node, const std::string& path, int mode, bool& still_there) {
    // Cleared first, so every true answer leaves it false and a caller need read it only after a
    // false one.
    still_there = false;
    if (mode == leave_disk || !genericfilesystem::exists_utf8(path)) return true;
    // True here means there is nothing more to do on disk, not that the file went: the caller then
    // drops the node and its row while the differing file stays where it is.
    if (!holds_synced_content(node, path)) return true;
    if (genericfilesystem::delete_fle_or_folder_utf8(path, mode == to_recycle_bin, true)) return true;
    // Asked again after a failed deletion, because the file can be gone even so; the unlocked form
    // of delete_file_node decides on this.
    still_there = genericfilesystem::exists_utf8(path);
    return false;
}
}  // namespace

namespace {
// The locked form keeps the node after any failed deletion; the unlocked form (the rights
// application) only when the file is still there, with Unknown.
tree_result delete_file_node(const folder_manager* entry, int task_id, std::int64_t file_id, int mode,
                             bool unlocked_form) {
    if (!entry) return {TaskNotFound, std::string()};
    // Id 0 is answered Ok with nothing touched, whereas delete_local_folder_unlocked answers
    // Unknown for it.
    if (file_id == 0) return {Ok, std::string()};
    FileInfo* file = tree_walk::file_in(entry, file_id, true);
    if (!file) return {ElementNotFound, std::string()};
    bool still_there = false;
    if (!delete_if_synced(*file, tree_walk::local_path_of(*entry, file), mode, still_there)) {
        // Both answers leave before the row and the node are touched, so the file stays known and
        // the same deletion can be asked for again.
        if (!unlocked_form) return {still_there ? ElementStillPresent : Unknown, std::string()};
        // When the deletion failed but the file is gone, this form carries on and forgets the file
        // like a deleted one.
        if (still_there) return {Unknown, std::string()};
    }
    databasemanager::instance()->deleteFile(file_id, task_id, true);
    tree_walk::unlink(file, true);
    return {Ok, std::string()};
}
}  // namespace

// The lock covers the lookup, the deletion on disk and the change of row and tree, so no other
// holder of the lock sees one done without the others.
tree_result folder_tree_registry::delete_local_file(int task_id, std::int64_t file_id, int mode) {
    lock_type lock(mutex_);
    return delete_file_node(find_entry_unlocked(task_id), task_id, file_id, mode, false);
}

// Takes no lock itself: the caller must hold mutex_, as the node found in the tree is used until
// the end.
tree_result folder_tree_registry::delete_local_file_unlocked(int task_id, std::int64_t file_id, int mode) {
    return delete_file_node(find_entry_unlocked(task_id), task_id, file_id, mode, true);
}

tree_result folder_tree_registry::delete_local_folder(int task_id, std::int64_t folder_id, int mode,
                                                      std::vector<std::string>* recycled) {
    lock_type lock(mutex_);
    return delete_local_folder_unlocked(task_id, folder_id, mode, recycled);
}

// The caller must hold mutex_. The disk comes first, then the row, then the tree, so a failure on
// disk leaves the folder known in both places.
tree_result folder_tree_registry::delete_local_folder_unlocked(int task_id, std::int64_t folder_id, int mode,
                                                               std::vector<std::string>* recycled) {
    folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return {TaskNotFound, std::string()};
    // Refused rather than looked up: a node made locally can still carry id 0, so 0 names no
    // particular folder.
    if (folder_id == 0) return {Unknown, std::string()};
    FolderInfo* folder = tree_walk::folder_in(entry, folder_id, true);
    if (!folder) return {ElementNotFound, std::string()};
    // Built while the node still hangs in the tree, since the answer gives the path after the node
    // has gone.
    const std::string path = tree_walk::local_path_of(*entry, folder);
    // Both modes remove the synchronised content and differ in the rest: delete_synced_only leaves
    // unsynced entries in place, delete_for_good sends them to the recycle bin.
    if (mode == delete_for_good || mode == delete_synced_only) {
        const content_removal removal = remove_folder_keeping_unsynced(
            folder, path, mode == delete_synced_only ? unsynced_entries::keep : unsynced_entries::recycle);
        // Reported before the result is judged, so what was recycled is made known even when the
        // removal then ends as incomplete.
        report_recycled_content(removal.recycled);
        if (recycled) recycled->insert(recycled->end(), removal.recycled.begin(), removal.recycled.end());
        if (!removal.complete && genericfilesystem::exists_utf8(path)) return {Unknown, path};
    } else if (mode == to_recycle_bin) {
        // The folder goes to the bin whole, with no comparison of its content. A failure counts
        // only while the path still exists.
        if (!genericfilesystem::delete_fle_or_folder_utf8(path, true, true) && genericfilesystem::exists_utf8(path))
            return {Unknown, path};
    }
    // With leave_disk neither branch above ran, so only the row and the node go and the folder
    // stays on disk.
    databasemanager::instance()->deleteFolder(folder_id, task_id, true);
    // The top folder belongs to the entry and has no parent to be unlinked from. The entry itself
    // stays registered, so local_root can be null afterwards and users of it must check.
    if (folder == entry->local_root.get())
        entry->local_root.reset();
    else
        tree_walk::unlink(folder, true);
    return {Ok, path};
}

// Null when the path cannot be walked and also for the task's top folder, so delete_remote_element
// never deletes that one. A folder is preferred to a file of the same name.
BaseFileInfo* folder_tree_registry::remote_element_at(const folder_manager& entry, const std::string& path) const {
    const auto end = tree_walk::walk(entry, path, remote_tree_index);
    if (!end || end->at_root) return nullptr;
    if (FolderInfo* folder = tree_walk::subfolder_named(end->folder, end->last)) return folder;
    return tree_walk::file_named(end->folder, end->last);
}

// The id is read for the row before unlink takes the node out of the tree; the node must not be
// used after this call. A null node matches neither cast and changes nothing.
void folder_tree_registry::forget_remote_node(int task_id, BaseFileInfo* node) {
    if (auto* folder = dynamic_cast<FolderInfo*>(node)) {
        databasemanager::instance()->deleteFolder(folder->id, task_id, false);
        tree_walk::unlink(folder, true);
    } else if (auto* file = dynamic_cast<FileInfo*>(node)) {
        databasemanager::instance()->deleteFile(file->id, task_id, false);
        tree_walk::unlink(file, true);
    }
}

// The null api is never reached, because delete_remote_element returns before needing it when
// on_platform is false. That method takes the lock itself.
tree_result folder_tree_registry::forget_remote_element(int task_id, const std::string& path) {
    return delete_remote_element(task_id, path, nullptr, false);
}

namespace {
// Serves the log only, so a folder already missing keeps its own name here while
// folder_deletion_status counts it as Ok.
const char* folder_outcome_name(ApiResponse code) {
    switch (code) {
    case API_OK: return "Ok";
    case API_NOT_FOUND: return "FolderNotFound";
    case API_PERMISSION_DENIED: return "PermissionDenied";
    case API_PAYMENT_REQUIRED: return "PaymentRequired";
    case API_TOKEN_INVALID: return "InvalidAccount";
    default: return "Unknown";
    }
}

// What a refused platform deletion answers; Ok when the element is gone there.
int folder_deletion_status(ApiResponse code) {
    switch (code) {
    case API_OK:
    case API_NOT_FOUND: return Ok;
    case API_PERMISSION_DENIED: return PermissionDenied;
    case API_PAYMENT_REQUIRED: return PaymentRequired;
    case API_TOKEN_INVALID: return InvalidAccount;
    default: return Unknown;  // no answer or any other failure: the folder may still be there
    }
}

int file_deletion_status(delete_file_result result) {
    switch (result) {
    case delete_file_result::NotFound:
    case delete_file_result::Ok: return Ok;
    // The platform holds a newer content: the file stays known, to be fetched again.
    case delete_file_result::Conflicted: return Conflicted;
    case delete_file_result::PermissionDenied: return PermissionDenied;
    case delete_file_result::PaymentRequired: return PaymentRequired;
    case delete_file_result::InvalidAccount: return InvalidAccount;
    default: return Unknown;
    }
}
}  // namespace

// The platform is asked first and the remote tree follows only on success. The registry stays
// locked during the request, which keeps the node found by path valid until it is forgotten.
tree_result folder_tree_registry::delete_remote_element(int task_id, const std::string& path, apifunctions* api,
                                                        bool on_platform) {
    lock_type lock(mutex_);
    const folder_manager* entry = find_entry_unlocked(task_id);
    if (!entry) return {TaskNotFound, std::string()};
    BaseFileInfo* node = remote_element_at(*entry, path);
    // A path the remote tree does not hold has nothing left to delete, so repeating a finished
    // deletion answers Ok.
    if (!node) return {Ok, std::string()};
    if (!on_platform) {
        forget_remote_node(task_id, node);
        return {Ok, std::string()};
    }
    if (!api) return {Unknown, std::string()};

    int status = Unknown;
    if (auto* folder = dynamic_cast<FolderInfo*>(node)) {
        const ApiResponse code = api->delete_folder(folder->id);
        logger::instance()->log(translations::instance()->tr("TL2_DELETE_REMOTE_FOLDER", std::to_string(folder->id),
                                                             path, std::to_string(task_id),
                                                             folder_outcome_name(code)),
                                loglevel::debug);
        status = folder_deletion_status(code);
    } else if (auto* file = dynamic_cast<FileInfo*>(node)) {
        const delete_file_result result = api->delete_file(file->id, nullptr);
        const std::int64_t root_id = entry->remote_root ? entry->remote_root->id : 0;
        logger::instance()->log(translations::instance()->tr("TL2_DELETE_REMOTE_FILE2", std::to_string(file->id),
                                                             std::to_string(root_id), foldersmanip::get_path(file, 0),
                                                             std::to_string(task_id),
                                                             delete_file_result_name(result)),
                                loglevel::debug);
        status = file_deletion_status(result);
    }
    // A folder answered with API_NOT_FOUND is logged as FolderNotFound, becomes Ok and is
    // forgotten here. With PermissionDenied or Conflicted the node and row stay, and the caller
    // gets that status.
    if (status == Ok) forget_remote_node(task_id, node);
    return {status, std::string()};
}
