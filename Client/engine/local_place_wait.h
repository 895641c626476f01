#pragma once

// A platform event whose handler cannot change the local place it must change yet: a transfer
// or a lock operation holds the path (a folder deleted on the platform while one of its files is
// being sent), or another folder of the local tree, which the platform deleted or moved, still
// stands where the event's folder goes (that change waits for its own path). The event waits
// among the delayed remote events and goes again as soon as the place is free, instead of at
// their reload minutes later.

#include "api/model/remoteevententity.h"

#include <string>

namespace local_place_wait {

// The outcomes a handler leaves on such an event.
constexpr int busy_path = 36;
constexpr int held_place = 37;

// The handler could not take `path`.
void wait_for_busy_path(RemoteEventEntity& event, const std::string& path);
// Another folder of the local tree stands at `place`, where the event's folder goes.
void wait_for_place(RemoteEventEntity& event, const std::string& place);

// The event waits for one or the other.
bool waits(const RemoteEventEntity& event);
// For a waiting event, in the event manager's thread: whether the place is free now.
bool may_go_again(const RemoteEventEntity& event);

}  // namespace local_place_wait
