#pragma once

// A platform event whose handler found the local path it must change held by a transfer or a
// lock operation (a folder deleted on the platform while one of its files is being sent): it waits
// among the delayed remote events and goes again as soon as that path is free, instead of at
// their reload minutes later.

#include "api/model/remoteevententity.h"

#include <string>

namespace busy_path_wait {

// The outcome a handler leaves on such an event.
constexpr int event_outcome = 36;

// The handler could not take `path`: the event waits for it.
void wait_for(RemoteEventEntity& event, const std::string& path);

// For a waiting event, in the event manager's thread: whether its path is free now.
bool may_go_again(const RemoteEventEntity& event);

}  // namespace busy_path_wait
