#include "engine/remote_handler_support.h"

#include "core/seam.h"
#include "database/taskmanager.h"
#include "engine/error_report_queue.h"
#include "engine/eventmanager.h"
#include "engine/eventworker.h"
#include "engine/folder_markers.h"
#include "engine/folder_tree_registry.h"
#include "engine/lock_manager.h"
#include "engine/missing_parent_wait.h"
#include "engine/path_states.h"
#include "filesystem/genericfilesystem.h"

#include <memory>

namespace remote_steps {

LocalEventEntity own_change(int task_id, int type, const std::string& path) {
    LocalEventEntity event;
    event.setTaskId(task_id);
    event.setPath(path);
    event.setType(type);
    return event;
}

void announce(int task_id, int type, const std::string& path) {
    EventManager::instance()->addIgnoredLocalChange(own_change(task_id, type, path));
}

void withdraw(int task_id, int type, const std::string& path) {
    EventManager::instance()->removeIgnoredLocalChange(own_change(task_id, type, path));
}

void restore_lock(int task_id, const std::string& path, int lock_state) {
    if (lock_state == NotLocked) return;
    const int kind = lock_state == LockedByMe ? own_lock : other_user_lock;
    if (!lock_manager::instance()->add_lock(path, kind, "", false)) path_states::show_lock(task_id, path, NotLocked);
}

bool parent_gone_from_disk(const QSharedPointer<RemoteEventEntity>& event) {
    if (event->eventId < 0 || event->parentId == 0) return false;
    const std::string parent = folder_tree_registry::instance()->folder_local_path(event->taskId, event->parentId);
    if (parent.empty()) return false;
    // A task whose whole folder is gone is not this rule's business.
    const TaskInfo* task = TaskManager::instance()->getTask(event->taskId);
    const bool task_folder = !task || task->remote_root_id == event->parentId;
    if (genericfilesystem::exists_utf8(parent)) {
        // Another folder made at the place of one moved away here, the move not handled yet:
        // what lands now would land in the new folder and never reach the moved one.
        const bool other_folder = !task_folder &&
                                  EventManager::instance()->localFolderMoveAwaited(event->taskId, parent) &&
                                  marker_id_in_folder(parent) != event->parentId;
        return other_folder && missing_parent::holds_event(event, parent);
    }
    // A platform event waits like the engine's own: spending its attempts on a rename the watcher
    // has not reported yet, it would be given up, and with nothing on its way it would never land.
    if (!task_folder) return missing_parent::holds_event(event, parent);
    if (event->eventId == 0) return false;
    EventWorker::logRemoteEvent(event,
                                "Le dossier parent, connu en local, n'est plus sur le disque : l'evenement attend le "
                                "changement local qui le concerne.",
                                loglevel::info);
    return true;
}

RemoteEventEntity engine_event(int type, std::int64_t target, std::int64_t parent, int task_id) {
    RemoteEventEntity event;
    event.setType(type);
    event.targetId = target;
    event.parentId = parent;
    event.taskId = task_id;
    return event;
}

void queue_error_report(const std::string& kind, const std::string& text) {
    // Through the application's queue, which keeps the user's consent and the daily limit.
    if (const auto reports = seam<error_report_queue>::get()) reports->queue_error_report(kind, text);
}

}  // namespace remote_steps
