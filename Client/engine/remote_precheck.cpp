// The remote pre-check.

#include "engine/remote_precheck.h"

#include "api/apimanager.h"
#include "core/logger.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/sync_state_flags.h"

namespace {

bool has(int bits, int flag) { return (bits & flag) != 0; }

int bits_of(int task_id, std::int64_t folder_id) {
    return databasemanager::instance()->getFolderSyncType(task_id, static_cast<qint64>(folder_id)) & 7;
}

void add_change(int task_id, std::int64_t target, std::int64_t parent, int type) {
    databasemanager::instance()->addSyncChange(task_id, target, parent, type);
    EventManager::raiseSyncChangesEvent(task_id);
}

// A late event (delayed after a failure) can name a destination deleted since, which reads like a
// place outside the synchronisation; the platform tells whether the folder is still there. Only
// then does the move take it out of the synchronised places.
bool moved_on_since(const RemoteEventEntity& event) {
    const folder_tree_result current = apimanager::instance()->get_api().get_folder_tree(event.targetId, 0, 0);
    if (!current.tree || current.code != API_OK || current.tree->parent_id == event.parentId) return false;
    log_debug_string("[KVEvt] L'evenement evid=" + std::to_string(event.eventId) + " deplace le dossier " +
                     std::to_string(event.targetId) + " vers un dossier qu'il a quitte depuis sur la plateforme : il "
                     "est ignore.");
    return true;
}

bool folder_rule(RemoteEventEntity& event) {
    databasemanager* db = databasemanager::instance();
    const int task = event.taskId;
    const std::int64_t folder = event.targetId;
    const std::int64_t new_parent = event.parentId;
    const std::int64_t cached_parent = db->getFolderParentId(folder, task, true);
    const int own = bits_of(task, folder);

    bool rename = false;
    if (cached_parent == -3) {
        rename = new_parent == 0;
    } else if (cached_parent == -2 && new_parent > 0) {
        return true;
    } else {
        rename = new_parent == cached_parent;
    }
    bool result = !has(own, SyncS);
    if (rename) return result;

    const int target = bits_of(task, new_parent);
    if (target == 7) {
        if (own == 7) return result;
        add_change(task, folder, new_parent, 7 & ~own);
        return result;
    }
    if (!has(target, SyncS) || !has(target, SyncD)) {
        if (own == 0) return true;
        if (moved_on_since(event)) return true;
        event.setType(8);
        event.parentId = cached_parent;
        return false;
    }
    result = false;
    if (!has(own, SyncS)) {
        add_change(task, folder, new_parent, 0x0001);
        result = true;
    }
    if (has(own, SyncD)) add_change(task, folder, new_parent, 0x0020);
    if (has(own, SyncF)) add_change(task, folder, new_parent, 0x0040);
    return result;
}

}  // namespace

bool precheck_remote_event(const QSharedPointer<RemoteEventEntity>& event) {
    if (event->raisedByChange & 1) return false;
    const int parent_bits = bits_of(event->taskId, event->parentId);
    switch (event->type) {
    case 3:
    case 5:
    case 11:
    case 12: return !has(parent_bits, SyncF);
    case 4: {
        if (has(parent_bits, SyncF)) return false;
        const std::int64_t old_parent = databasemanager::instance()->getFileParentId(event->targetId, event->taskId, true);
        if (old_parent != event->parentId && has(bits_of(event->taskId, old_parent), SyncF)) {
            // Looked for where the file is here: the destination may be gone from the trees already
            // (deleted since with the file), and a deletion under an unknown folder does nothing.
            event->setType(5);
            event->parentId = old_parent;
            return false;
        }
        return true;
    }
    case 6:
    case 8:
        if (event->parentId == 0) return false;
        // The task's own folder deleted: no tree holds its parent, and the task must go.
        if (event->type == 8 && event->targetId == folder_tree_registry::instance()->root_id(event->taskId, true))
            return false;
        return !has(parent_bits, SyncD);
    case 7: return folder_rule(*event);
    default: return false;
    }
}
