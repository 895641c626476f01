/*
 * Answers both direction questions by asking the configuration manager on each call and scanning
 * its tasks for the id.
 */
#include "engine/task_directions.h"

#include "database/configurationmanager.h"

namespace {

SyncMode mode_of(int task_id) {
    serverconfig configured;
    configurationmanager::instance()->get_config(&configured);
    for (const synctask& task : configured.tasks)
        if (task.id == task_id) return task.sync_mode;
    // With this fallback both questions answer true for an unlisted id.
    return TwoWays;
}

}  // namespace

namespace task_directions {

bool sends_local_changes(int task_id) { return mode_of(task_id) != OneWayFromServer; }

bool receives_remote_changes(int task_id) { return mode_of(task_id) != OneWayFromClient; }

}  // namespace task_directions
