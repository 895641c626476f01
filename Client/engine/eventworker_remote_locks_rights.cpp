// The platform's lock and rights events: the local lock entry follows the newest version's lock
// (whatever the event's direction), and a folder's rights are applied to its local copy.

#include "engine/eventworker.h"

#include "api/apimanager.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/digests.h"
#include "core/error_manager.h"
#include "database/configurationmanager.h"
#include "database/serverconfig.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/lock_manager.h"
#include "engine/path_states.h"
#include "engine/remote_handler_support.h"
#include "filesystem/ntfs_rights.h"
#include "transfers/busy_paths_registry.h"

#include <algorithm>

using namespace remote_steps;

namespace {

// Values for the event's transferOutcome, which is separate from the boolean a handler returns:
// retry_later goes with true when the versions cannot be read, and with false when the path is
// busy.
constexpr int no_task = 1, not_visible = 2, permission_denied = 3, no_tree = 18, stale_lock = 20, retry_later = 31;

// The platform's rights feature, read at start-up into the settings.
bool rights_feature() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    return config.rightsenabled;
}

}  // namespace

// Compares two views of the file: newest, the platform version with the highest id, and held, what
// the lock manager has for the local path. A newest version without a lock clears the local entry,
// one with a lock brings the entry in line with its owner, and no version at all (not found or
// denied) clears it too. The event's type only picks the log text.
bool EventWorker::processRemoteLockChanged(SharedRemoteEvent event) {
    apifunctions api = apimanager::instance()->get_api();
    const accountinfos account = apimanager::instance()->get_accountinfos();
    // Storing the event may fill in taskId, which is why the same field is tested again right
    // after; if it is still 0, no task wants the file and the event ends there.
    if (event->taskId == 0) EventManager::instance()->storeEventWithTargetTask(event);
    if (event->taskId == 0) {
        event->transferOutcome = no_task;
        return true;
    }
    const int task = event->taskId;
    logRemoteEvent(event,
                   event->type == 11 ? "Un fichier a ete verrouille sur la plateforme"
                                     : "Un fichier a ete deverrouille sur la plateforme",
                   loglevel::info);

    auto versions = api.get_file_versions(event->targetId);
    if (versions.first == API_OTHER_ERROR) {
        event->transferOutcome = retry_later;
        return true;
    }
    // An OK answer without a list ends the event with its outcome untouched, while an empty list
    // asks for a retry.
    if (!versions.second && versions.first == API_OK) return true;
    std::vector<std::int64_t> candidates;
    const FileInfo* newest = nullptr;
    if (versions.first == API_OK) {
        if (versions.second->empty()) {
            event->transferOutcome = retry_later;
            return true;
        }
        for (const auto& version : *versions.second) {
            candidates.push_back(version->id);
            // The highest id wins whatever the order of the list: 12, 15, 9 gives 15. The pointer
            // borrows from versions.second, so that list must outlive every use of newest.
            if (!newest || version->id > newest->id) newest = version.get();
        }
    } else if (versions.first == API_NOT_FOUND || versions.first == API_PERMISSION_DENIED) {
        // Without a version list the event's own id is the only lead to the local file. newest
        // stays null, which further down means that the local lock is dropped.
        candidates.push_back(event->targetId);
    }

    // The file itself last: a platform whose versions carry ids of their own still names the
    // file in the event.
    if (versions.first == API_OK &&
        std::find(candidates.begin(), candidates.end(), event->targetId) == candidates.end())
        candidates.push_back(event->targetId);
    folder_tree_registry* registry = folder_tree_registry::instance();
    lock_manager* locks = lock_manager::instance();
    std::string path;
    for (std::int64_t id : candidates) {
        // The registry may know the file under any one of its versions' ids, so the first
        // candidate that yields a path is kept.
        path = registry->file_local_path(task, id, true);
        if (!path.empty()) break;
    }
    const int held = path.empty() ? NotLocked : locks->lock_state(path);

    if (newest && !newest->lock) {
        if (!path.empty() && held != NotLocked) {
            // If the entry cannot be removed, the shown state is left as it was and no download is
            // queued.
            if (!locks->remove_lock(path)) {
                event->transferOutcome = stale_lock;
                return true;
            }
            path_states::show_lock(task, path, NotLocked);
        }
        if (newest->id == event->targetId) {
            const auto parent = api.get_file_parent_id(event->targetId);
            if (parent.second != API_OK) {
                event->transferOutcome = retry_later;
                return true;
            }
            // Without a local path the digest is empty, so it differs from any hash the newest
            // version has and the file is downloaded.
            const std::string local_md5 = path.empty() ? std::string() : md5_of_file(path);
            if (local_md5 != newest->hash) {
                RemoteEventEntity download;
                download.setType(3);
                download.eventId = event->eventId;
                download.targetId = event->targetId;
                // An event that names the file as its own parent carries no usable folder, so the
                // parent asked from the platform replaces it.
                download.parentId = event->parentId == event->targetId ? parent.first : event->parentId;
                download.author = event->author;
                download.taskId = task;
                // The download event has taken over this id; zeroing it here keeps two events from
                // carrying the same one.
                event->eventId = 0;
                EventManager::instance()->addRemoteEvent(download, true);
            }
        }
        return true;
    }
    // Once add_path has succeeded, each way out of the block below calls remove_path. A new return
    // placed there must do so too, or the path stays marked as busy.
    busy_paths_registry* busy = busy_paths_registry::instance();
    if (!path.empty()) {
        // A file in transfer keeps its lock state for now; the event comes back, or the lock
        // would stay unseen until the next lock event.
        if (!busy->add_path(path, 2)) {
            event->transferOutcome = retry_later;
            return false;
        }
        if (newest) {
            const bool own = newest->lock->owner_id == account.id;
            // When held already matches the owner, the lock manager is not touched and only the
            // shown state is refreshed. For example, LockedByMe with own true skips both branches
            // and shows LockedByMe again.
            if (held == NotLocked) {
                if (!locks->add_lock(path, own ? own_lock : other_user_lock, own ? "" : newest->lock->owner, false)) {
                    busy->remove_path(path);
                    return true;
                }
            } else if ((held == LockedByMe && !own) || (held == LockedByOther && own)) {
                if (!locks->remove_lock(path)) {
                    busy->remove_path(path);
                    return true;
                }
                path_states::show_lock(task, path, NotLocked);
            }
            path_states::show_lock(task, path, own ? LockedByMe : LockedByOther);
        } else {
            logRemoteEvent(event, "Impossible de recuperer l'etat de la version en ligne. Erreur 404 ou 403.",
                           loglevel::debug);
            event->transferOutcome = not_visible;
            // With nothing held, the short circuit skips remove_lock and the unlocked state is
            // shown directly; if a held lock cannot be removed, the shown state does not change.
            if (held == NotLocked || locks->remove_lock(path)) path_states::show_lock(task, path, NotLocked);
        }
        busy->remove_path(path);
        return true;
    }
    if (!newest) {
        event->transferOutcome = not_visible;
        return true;
    }
    // There is no local copy to lock here. The outcome is set only if the file is awaited or
    // already known to the registry; otherwise it stays untouched.
    if (EventManager::instance()->findPendingFileCreation(event->targetId, false) ||
        registry->has_file(task, event->targetId, true))
        event->transferOutcome = not_visible;
    return true;
}

bool EventWorker::processRemoteRightsChanged(SharedRemoteEvent event) {
    logRemoteEvent(event, "Droits modifies sur un dossier", loglevel::info);
    apifunctions api = apimanager::instance()->get_api();
    folder_tree_registry* registry = folder_tree_registry::instance();
    const int task = event->taskId;
    const std::int64_t folder = event->parentId;
    // Only the task's root folder gets this check. Answers other than denied or not found, such as
    // a passing error, go on to the normal handling, so that they never cost the user the task.
    if (folder != 0 && folder == registry->root_id(task, true)) {
        const ApiResponse root = api.folder_exists(folder);
        if (root == API_PERMISSION_DENIED || root == API_NOT_FOUND) {
            // The task's own folder is out of reach: the task goes and the user is told; what
            // its folder holds here stays, as it does when the folder is deleted there.
            error_manager::instance()->on_task_remote_folder_lost_async(task, registry->root_path(task),
                                                                        root == API_NOT_FOUND);
            event->transferOutcome = root == API_NOT_FOUND ? not_visible : permission_denied;
            return true;
        }
    }
    if (!registry->apply_folder_rights(task, folder, &api)) {
        log_debug_string("[DBG] La suppression s'est mal passee suite a l'application des droits sur le dossier foid=" +
                         std::to_string(folder));
        event->transferOutcome = retry_later;
        return false;
    }
    // Read after the rights are applied, because that step can delete local content: an empty path
    // here may be its result.
    const std::string path = registry->folder_local_path(task, folder);
    const folder_tree_result node = api.get_folder_tree(folder, 0, 2);
    // The result is negated: a partial sync that reports true makes the handler return false, and
    // the reverse.
    const auto partial = [&] { return !folderPartialSync(event->eventId, folder, task, event->targetId == 0); };
    if (path.empty()) {
        if (node.code == API_NOT_FOUND) {
            event->transferOutcome = not_visible;
            return true;
        }
        if (node.code == API_PERMISSION_DENIED) {
            event->transferOutcome = permission_denied;
            return true;
        }
        if (node.tree) return partial();
        return false;
    }
    if (node.code == API_OK && node.tree && !node.tree->can_download) {
        // A folder that may not be downloaded is never synchronised from here. Its NTFS rights are
        // changed only if the feature is on and reading or writing is also withheld.
        if (rights_feature() && (!node.tree->can_read || !node.tree->can_write))
            kestro::ntfs::apply_distant_rights(path, *node.tree);
        return true;
    }
    if (node.code == API_PERMISSION_DENIED) return true;
    // An event with id 0 stops here without a partial sync, although the folder exists locally.
    if (event->eventId != 0) return partial();
    return true;
}
