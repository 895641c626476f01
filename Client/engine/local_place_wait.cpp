/*
 * Records on a platform event which local path it waits for, and tells when it may be tried again.
 * The outcome stored by either `wait_for_` function later makes `may_go_again` ask the right
 * source: the registry of busy paths, or the local folder tree.
 */
#include "engine/local_place_wait.h"

#include "engine/folder_tree_registry.h"
#include "transfers/busy_paths_registry.h"

namespace local_place_wait {

void wait_for_busy_path(RemoteEventEntity& event, const std::string& path) {
    event.transferOutcome = busy_path;
    event.awaitedPath = path;
}

void wait_for_place(RemoteEventEntity& event, const std::string& place) {
    event.transferOutcome = held_place;
    event.awaitedPath = place;
}

bool waits(const RemoteEventEntity& event) {
    return event.transferOutcome == busy_path || event.transferOutcome == held_place;
}

bool may_go_again(const RemoteEventEntity& event) {
    if (event.awaitedPath.empty()) return true;
    if (event.transferOutcome == busy_path)
        return busy_paths_registry::instance()->is_free(event.awaitedPath);
    const std::int64_t there = folder_tree_registry::instance()->id_by_path(event.taskId, event.awaitedPath,
                                                                            false, true, local_tree_index);
    // Zero counts as nobody standing there, and the event's own folder at the place does not block
    // it.
    return there == 0 || there == event.targetId;
}

}  // namespace local_place_wait
