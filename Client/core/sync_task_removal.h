#pragma once

// Seam: stopping and removing a sync task (its watcher, its queued events, its sync-root lock),
// filled by the engine's start-up code. While it is missing no task can be removed.

#include <string>

class sync_task_removal {
public:
    virtual ~sync_task_removal() = default;

    // flag 1 also asks the GUI to persist the removal.
    virtual void remove_sync_task(int task_id, const std::string& local_folder, int flag) = 0;
};
