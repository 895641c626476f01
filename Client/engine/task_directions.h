#pragma once

// Which sides of a sync task the engine may change, from the task's configured direction. A
// task the settings no longer list counts as two-way: its events are dropped elsewhere.

namespace task_directions {

// False for a task that only receives: its folder's changes never reach the platform.
bool sends_local_changes(int task_id);
// False for a task that only sends: the platform's changes never reach its folder.
bool receives_remote_changes(int task_id);

}  // namespace task_directions
