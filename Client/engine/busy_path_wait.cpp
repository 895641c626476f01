/*
 * Records on a remote event the path that blocked it; an event without such a path may go at once.
 */
#include "engine/busy_path_wait.h"

#include "transfers/busy_paths_registry.h"

namespace busy_path_wait {

void wait_for(RemoteEventEntity& event, const std::string& path) {
    event.transferOutcome = event_outcome;
    event.busyPath = path;
}

bool may_go_again(const RemoteEventEntity& event) {
    return event.busyPath.empty() || busy_paths_registry::instance()->is_free(event.busyPath);
}

}  // namespace busy_path_wait
