#pragma once

// The catch-up of changes nobody watched, for a running task: the whole task when its watcher
// lost notifications or looks again at an idle task, or one folder that a deletion event named but that still exists. The
// differences between the disk and what the client recorded are queued as local events.

#include "engine/task_cache_comparison.h"

class cache_comparison_service : public task_cache_comparison {
public:
    bool compare_task_cache(int task_id) override { return compare_task(task_id, false); }
    bool look_again_at_task(int task_id) override { return compare_task(task_id, true); }
    bool compare_folder(int task_id, std::int64_t folder_id, const std::string& path) override;

private:
    static bool compare_task(int task_id, bool one_thread);
};

// Fills the seams of the start-up and task-lifecycle code.
void install_startup_seams();
