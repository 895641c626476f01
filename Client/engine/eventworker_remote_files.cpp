// The remote file handlers: a file created (also a download the platform asks for), deleted,
// or renamed, moved or changed on the platform. They prepare the local side; the download run
// fetches the content afterwards for the events they answer true for.

#include "engine/eventworker.h"

#include "api/apimanager.h"
#include "api/local_tree.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/model/remote_event_types.h"
#include "core/error_manager.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/eventmanager.h"
#include "engine/file_event_marks.h"
#include "engine/file_read_ahead.h"
#include "engine/folder_tree_registry.h"
#include "engine/local_place_wait.h"
#include "engine/lock_manager.h"
#include "engine/missing_parent_wait.h"
#include "engine/path_states.h"
#include "engine/remote_file_rows.h"
#include "engine/remote_handler_support.h"
#include "engine/server_error_retry.h"
#include "engine/sync_state_flags.h"
#include "engine/synced_content.h"
#include "filesystem/genericfilesystem.h"
#include "transfers/busy_paths_registry.h"
#include "transfers/file_digests.h"

using namespace remote_steps;

namespace {

constexpr int no_task = 1, not_found = 2, permission_denied = 3, path_too_long = 4, invalid_case = 5,
              parent_missing = 6, dest_parent_missing = 7, gone = 8, no_tree = 18, lock_kept = 20,
              cache_inconsistent = 24, not_deleted = 25, connection_problem = 28, retry_later = 31;

bool task_missing(const SharedRemoteEvent& event, int level) {
    if (EventWorker::ensureEventTask(event)) return false;
    EventWorker::logRemoteEvent(event, "Impossible de trouver la tache de synchronisation associee a cet evenement.",
                                level);
    event->setDone(true);
    event->transferOutcome = no_task;
    return true;
}

// The parent the file event waits for: queued from the platform's description.
bool fetch_missing_parent(const SharedRemoteEvent& event, apifunctions& api) {
    EventWorker::logRemoteEvent(event, "Tentative de recuperation du dossier parent.", loglevel::info);
    const folder_tree_result parent = api.get_folder_tree(event->parentId, 0, 0);
    if (parent.code == API_PERMISSION_DENIED || parent.code == API_NOT_FOUND) {
        EventWorker::logRemoteEvent(event,
                                    std::string("Impossible de recuperer les informations pour le dossier parent : ") +
                                        (parent.code == API_NOT_FOUND ? "404" : "403"),
                                    loglevel::info);
        event->setDone(true);
        return false;
    }
    if (!parent.tree || parent.code != API_OK) {
        EventWorker::logRemoteEvent(
            event, "Impossible de recuperer les informations pour le dossier parent : Raison inconnue", loglevel::info);
        return false;
    }
    const TaskInfo* task = TaskManager::instance()->getTask(event->taskId);
    if (task && api.get_object_path(task->remote_root_id, parent.tree->id, false).second == API_OK) {
        RemoteEventEntity folder;
        folder.setType(6);
        folder.taskId = event->taskId;
        folder.targetId = parent.tree->id;
        folder.parentId = parent.tree->parent_id;
        folder.priority = true;
        EventManager::instance()->addRemoteEvent(folder, true);
        return false;
    }
    event->setDone(true);
    return false;
}

// Queued as it stands: an earlier download's announcement of this path must not take it for an echo.
void queue_for_sending(int task, const std::string& path) {
    SharedLocalEvent creation(new LocalEventEntity);
    creation->setTaskId(task);
    creation->setType(LocalElementCreated);
    creation->setPath(path);
    creation->isFile = true;
    EventManager::instance()->addLocalEvents({creation});
}

// The file was changed here since the last synchronisation, so the deletion left it on disk and
// dropped it from the trees: the user's edit goes back to the platform as a new file, and the
// deletion that did not happen no longer waits to swallow the user's own deletion of it.
void keep_local_edit(const SharedRemoteEvent& event, const std::string& path) {
    withdraw(event->taskId, LocalElementDeleted, path);
    EventWorker::logRemoteEvent(event, "Le fichier local a ete modifie depuis la derniere synchronisation : il est "
                                       "conserve et renvoye sur la plateforme.",
                                loglevel::info);
    queue_for_sending(event->taskId, path);
}

// The disk holds an edit of the file the trees do not have yet: its report, if still on its way,
// names the place the file had then.
bool edited_since_synchronised(int task, const std::string& path) {
    if (!genericfilesystem::is_regular_file_utf8(path)) return false;
    const std::unique_ptr<FileInfo> recorded =
        folder_tree_registry::instance()->file_by_path(task, path, local_tree_index);
    return recorded && !holds_synced_content(*recorded, path);
}

// A platform move carried such an edit to the file's new place, where the report of its old place
// would never find it: it goes up from there.
void send_edit_from(const SharedRemoteEvent& event, const std::string& path) {
    EventWorker::logRemoteEvent(event, "Le fichier deplace avait ete modifie en local : la modification est envoyee.",
                                loglevel::info);
    queue_for_sending(event->taskId, path);
}

// The platform's event of a creation the client's own upload made, while the local file is still
// what was sent: the upload recorded the platform's answer, nothing is left to read or fetch.
bool own_upload_echo(const SharedRemoteEvent& event) {
    if (event->eventId <= 0 || event->isUploadCheck()) return false;
    const auto upload = EventManager::instance()->takeOwnUpload(event->taskId, event->targetId);
    if (!upload || !upload->modified_ns) return false;
    const std::optional<file_identity> now = identity_of_file(upload->path);
    return now && now->size == upload->size && now->modified_ns == *upload->modified_ns;
}

}  // namespace

bool EventWorker::remoteFileCreated(SharedRemoteEvent event) {
    apifunctions api = apimanager::instance()->get_api();
    if (!event->isUploadCheck()) logRemoteEvent(event, "Un fichier a ete cree sur la plateforme.", loglevel::info);
    event->transferOutcome = retry_later;
    if (task_missing(event, loglevel::error)) return false;

    if (parent_gone_from_disk(event)) return false;

    if (own_upload_echo(event)) {
        const int all = SyncS | SyncD | SyncF;
        enable_sync_bits(event->taskId, event->parentId, &all);
        event->setDone(true);
        return true;
    }

    // The platform first: a file that is gone or may no longer be read makes no folder on disk.
    // The folder of a lost read right is still in the platform-side tree, so a creation still
    // queued for it (a retried move of one of its files) would otherwise make it again.
    event->setProxyDelayed(true);
    databasemanager* db = databasemanager::instance();
    const std::string reference = file_description_reference(event->targetId, event->taskId);
    file_node_result fetched;
    std::uint32_t mark = 0;
    file_read_ahead* read_ahead = file_read_ahead::of_this_thread();
    if (!read_ahead || !read_ahead->take(event->targetId, reference, fetched, mark)) {
        // Noted before the read: an event of the file taken in meanwhile moves it.
        mark = file_event_marks::instance().mark(event->targetId);
        fetched = reference.empty() ? api.get_file_infos(event->targetId, true) : api.get_file_infos_by_ref(reference);
    }

    const std::string failure = "Impossible de recuperer les informations du fichier. ";
    switch (fetched.second) {
    case API_OK: break;
    case API_NOT_FOUND:
    case API_PERMISSION_DENIED: {
        const bool missing = fetched.second == API_NOT_FOUND;
        logRemoteEvent(event, failure + (missing ? " (404)" : " (403)"), loglevel::info);
        event->transferOutcome = missing ? not_found : permission_denied;
        event->setDone(true);
        event->setProxyDelayed(false);
        // A read may answer 404 for a moment (a file being moved or replaced there): taken for
        // a file gone, an existing one would never come down.
        if (missing) EventManager::instance()->readAgainLater(*event);
        return false;
    }
    case API_NO_RESPONSE:
        logRemoteEvent(event, failure + " (ConnectionProblem)", loglevel::error);
        event->transferOutcome = connection_problem;
        return false;
    case API_OTHER_ERROR:
        logRemoteEvent(event, failure, loglevel::info);
        event->setProxyDelayed(false);
        event->transferOutcome = server_error_retry::event_outcome;
        return false;
    default: logRemoteEvent(event, failure, loglevel::info); return false;
    }
    if (!fetched.first) {
        logRemoteEvent(event, failure + " (reponse sans fichier)", loglevel::info);
        return false;
    }

    folder_tree_registry* registry = folder_tree_registry::instance();
    const tree_result added = registry->add_folder_to_local_list(event->taskId, event->parentId, 1);
    switch (added.status) {
    case Ok: break;
    case TaskNotFound:
        logRemoteEvent(event, "Impossible de trouver le gestionnaire de tache de synchronisation.", loglevel::fatal);
        event->transferOutcome = no_tree;
        event->setDone(true);
        return false;
    case ElementNotFound:
        logRemoteEvent(event, "Le dossier parent n'existe pas dans notre cache.", loglevel::info);
        event->transferOutcome = not_found;
        if (EventManager::instance()->findPendingFolderCreation(event->parentId, false)) return false;
        return fetch_missing_parent(event, api);
    case LocalPathTooLong:
        error_manager::instance()->add_path_too_long_error(event->eventId, event->targetId, event->parentId, true,
                                                           added.text, event->taskId);
        event->transferOutcome = path_too_long;
        databasemanager::instance()->decrementEventCount(event->syncChangeId, 1, true);
        return true;
    case InvalidCase:
        logRemoteEvent(event,
                       "Lors du traitement de la creation du fichier distant, le dossier local equivalent n'a pu etre "
                       "cree car un dossier avec une casse differente existait deja",
                       loglevel::info);
        error_manager::instance()->add_invalid_case_error_for_remote_change(added.text, event->parentId, event->taskId);
        event->transferOutcome = invalid_case;
        databasemanager::instance()->decrementEventCount(event->syncChangeId, 1, true);
        return true;
    default:
        logRemoteEvent(event,
                       "Le dossier parent n'a pas pu etre ajoute a la liste locale. Code : " +
                           std::to_string(added.status),
                       loglevel::info);
        event->transferOutcome = retry_later;
        return false;
    }

    const std::string parent_path = registry->folder_local_path(event->taskId, event->parentId);
    if (parent_path.empty()) {
        const std::string text =
            "Erreur : lors de la creation d'un fichier distant, le dossier parent n'a pas ete trouve dans le cache "
            "local alors qu'il vient d'etre ajoute.";
        logRemoteEvent(event, text, loglevel::error);
        queue_error_report("local_cache_corrupted1", text);
        event->transferOutcome = cache_inconsistent;
        return false;
    }
    event->setParentLocalPath(parent_path);

    FileInfo& file = *fetched.first;
    // A name that cannot be a local name would lead the download outside its folder.
    if (!local_tree::is_valid_remote_name(file.name)) {
        error_manager::instance()->add_invalid_remote_name_error(parent_path + "/" + file.name, event->taskId);
        logRemoteEvent(event, "Nom de fichier distant invalide. Le fichier ne peut etre telecharge", loglevel::error);
        event->setDone(true);
        event->setProxyDelayed(false);
        return false;
    }
    event->setName(file.name);
    event->setLocalPath(parent_path + "/" + file.name);
    if (file.can_download) {
        if (remote_file_rows* rows = remote_file_rows::of_this_thread())
            rows->keep(event->taskId, file);
        else
            db->addFile(&file, event->taskId, false, true);
        // The download uses this description unless an event of the file came since.
        event->setFileNode(fetched.first.release());
        event->fileNodeMark = mark;
        const int all = SyncS | SyncD | SyncF;
        enable_sync_bits(event->taskId, event->parentId, &all);
        return true;
    }
    logRemoteEvent(event,
                   "Impossible de telecharger le fichier distant car vous n'avez pas les droits de telechargement sur "
                   "ce fichier.",
                   loglevel::info);
    event->setDone(true);
    event->setProxyDelayed(false);
    databasemanager::instance()->decrementEventCount(event->syncChangeId, 1, true);
    return true;
}

bool EventWorker::remoteFileDeleted(SharedRemoteEvent event) {
    if (task_missing(event, loglevel::fatal)) return false;
    folder_tree_registry* registry = folder_tree_registry::instance();
    const int task = event->taskId;
    if (!registry->has_folder(task, event->parentId, false) && !registry->has_folder(task, event->parentId, true))
        return true;
    // Handled now it would find nothing at the folder's old place and only drop the file from the
    // trees, leaving it on disk at the folder's new place.
    if (parent_gone_from_disk(event)) {
        if (event->transferOutcome != missing_parent::event_outcome) event->transferOutcome = retry_later;
        return false;
    }

    const std::string path = registry->file_local_path(task, event->targetId, true);
    int lock_state = NotLocked;
    busy_paths_registry* busy = busy_paths_registry::instance();
    if (path.empty()) {
        event->transferOutcome = not_found;
        event->setDone(true);
    } else {
        logRemoteEvent(event, "Un fichier a ete supprime de la plateforme.", loglevel::info);
        if (!busy->add_path(path, true)) {
            local_place_wait::wait_for_busy_path(*event, path);
            return false;
        }
        lock_state = lock_manager::instance()->lock_state(path);
        if (lock_state != NotLocked && !lock_manager::instance()->remove_lock(path)) {
            busy->remove_path(path);
            return false;
        }
        announce(task, LocalElementDeleted, path);
    }

    const tree_result deleted = registry->delete_local_file(task, event->targetId, delete_for_good);
    if (deleted.status != Ok) {
        if (!path.empty()) {
            busy->remove_path(path);
            path_states::forget(task, path);
            withdraw(task, LocalElementDeleted, path);
        }
        restore_lock(task, path, lock_state);
        if (EventManager::instance()->findPendingFileCreation(event->targetId, true)) {
            if (!path.empty()) path_states::forget(task, path);
        } else if (deleted.status == ElementStillPresent) {
            event->transferOutcome = not_deleted;
            event->setProxyDelayed(true);
        } else {
            event->transferOutcome = retry_later;
        }
        return false;
    }
    if (registry->remove_file(task, event->targetId)) {
        if (!path.empty()) {
            path_states::forget(task, path);
            busy->remove_path(path);
            if (genericfilesystem::is_regular_file_utf8(path)) keep_local_edit(event, path);
        }
        return true;
    }
    restore_lock(task, path, lock_state);
    logRemoteEvent(event,
                   "RemoteFileDeleted : Evenement non traite car une erreur est survenu lors de la suppression du "
                   "fichier dans la liste distante (folderscache.db)",
                   loglevel::error);
    if (!path.empty()) {
        busy->remove_path(path);
        path_states::forget(task, path);
    }
    event->transferOutcome = retry_later;
    return false;
}

bool EventWorker::set_aside_unsent_file(const SharedRemoteEvent& event, const std::string& destination) {
    if (destination.empty()) return false;
    const std::string aside = folder_tree_registry::instance()->set_aside_unsent_entry(event->taskId, destination);
    if (aside.empty()) return false;
    logRemoteEvent(event,
                   "L'element local \"" + destination + "\" (pas encore envoye) a ete renomme en \"" + aside +
                       "\" pour laisser la place au fichier distant",
                   loglevel::info);
    return true;
}

bool EventWorker::remoteFileModified(SharedRemoteEvent event) {
    apifunctions api = apimanager::instance()->get_api();
    logRemoteEvent(event, "Un fichier a ete deplace ou renomme sur la plateforme", loglevel::info);
    if (task_missing(event, loglevel::error)) return false;
    // Handled now, its content could not land in a folder the disk no longer has at the place the
    // trees know, and its attempts would run out before the watcher reports the folder's rename.
    if (parent_gone_from_disk(event)) {
        if (event->transferOutcome != missing_parent::event_outcome) event->transferOutcome = retry_later;
        return false;
    }
    folder_tree_registry* registry = folder_tree_registry::instance();
    const int task = event->taskId;

    std::string old_path;
    for (TaskInfo* info : TaskManager::instance()->getTasks()) {
        if (!info) continue;
        old_path = registry->file_local_path(info->task_id, event->targetId, true);
        if (!old_path.empty()) break;
    }
    int lock_state = NotLocked;
    // Only a file still at its old place here can leave it through this change. One the user
    // moved or deleted already is announced nothing: no report of the client's would consume it,
    // and it would swallow the user's next move or deletion at that path.
    const bool on_disk = !old_path.empty() && genericfilesystem::exists_utf8(old_path);
    const bool edited_here = on_disk && edited_since_synchronised(task, old_path);
    if (!old_path.empty()) {
        lock_state = lock_manager::instance()->lock_state(old_path);
        if (lock_state != NotLocked && !lock_manager::instance()->remove_lock(old_path)) {
            event->transferOutcome = lock_kept;
            return false;
        }
        if (on_disk) announce(task, LocalElementDeleted, old_path);
    }
    const std::string parent_path = registry->folder_local_path(task, event->parentId);
    // A passing server error on the file's look-up is tried again here rather than left to the
    // slow reload of failed events.
    tree_result moved = server_error_retry::retried(
        [&] { return registry->apply_remote_file_move(task, event->targetId, event->parentId, &api); },
        [](const tree_result& result) { return result.status == ServerError; });
    if (moved.status == DestinationExists && set_aside_unsent_file(event, moved.text))
        moved = registry->apply_remote_file_move(task, event->targetId, event->parentId, &api);

    if (moved.status != Ok) {
        if (on_disk) withdraw(task, LocalElementDeleted, old_path);
        if (moved.status == LocalPathTooLong) {
            if (!old_path.empty()) {
                path_states::show(task, old_path, 4);
                path_states::show_lock(task, old_path, NotLocked);
            }
            error_manager::instance()->add_path_too_long_error(event->eventId, event->targetId, event->parentId, true,
                                                               moved.text, task);
            event->setDone(true);
            event->transferOutcome = path_too_long;
            return true;
        }
        restore_lock(task, old_path, lock_state);
        switch (moved.status) {
        case DestRemoteParentNotFound: {
            event->transferOutcome = dest_parent_missing;
            const std::int64_t parent = registry->file_parent_id(task, event->targetId, false);
            if (parent != 0) EventManager::raiseRemoteEvent(5, task, event->targetId, parent);
            event->setDone(true);
            return true;
        }
        case ElementNotFound:
            event->transferOutcome = not_found;
            if (!old_path.empty()) {
                for (TaskInfo* info : TaskManager::instance()->getTasks()) {
                    if (!info) continue;
                    const std::int64_t parent = registry->file_parent_id(info->task_id, event->targetId, false);
                    if (parent == 0) continue;
                    EventManager::raiseRemoteEvent(5, info->task_id, event->targetId, parent);
                    break;
                }
            }
            if (EventManager::instance()->findPendingFileCreation(event->targetId, false)) {
                event->setProxyDelayed(true);
            } else if (old_path.empty()) {
                // The file is missing here (a download conflict set it aside, say): it comes down
                // as a creation under this event, whose number stays open until the download
                // ends. A follow-up event of its own would be lost if the client stopped first.
                event->setType(remote_event_type::file_created);
                return remoteFileCreated(event);
            } else {
                EventManager::raiseRemoteEvent(3, task, event->targetId, event->parentId, event->eventId);
                event->setDone(true);
            }
            return false;
        case RemoteElementNotFound: {
            if (on_disk) announce(task, LocalElementDeleted, old_path);
            const tree_result deleted = registry->delete_local_file(task, event->targetId, delete_for_good);
            registry->remove_file(task, event->targetId);
            // A file edited here is left on disk: like a deletion, its edit goes back as a new
            // file, and no announced deletion stays to turn the user's next move of it into a
            // creation at the new name.
            if (on_disk && genericfilesystem::is_regular_file_utf8(old_path)) {
                if (deleted.status == Ok)
                    keep_local_edit(event, old_path);
                else
                    withdraw(task, LocalElementDeleted, old_path);
            }
            event->setDone(true);
            event->transferOutcome = gone;
            return false;
        }
        case MovedOnSince:
            logRemoteEvent(event, "Le fichier a ete deplace de nouveau sur la plateforme depuis : l'evenement est ignore",
                           loglevel::info);
            event->setDone(true);
            return true;
        case PermissionDenied:
            event->setDone(true);
            event->transferOutcome = permission_denied;
            EventManager::raiseRemoteEvent(5, task, event->targetId, registry->file_parent_id(task, event->targetId, false));
            return false;
        case FileInUse:
            logRemoteEvent(event, "Impossible de renommer le fichier car il semble actuellement ouvert par un programme.",
                           loglevel::error);
            event->setProxyDelayed(true);
            return false;
        default:
            logRemoteEvent(event, "Impossible de renommer le fichier. Code erreur : " + std::to_string(moved.status),
                           loglevel::error);
            if (moved.status == ServerError) event->transferOutcome = server_error_retry::event_outcome;
            return false;
        }
    }

    if (!old_path.empty()) path_states::forget(task, old_path, false);
    const std::string new_path = registry->file_local_path(task, event->targetId, true);
    if (!new_path.empty()) {
        path_states::show(task, new_path, 1);
        path_states::show_lock(task, new_path, NotLocked);
        if (lock_state != NotLocked &&
            lock_manager::instance()->add_lock(new_path, lock_state == LockedByMe ? own_lock : other_user_lock, "",
                                               false))
            path_states::show_lock(task, new_path, lock_state);
    }
    if (!parent_path.empty() || !new_path.empty()) {
        // The parent of the new place: a move carried the file into the folder it names.
        const std::string folder = new_path.empty() ? parent_path : new_path.substr(0, new_path.rfind('/'));
        event->setParentLocalPath(folder);
        event->setLocalPath(new_path.empty() ? folder + "/" + event->name() : new_path);
        // A file left in its place (new content only, or the echo of our own upload) makes no
        // change on disk here: an announcement would swallow the user's next edit or deletion of it.
        // A lock taken off and put back does touch it.
        const bool same_place = !old_path.empty() && old_path == event->localPath();
        const bool stayed = same_place && lock_state == NotLocked;
        // A file already gone from its old place moved in the trees only: nothing was written.
        const bool nothing_on_disk = !old_path.empty() && !genericfilesystem::exists_utf8(old_path) &&
                                     !genericfilesystem::exists_utf8(event->localPath());
        // A file not here before carried nothing on disk, even when the trees let it go meanwhile
        // (the user's deletion of it being handled) and left no new place to compare with.
        if (on_disk) {
            if (same_place || nothing_on_disk) withdraw(task, LocalElementDeleted, old_path);
            if (!stayed && !nothing_on_disk) announce(task, LocalElementCreated, event->localPath());
            if (!same_place && edited_here) send_edit_from(event, event->localPath());
        }
        return true;
    }
    if (!event->engineFlag5) {
        const std::string text =
            "Erreur lors de la modification d'un fichier distant, le dossier parent n'a pas ete trouve dans le cache "
            "local alors qu'il vient d'etre ajoute/verifie";
        logRemoteEvent(event, text, loglevel::error);
        queue_error_report("local_cache_corrupted2", text);
        event->engineFlag5 = true;
    }
    event->transferOutcome = cache_inconsistent;
    return false;
}
