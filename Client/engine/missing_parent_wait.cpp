#include "engine/missing_parent_wait.h"

#include "api/apimanager.h"
#include "api/model/remote_event_types.h"
#include "core/logger.h"
#include "database/taskmanager.h"
#include "engine/eventmanager.h"
#include "engine/eventworker.h"
#include "engine/folder_markers.h"
#include "engine/folder_tree_registry.h"
#include "filesystem/genericfilesystem.h"

#include <QDir>
#include <QDirIterator>
#include <QWeakPointer>

#include <algorithm>
#include <mutex>
#include <vector>

namespace missing_parent {

namespace {

using clock = std::chrono::steady_clock;

// Folder creations on their way. The events are watched, not held: an event dropped from every
// list takes its entry with it.
struct pending_creation {
    int task_id;
    std::int64_t folder_id;
    QWeakPointer<RemoteEventEntity> event;
};
std::mutex pending_mutex;
std::vector<pending_creation> pending_creations;

bool same_folder(const pending_creation& entry, int task_id, std::int64_t folder_id) {
    return entry.folder_id == folder_id && (task_id == 0 || entry.task_id == task_id);
}

void forget_dropped_events() {
    pending_creations.erase(std::remove_if(pending_creations.begin(), pending_creations.end(),
                                           [](const pending_creation& entry) { return entry.event.isNull(); }),
                            pending_creations.end());
}

bool lands_in_parent(int type) {
    using namespace remote_event_type;
    return type == file_created || type == file_modified || type == folder_created || type == folder_modified;
}

bool change_may_come(const QSharedPointer<RemoteEventEntity>& event, std::int64_t folder_id,
                     const std::string& folder_path) {
    if (clock::now() - event->parentMissingSince < watcher_grace) return true;
    return EventManager::instance()->folderChangePending(event->taskId, folder_id, folder_path);
}

// The place of the folder a creation or move event stands for, when the local tree holds it and
// the disk does not.
std::string known_folder_missing_from_disk(const QSharedPointer<RemoteEventEntity>& event) {
    if (event->type != remote_event_type::folder_created && event->type != remote_event_type::folder_modified)
        return {};
    const std::string path = folder_tree_registry::instance()->folder_local_path(event->taskId, event->targetId);
    return path.empty() || genericfilesystem::exists_utf8(path) ? std::string() : path;
}

enum class platform_answer { has_it, gone, unknown };

platform_answer ask_platform(const QSharedPointer<RemoteEventEntity>& event) {
    apifunctions api = apimanager::instance()->get_api();
    const folder_tree_result folder = api.get_folder_tree(event->parentId, 0, 0);
    if (folder.code == API_NOT_FOUND || folder.code == API_PERMISSION_DENIED) return platform_answer::gone;
    if (!folder.tree || folder.code != API_OK) return platform_answer::unknown;
    const TaskInfo* task = TaskManager::instance()->getTask(event->taskId);
    if (!task) return platform_answer::unknown;
    const ApiResponse inside = api.get_object_path(task->remote_root_id, event->parentId, false).second;
    if (inside == API_OK) return platform_answer::has_it;
    // Moved out of the task or into the recycle bin: nothing of it belongs here any more.
    if (inside == API_NOT_FOUND || inside == API_PERMISSION_DENIED) return platform_answer::gone;
    return platform_answer::unknown;
}

bool wait(const QSharedPointer<RemoteEventEntity>& event,
          const char* why = "Le dossier parent, connu en local, n'est plus sur le disque : l'evenement attend "
                            "les changements en cours de ce dossier") {
    ++event->parentFolderWaits;
    event->transferOutcome = event_outcome;
    EventWorker::logRemoteEvent(event, std::string(why) + " (attente " + std::to_string(event->parentFolderWaits) + ").",
                                loglevel::info);
    return true;
}

// A creation or move of a folder the local tree holds at `folder_path` and the disk no longer has.
bool holds_change_of_known_folder(const QSharedPointer<RemoteEventEntity>& event, const std::string& folder_path,
                                  const char* why) {
    if (event->parentMissingSince == clock::time_point{}) event->parentMissingSince = clock::now();
    if (event->parentFolderWaits >= max_waits || !change_may_come(event, event->targetId, folder_path)) return false;
    return wait(event, why);
}

// Where the folder is on disk now, when the local tree still gives the place it left: the one
// folder of the task that holds its marker (a copy of it elsewhere makes the answer unsure: none).
std::string folder_now_on_disk(int task_id, std::int64_t folder_id) {
    const TaskInfo* task = TaskManager::instance()->getTask(task_id);
    if (!task || task->local_path.empty()) return {};
    std::string found;
    QDirIterator it(QString::fromStdString(task->local_path),
                    QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string folder = it.next().toStdString();
        if (!holds_marker(folder, folder_id)) continue;
        if (!found.empty()) return {};
        found = folder;
    }
    return found;
}

// The user moved or renamed the folder here and no report of it came (or it was lost): the move
// the disk shows is handled as the watcher would have reported it, and the event waits for it.
bool follows_folder_moved_here(const QSharedPointer<RemoteEventEntity>& event, const std::string& parent_path,
                               const std::string& now_at) {
    if (event->parentFolderWaits >= max_waits) return false;
    // The watcher still holds the move: its report comes.
    if (EventManager::instance()->localFolderMoveAwaited(event->taskId, parent_path)) return wait(event);
    LocalEventEntity move;
    move.setTaskId(event->taskId);
    move.setType(LocalElementMoved);
    move.setPath(parent_path);
    move.setSecondPath(now_at);
    move.isFile = false;
    move.knownRemoteId = event->parentId;
    EventManager::instance()->addLocalEvent(move);
    return wait(event,
                ("Le dossier parent est sur le disque a \"" + now_at +
                 "\" sans que son deplacement soit connu : ce deplacement est traite et l'evenement l'attend")
                    .c_str());
}

// Made again where both trees place it: where the trees disagree, one of them has yet to follow a
// move, and the folder made at the local tree's place would stand where it no longer belongs.
bool remakes_folder(const QSharedPointer<RemoteEventEntity>& event, const std::string& parent_path) {
    folder_tree_registry* registry = folder_tree_registry::instance();
    if (registry->folder_local_path(event->taskId, event->parentId, false) != parent_path) return false;
    return registry->add_folder_to_local_list(event->taskId, event->parentId, 1).status == Ok &&
           genericfilesystem::is_directory_utf8(parent_path);
}

}  // namespace

bool holds_event(const QSharedPointer<RemoteEventEntity>& event, const std::string& parent_path) {
    if (event->parentMissingSince == clock::time_point{}) event->parentMissingSince = clock::now();
    const bool waits_left = event->parentFolderWaits < max_waits;
    if (waits_left && change_may_come(event, event->parentId, parent_path)) return wait(event);
    switch (ask_platform(event)) {
    case platform_answer::has_it: {
        std::string now_at = folder_now_on_disk(event->taskId, event->parentId);
        if (!now_at.empty() && old_place_of_moved_folder(event->taskId, event->parentId, now_at) != parent_path)
            now_at.clear();
        if (!now_at.empty()) {
            if (follows_folder_moved_here(event, parent_path, now_at)) return true;
            // Made again at the old place, the folder would stand twice on disk.
            EventWorker::logRemoteEvent(event,
                                        "Le dossier parent est sur le disque a \"" + now_at +
                                            "\" : il n'est pas recree a son ancienne place.",
                                        loglevel::info);
            return false;
        }
        if (remakes_folder(event, parent_path)) {
            EventWorker::logRemoteEvent(
                event,
                "Le dossier parent, absent du disque, est toujours sur la plateforme : il est "
                "recree en local.",
                loglevel::info);
        } else {
            EventWorker::logRemoteEvent(event,
                                        "Le dossier parent, absent du disque, n'a pu etre recree la ou les "
                                        "arborescences le placent.",
                                        loglevel::info);
        }
        return false;
    }
    case platform_answer::gone:
        EventWorker::logRemoteEvent(event,
                                    "Le dossier parent n'est plus ni sur le disque ni sur la plateforme : "
                                    "l'evenement est abandonne.",
                                    loglevel::info);
        event->setDone(true);
        return true;
    case platform_answer::unknown: break;
    }
    // Without an answer the handler's own calls to the platform decide once the waits are used up.
    return waits_left ? wait(event) : false;
}

bool holds_creation_of_known_folder(const QSharedPointer<RemoteEventEntity>& event, const std::string& folder_path) {
    return holds_change_of_known_folder(event, folder_path,
                                        "Le dossier, connu en local, n'est plus sur le disque : sa creation attend "
                                        "les changements en cours de ce dossier");
}

bool holds_move_of_known_folder(const QSharedPointer<RemoteEventEntity>& event, const std::string& folder_path) {
    return holds_change_of_known_folder(event, folder_path,
                                        "Le dossier, connu en local, n'est plus sur le disque : son deplacement "
                                        "attend les changements en cours de ce dossier");
}

bool may_go_again(const QSharedPointer<RemoteEventEntity>& event) {
    const std::string parent = folder_tree_registry::instance()->folder_local_path(event->taskId, event->parentId);
    if (parent.empty()) return !creation_on_its_way(event->taskId, event->parentId);
    if (!genericfilesystem::exists_utf8(parent)) return !change_may_come(event, event->parentId, parent);
    const std::string own = known_folder_missing_from_disk(event);
    if (own.empty()) {
        // A folder made at that place since the one waited for left it carries none of its marker:
        // what took that folder away is still to be handled, and the event would land in the new one.
        const int task = event->taskId;
        if (folder_tree_registry::instance()->root_id(task, true) != event->parentId &&
            marker_id_in_folder(parent) != event->parentId)
            return !change_may_come(event, event->parentId, parent);
        return true;
    }
    return !change_may_come(event, event->targetId, own);
}

void note_creation_attempt(const QSharedPointer<RemoteEventEntity>& event) {
    if (event->type != remote_event_type::folder_created) return;
    std::lock_guard<std::mutex> lock(pending_mutex);
    forget_dropped_events();
    const auto entry = std::find_if(pending_creations.begin(), pending_creations.end(),
                                    [&](const pending_creation& e) { return e.event == event; });
    if (event->done) {
        if (entry != pending_creations.end()) pending_creations.erase(entry);
    } else if (entry == pending_creations.end()) {
        pending_creations.push_back({event->taskId, event->targetId, event.toWeakRef()});
    }
}

bool creation_on_its_way(int task_id, std::int64_t folder_id) {
    std::lock_guard<std::mutex> lock(pending_mutex);
    forget_dropped_events();
    return std::any_of(pending_creations.begin(), pending_creations.end(),
                       [&](const pending_creation& entry) { return same_folder(entry, task_id, folder_id); });
}

bool waits_for_folder_creation(const QSharedPointer<RemoteEventEntity>& event) {
    // The events a selective-sync change raises are its own business.
    if (!lands_in_parent(event->type) || (event->raisedByChange & 1) || event->parentId <= 0) return false;
    if (!creation_on_its_way(event->taskId, event->parentId)) return false;
    folder_tree_registry* registry = folder_tree_registry::instance();
    if (event->taskId != 0 &&
        (registry->has_folder(event->taskId, event->parentId, true) || registry->has_folder(event->taskId, event->parentId, false)))
        return false;
    event->transferOutcome = event_outcome;
    EventWorker::logRemoteEvent(event, "Le dossier parent n'est pas encore cree en local : l'evenement attend sa creation.",
                                loglevel::info);
    return true;
}

}  // namespace missing_parent
