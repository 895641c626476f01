#pragma once

// Seam: stopping and removing a sync task (its watcher, its queued events, its sync-root lock,
// its entry in the stored configuration), filled by the engine. While it is missing no task can
// be removed.

#include <string>

class sync_task_removal {
public:
    virtual ~sync_task_removal() = default;

    // Returns once nothing of the task runs any more.
    virtual void remove_sync_task(int task_id, const std::string& local_folder) = 0;
};
