// The remote folder handlers: a folder created, deleted, or renamed or moved on the platform.

#include "engine/eventworker.h"

#include "api/apimanager.h"
#include "api/local_tree.h"
#include "api/model/folderinfo.h"
#include "api/model/remote_event_types.h"
#include "core/error_manager.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/eventmanager.h"
#include "engine/folder_markers.h"
#include "engine/folder_tree_registry.h"
#include "engine/lock_manager.h"
#include "engine/missing_parent_wait.h"
#include "engine/path_states.h"
#include "engine/remote_handler_support.h"
#include "engine/server_error_retry.h"
#include "engine/sync_state_flags.h"
#include "filesystem/genericfilesystem.h"
#include "transfers/busy_paths_registry.h"

#include <QDirIterator>

#include <algorithm>

using namespace remote_steps;

namespace {

constexpr int no_task = 1, not_found = 2, permission_denied = 3, path_too_long = 4, invalid_case = 5,
              parent_missing = 6, dest_parent_missing = 7, gone = 8, no_tree = 18, connection_problem = 28,
              not_deleted = 25, cache_kept = 26, retry_later = 31;

bool task_missing(const SharedRemoteEvent& event) {
    if (EventWorker::ensureEventTask(event)) return false;
    EventWorker::logRemoteEvent(event, "Impossible de trouver la tache de synchronisation associee a cet evenement.",
                                loglevel::error);
    event->setDone(true);
    event->transferOutcome = no_task;
    return true;
}

const char* status_name(int status) {
    switch (status) {
    case ParentNotFound: return "ParentNotFound";
    case DestRemoteParentNotFound: return "DestRemoteParentNotFound";
    case ElementNotFound: return "ElementNotFound";
    case RemoteElementNotFound: return "RemoteElementNotFound";
    case PermissionDenied: return "PermissionDenied";
    case Unknown: return "Unknown";
    default: return "";
    }
}

int code_of_status(int status, int unchanged) {
    switch (status) {
    case ParentNotFound: return parent_missing;
    case DestRemoteParentNotFound: return dest_parent_missing;
    case ElementNotFound: return not_found;
    case RemoteElementNotFound: return gone;
    case PermissionDenied: return permission_denied;
    case Unknown: return retry_later;
    default: return unchanged;
    }
}

RemoteEventEntity folder_deletion(std::int64_t event_id, std::int64_t folder, std::int64_t parent, int task) {
    RemoteEventEntity event;
    event.setType(8);
    event.eventId = event_id;
    event.targetId = folder;
    event.parentId = parent;
    event.taskId = task;
    return event;
}

// The whole local folder is shown offline: it stays on disk, out of the synchronisation.
void show_offline(int task, const std::string& folder) {
    path_states::show(task, folder, 4);
    // Hidden entries too: they are synchronised like the others.
    QDirIterator it(QString::fromStdString(folder),
                    QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        path_states::show(task, path, 4);
        path_states::show_lock(task, path, NotLocked);
    }
}

// What a platform deletion left in the folder (never sent, or changed since it was) is the
// user's: it is no longer taken for the client's own deletion and goes to the platform again as
// new, the folders that hold it made there again. A known folder moved in here before its move
// reached the platform can never be moved there now and goes as new with the rest: its old place
// is a deletion, which removes the platform's folder or, when another device wrote into it,
// brings that folder back.
void send_back_kept_content(const SharedRemoteEvent& event, const std::string& folder) {
    if (!genericfilesystem::is_directory_utf8(folder)) return;
    QList<SharedLocalEvent> creations;
    QList<SharedLocalEvent> deletions;
    // The place the trees still give a folder whose marker this one holds, when it was moved here
    // from there and that place is gone from disk.
    auto follow_moved_in = [&](const std::string& path) {
        const std::string old_place =
            old_place_of_moved_folder(event->taskId, marker_id_in_folder(path), path);
        if (old_place.empty()) return;
        SharedLocalEvent deletion(new LocalEventEntity);
        deletion->setTaskId(event->taskId);
        deletion->setType(LocalElementDeleted);
        deletion->setPath(old_place);
        deletions.append(deletion);
    };
    auto queue = [&](const std::string& path, bool is_file) {
        withdraw(event->taskId, LocalElementDeleted, path);
        SharedLocalEvent creation(new LocalEventEntity);
        creation->setTaskId(event->taskId);
        creation->setType(LocalElementCreated);
        creation->setPath(path);
        creation->isFile = is_file;
        creations.append(creation);
    };
    queue(folder, false);
    follow_moved_in(folder);
    QDirIterator it(QString::fromStdString(folder),
                    QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        if (is_marker_path(path)) continue;
        const bool is_file = it.fileInfo().isFile();
        queue(path, is_file);
        if (!is_file) follow_moved_in(path);
    }
    EventWorker::logRemoteEvent(event, "Le dossier contenait des elements non synchronises : ils sont conserves et "
                                       "renvoyes sur la plateforme.",
                                loglevel::info);
    EventManager::instance()->addLocalEvents(deletions + creations);
}

// The local tree holds another folder at the place the new platform folder takes, a folder the
// remote tree still holds although the platform deleted, moved or renamed it: that change is not
// applied here yet (a transfer inside may hold the folder busy). Taken over now, the old folder's
// synced content would pass for the new folder's, and what the platform deleted would stay here.
bool place_held_by_a_folder_changed_there(const SharedRemoteEvent& event, apifunctions& api) {
    folder_tree_registry* registry = folder_tree_registry::instance();
    const int task = event->taskId;
    const std::string place = registry->folder_local_path(task, event->targetId, false);
    if (place.empty()) return false;
    const std::int64_t held = registry->id_by_path(task, place, false, true, local_tree_index);
    if (held == 0 || held == event->targetId || !registry->has_folder(task, held, false)) return false;
    const folder_tree_result platform = api.get_folder_tree(held, 0, 0);
    if (platform.code == API_NOT_FOUND) return true;
    return platform.tree && platform.code == API_OK &&
           (platform.tree->parent_id != event->parentId ||
            platform.tree->name != genericfilesystem::file_name_utf8(place));
}

}  // namespace

bool EventWorker::remoteFolderCreated(SharedRemoteEvent event) {
    apifunctions api = apimanager::instance()->get_api();
    logRemoteEvent(event, "Un dossier a ete cree sur la plateforme", loglevel::info);
    if (task_missing(event)) return false;
    const int task = event->taskId;
    if (event->parentId == 0) {
        const folder_tree_result self = api.get_folder_tree(event->targetId, 0, 2);
        if (self.tree && self.code == API_OK && self.tree->parent_id == -3) event->parentId = -3;
    }
    if (parent_gone_from_disk(event)) {
        if (event->transferOutcome != missing_parent::event_outcome) event->transferOutcome = retry_later;
        return false;
    }
    folder_tree_registry* registry = folder_tree_registry::instance();
    const bool held_remotely_before = registry->has_folder(task, event->targetId, false);
    // The registry asks again through a passing server error on the folder's listing.
    const tree_result remote = registry->add_folder_to_remote_list(task, event->targetId, event->parentId, &api);
    switch (remote.status) {
    case Ok: break;
    case TaskNotFound:
        event->transferOutcome = no_tree;
        logRemoteEvent(event, "(REMOTE:" + std::to_string(remote.status) +
                                  ") Impossible de trouver le gestionnaire de tache de synchronisation.",
                       loglevel::fatal);
        event->setDone(true);
        return false;
    case ParentNotFound: {
        event->transferOutcome = parent_missing;
        if (EventManager::instance()->findPendingFolderCreation(event->parentId, false)) return false;
        logRemoteEvent(event, "Tentative de recuperation du dossier parent.", loglevel::info);
        const folder_tree_result parent = api.get_folder_tree(event->parentId, 0, 0);
        const TaskInfo* info = TaskManager::instance()->getTask(task);
        if (parent.tree && parent.code == API_OK && info &&
            api.get_object_path(info->remote_root_id, parent.tree->id, false).second == API_OK) {
            RemoteEventEntity folder;
            folder.setType(6);
            folder.taskId = task;
            folder.targetId = parent.tree->id;
            folder.parentId = parent.tree->parent_id;
            folder.priority = true;
            EventManager::instance()->addRemoteEvent(folder, true);
        } else {
            const char* reason = parent.code == API_PERMISSION_DENIED ? "403"
                                 : parent.code == API_NOT_FOUND       ? "404"
                                                                      : "Raison inconnue";
            logRemoteEvent(event, std::string("Impossible de recuperer les informations pour le dossier parent : ") +
                                      reason,
                           loglevel::info);
        }
        return false;
    }
    case RemoteElementNotFound:
        event->transferOutcome = gone;
        logRemoteEvent(event, "RemoteFolderCreated : Le dossier n'est plus present sur la plateforme.", loglevel::info);
        return true;
    case PermissionDenied:
        event->transferOutcome = permission_denied;
        logRemoteEvent(event, "RemoteFolderCreated : Vous n'avez pas les droits sur ce dossier", loglevel::info);
        return false;
    case NoResponse: event->transferOutcome = connection_problem; return false;
    case ServerError: event->transferOutcome = server_error_retry::event_outcome; [[fallthrough]];
    default:
        logRemoteEvent(event,
                       "RemoteFolderCreated : non traite car impossible d'ajouter le dossier a la liste distante du "
                       "fichier folderscache.db. Code : " +
                           std::to_string(remote.status),
                       loglevel::error);
        return false;
    }

    // A folder the local tree already holds is this device's own creation coming back from the
    // platform. Missing on disk, it was moved or removed here since and that change is on its way:
    // making it again would bring the old name back. On disk, nothing is made and nothing is
    // announced: an announcement would swallow the user's next creation at that path.
    const std::string known_path = registry->folder_local_path(task, event->targetId);
    const bool on_disk = !known_path.empty() && genericfilesystem::exists_utf8(known_path);
    if (event->eventId > 0 && !known_path.empty() && !on_disk) {
        logRemoteEvent(event,
                       "RemoteFolderCreated : le dossier, deja connu en local, n'est plus sur le disque : il n'est "
                       "pas recree.",
                       loglevel::info);
        return true;
    }
    // Raised here (a listing of the folder), it may meet a rename made here a moment ago.
    if (event->eventId == 0 && !known_path.empty() && !on_disk &&
        missing_parent::holds_creation_of_known_folder(event, known_path))
        return false;
    if (known_path.empty() && place_held_by_a_folder_changed_there(event, api)) {
        logRemoteEvent(event,
                       "RemoteFolderCreated : un autre dossier occupe encore cette place en local ; il a ete supprime "
                       "ou deplace sur la plateforme : le dossier attend que ce changement soit applique.",
                       loglevel::info);
        // Out of the remote tree meanwhile, so that what the platform puts in it waits for it too.
        if (!held_remotely_before) registry->remove_remote_folder(task, event->targetId);
        event->transferOutcome = retry_later;
        return false;
    }
    // A folder already standing at its place (made here, the trees not told before a kill) is
    // taken over, not made: no report of its creation comes, and an announcement would swallow
    // the user's next creation at that path.
    const std::string place = registry->folder_local_path(task, event->targetId, false);
    const bool stood_there = !place.empty() && genericfilesystem::exists_utf8(place);
    const tree_result local = registry->add_folder_to_local_list(task, event->targetId, 1);
    std::string path = registry->folder_local_path(task, event->targetId);
    if (!path.empty()) {
        const bool taken_over = stood_there && path == place;
        if (!taken_over && (!on_disk || path != known_path)) announce(task, LocalElementCreated, path);
        update_folder_overlay(task, event->targetId, QString::fromStdString(path), 0);
        mark_folder(path, event->targetId);
    }
    switch (local.status) {
    case Ok: {
        if (!path.empty())
            path_states::show(task, path,
                       EventManager::instance()->hasPendingEventInFolder(event->targetId)
                           ? 2
                           : sync_state_overlay_code_of_id(task, event->targetId));
        const int parent_bits = databasemanager::instance()->getFolderSyncType(task, static_cast<qint64>(event->parentId)) & 7;
        const int s_only = SyncS;
        enable_sync_bits(task, event->targetId, &s_only);
        if (parent_bits == 7) {
            const int all = 7;
            enable_sync_bits(task, event->targetId, &all);
        } else if (parent_bits == 3 && !path.empty()) {
            path_states::show(task, path, 5);
        }
        update_folder_overlay(task, event->targetId, QString(), 0);
        return true;
    }
    case TaskNotFound:
        event->transferOutcome = no_tree;
        logRemoteEvent(event, "(LOCAL:0) Impossible de trouver le gestionnaire de tache de synchronisation.",
                       loglevel::fatal);
        event->setDone(true);
        return false;
    case LocalPathTooLong:
        event->transferOutcome = path_too_long;
        logRemoteEvent(event, "RemoteFolderCreated : Le chemin d'acces est trop long, impossible de cree le dossier.",
                       loglevel::error);
        registry->remove_remote_folder(task, event->targetId);
        error_manager::instance()->add_path_too_long_error(event->eventId, event->targetId, event->parentId, false,
                                                           local.text, task);
        return true;
    case InvalidCase:
        event->transferOutcome = invalid_case;
        logRemoteEvent(event,
                       "RemoteFolderCreated : Lors du traitement de la creation du dossier distant, le dossier local "
                       "equivalent n'a pu etre cree car un dossier avec une casse differente existait deja.",
                       loglevel::error);
        return false;
    default:
        logRemoteEvent(event,
                       "RemoteFolderCreated : non traité car impossible d'ajouter le dossier a la liste locale du "
                       "fichier folderscache.db",
                       loglevel::error);
        logRemoteEvent(event, std::string("[Evt] ") + status_name(local.status), loglevel::error);
        event->transferOutcome = code_of_status(local.status, event->transferOutcome);
        return false;
    }
}

bool EventWorker::processRemoteFolderDeleted(SharedRemoteEvent event) {
    apifunctions api = apimanager::instance()->get_api();
    logRemoteEvent(event, "Un dossier a ete supprime de la plateforme.", loglevel::info);
    if (task_missing(event)) return false;
    const int task = event->taskId;
    folder_tree_registry* registry = folder_tree_registry::instance();
    const std::vector<int> known = registry->task_ids();
    if (std::find(known.begin(), known.end(), task) == known.end()) {
        logRemoteEvent(event, "Impossible de trouver le gestionnaire de tache de synchronisation.", loglevel::fatal);
        event->transferOutcome = no_tree;
        event->setDone(true);
        return false;
    }
    const std::int64_t parent = event->parentId == 0 ? -3 : event->parentId;
    if (!registry->has_folder(task, parent, false) && !registry->has_folder(task, parent, true)) {
        const std::int64_t root = registry->root_id(task, true);
        bool deleted = false;
        if (root == event->targetId) {
            deleted = true;
        } else {
            switch (api.folder_exists(root)) {
            case API_NOT_FOUND:
                event->transferOutcome = not_found;
                deleted = true;
                break;
            case API_PERMISSION_DENIED: event->transferOutcome = permission_denied; break;
            case API_OK: return true;
            default:
                // Without a readable answer (no connection, token, payment) nothing says the root
                // went: the event is tried again.
                logRemoteEvent(event, "Erreur inconnue lors de la tentative de suppression du repertoire.",
                               loglevel::error);
                event->transferOutcome = retry_later;
                return false;
            }
        }
        error_manager::instance()->on_task_remote_folder_lost_async(task, registry->root_path(task), deleted);
        return true;
    }

    const std::string folder = registry->folder_local_path(task, event->targetId);
    busy_paths_registry* busy = busy_paths_registry::instance();
    if (!folder.empty()) {
        if (!busy->add_path(folder, 2)) {
            logger::instance()->log("[KVEvt] Echec du verrouillage : \"" + folder + "\"", loglevel::fatal);
            event->transferOutcome = retry_later;
            return false;
        }
        lock_manager::instance()->remove_locks_under(folder);
        QDirIterator it(QString::fromStdString(folder),
                        QDir::Dirs | QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) announce(task, LocalElementDeleted, it.next().toStdString());
        announce(task, LocalElementDeleted, folder);
    }
    // Only the synced content goes. What is not (new files, local edits, start-up creations)
    // stays and is sent again when the folder was deleted on the platform; when it was only
    // taken out of the synchronisation it goes to the recycle bin and the user is told.
    const bool send_back = event->syncChangeId == 0;
    const tree_result removed =
        registry->delete_local_folder(task, event->targetId, send_back ? delete_synced_only : delete_for_good);
    if (removed.status != Ok && removed.status != ElementNotFound) {
        logRemoteEvent(event, "(LOCAL) Impossible de supprimer le dossier pourtant le dossier existe bien en local",
                       loglevel::error);
        if (!folder.empty()) {
            busy->remove_path(folder);
            withdraw(task, LocalElementDeleted, folder);
        }
        event->transferOutcome = not_deleted;
        event->setProxyDelayed(true);
        return false;
    }
    const tree_result forgotten = registry->remove_remote_folder(task, event->targetId);
    // Only once the trees no longer hold the platform's folder: a creation handled before would
    // find it there, take its id without asking the platform, and its content would never travel.
    if (send_back && !folder.empty()) send_back_kept_content(event, folder);
    if (!folder.empty()) busy->remove_path(folder);
    if (forgotten.status == Ok || forgotten.status == ElementNotFound) return true;
    logRemoteEvent(event, "(REMOTE) Impossible de supprimer le dossier", loglevel::error);
    if (!folder.empty()) withdraw(task, LocalElementDeleted, folder);
    event->transferOutcome = cache_kept;
    return false;
}

// Something made here and not sent yet under the name the platform's folder now has: the move
// could never land on it, and its content would never travel. It takes a conflict name.
void EventWorker::set_aside_what_blocks_the_move(const SharedRemoteEvent& event, const FolderInfo& platform,
                                                 const std::string& old_path) {
    folder_tree_registry* registry = folder_tree_registry::instance();
    if (!local_tree::is_valid_remote_name(platform.name)) return;
    const std::string parent_path = registry->folder_local_path(event->taskId, event->parentId);
    if (parent_path.empty()) return;
    const std::string destination = parent_path + "/" + platform.name;
    if (genericfilesystem::generic_path_utf8(destination) == genericfilesystem::generic_path_utf8(old_path))
        return;
    const std::string aside = registry->set_aside_unsent_entry(event->taskId, destination);
    if (!aside.empty())
        logRemoteEvent(event,
                       "L'element local \"" + destination + "\" (pas encore envoye) a ete renomme en \"" +
                           aside + "\" pour laisser la place au dossier distant",
                       loglevel::info);
}

bool EventWorker::processRemoteFolderChanged(SharedRemoteEvent event) {
    apifunctions api = apimanager::instance()->get_api();
    logRemoteEvent(event, "Un dossier a ete renomme ou deplace depuis la plateforme", loglevel::info);
    folder_tree_registry* registry = folder_tree_registry::instance();

    const folder_tree_result current = api.get_folder_tree(event->targetId, 0, event->parentId > 0 ? 0 : 2);
    if (current.tree && current.code == API_OK && current.tree->parent_id != event->parentId) {
        logRemoteEvent(event, "Le dossier n'est plus present au meme emplacement, il a ete redeplace. L'evenement est ignore",
                       loglevel::info);
        event->setDone(true);
        return true;
    }
    if (current.code == API_NOT_FOUND) {
        logRemoteEvent(event,
                       "Le dossier n'est plus present sur la plateforme, il a probablement ete supprime. Generation "
                       "d'un evenement de suppression pour le dossier",
                       loglevel::info);
        const std::int64_t local_parent = registry->folder_parent_id(event->taskId, event->targetId, true);
        if (local_parent != 0) {
            RemoteEventEntity deletion = folder_deletion(0, event->targetId, local_parent, event->taskId);
            deletion.priority = true;
            EventManager::instance()->pushFrontRemoteEvent(deletion);
        } else {
            event->setDone(true);
        }
        return false;
    }
    if (task_missing(event)) return false;
    const int task = event->taskId;

    std::string old_path;
    for (TaskInfo* info : TaskManager::instance()->getTasks()) {
        if (!info) continue;
        old_path = registry->folder_local_path(info->task_id, event->targetId);
        if (!old_path.empty()) break;
    }
    // Moved or removed here a moment ago, not reported yet: moved now, the move could only fail.
    if (!old_path.empty() && !genericfilesystem::exists_utf8(old_path) &&
        missing_parent::holds_move_of_known_folder(event, old_path))
        return false;
    // Gone from the local tree only (it went with a folder deleted here, whose deletion the platform
    // did not take): nothing is left here to move, and the remote tree still has it at its old
    // place. The platform holds it at its new place: it is made there again, with its content.
    if (old_path.empty() && current.tree && current.code == API_OK && registry->has_folder(task, event->targetId, false) &&
        registry->has_folder(task, event->parentId, true)) {
        logRemoteEvent(event, "Le dossier n'est plus connu en local : il est recree a son nouvel emplacement.",
                       loglevel::info);
        registry->remove_remote_folder(task, event->targetId);
        event->setType(remote_event_type::folder_created);
        if (!remoteFolderCreated(event))
            log_debug_string("[DBG] Impossible de cree le dossier qui a ete renommer ou deplacer foid=" +
                             std::to_string(event->targetId) + " taid=" + std::to_string(task));
        folderPartialSync(event->eventId, event->targetId, task, true);
        return true;
    }
    if (current.tree && current.code == API_OK)
        set_aside_what_blocks_the_move(event, *current.tree, old_path);
    lock_manager* locks = lock_manager::instance();
    if (!old_path.empty()) locks->release_or_hold_under(old_path, true);
    const tree_result moved = registry->apply_remote_folder_move(task, event->targetId, event->parentId, false, &api);

    if (moved.status == Ok) {
        if (old_path.empty()) return false;
        const std::string new_path = registry->folder_local_path(task, event->targetId);
        if (new_path.empty()) {
            logRemoteEvent(event, "Impossible de recuperer le chemin d'acces de destination de notre dossier",
                           loglevel::fatal);
            return true;
        }
        locks->rename_locks(old_path, new_path);
        path_states::move(task, old_path, new_path);
        update_folder_overlay(task, event->targetId, QString::fromStdString(new_path), 0);
        return true;
    }
    if (!old_path.empty()) {
        locks->release_or_hold_under(old_path, false);
        withdraw(task, LocalElementDeleted, old_path);
    }
    switch (moved.status) {
    case LocalPathTooLong: {
        event->transferOutcome = path_too_long;
        const std::string path = registry->folder_local_path(task, event->targetId);
        if (!path.empty() && genericfilesystem::is_directory_utf8(path)) {
            locks->remove_locks_under(path);
            show_offline(task, path);
        }
        error_manager::instance()->add_path_too_long_error(event->eventId, event->targetId, event->parentId, false,
                                                           moved.text, task);
        return true;
    }
    default: break;
    }
    if (registry->root_id(task, true) == event->targetId) return true;
    switch (moved.status) {
    case DestRemoteParentNotFound: {
        event->transferOutcome = dest_parent_missing;
        const std::int64_t parent = registry->folder_parent_id(task, event->targetId, false);
        if (parent != 0) EventManager::instance()->addRemoteEvent(folder_deletion(event->eventId, event->targetId, parent, task), true);
        return true;
    }
    case ElementNotFound: {
        event->transferOutcome = not_found;
        if (!old_path.empty()) {
            for (TaskInfo* info : TaskManager::instance()->getTasks()) {
                if (!info) continue;
                const std::int64_t parent = registry->folder_parent_id(info->task_id, event->targetId, false);
                if (parent == 0) continue;
                EventManager::instance()->addRemoteEvent(folder_deletion(0, event->targetId, parent, info->task_id), true);
                break;
            }
        }
        event->setType(6);
        if (!remoteFolderCreated(event))
            log_debug_string("[DBG] Impossible de cree le dossier qui a ete renommer ou deplacer foid=" +
                             std::to_string(event->targetId) + " taid=" + std::to_string(task));
        folderPartialSync(event->eventId, event->targetId, task, true);
        return true;
    }
    case RemoteElementNotFound: {
        // The folder vanished while it was moved: its removal goes the way of a platform
        // deletion, which keeps what is not the synced content.
        event->transferOutcome = gone;
        const std::int64_t parent = registry->folder_parent_id(task, event->targetId, true);
        RemoteEventEntity deletion = folder_deletion(0, event->targetId, parent != 0 ? parent : event->parentId, task);
        deletion.priority = true;
        EventManager::instance()->pushFrontRemoteEvent(deletion);
        return true;
    }
    case PermissionDenied: {
        event->transferOutcome = permission_denied;
        const std::int64_t parent = registry->folder_parent_id(task, event->targetId, false);
        if (parent != 0) EventManager::instance()->addRemoteEvent(folder_deletion(0, event->targetId, parent, task), true);
        return true;
    }
    case FolderInUse:
    case FileInUse:
        logRemoteEvent(event,
                       "Un fichier est probablement ouvert sur ce dossier ce qui empeche son deplacement. L'utilisateur "
                       "doit fermer son fichier.",
                       loglevel::error);
        event->setProxyDelayed(true);
        return false;
    default:
        logRemoteEvent(event, "RemoteFolderModified : non traite pour une raison non determinee", loglevel::error);
        return false;
    }
}
