#pragma once

// Seam: the comparison of a task's cached local tree with its folder on disk, which queues the
// differences as local events. A folder watcher asks for it when it lost changes (a kernel
// queue overflow, a lost watch, the watch limit), and now and then at an idle task, for changes
// no notification named. Filled by the start-up synchronisation code;
// while it is missing the watcher logs that nothing could catch up on the lost changes.

#include <cstdint>
#include <string>

class task_cache_comparison {
public:
    virtual ~task_cache_comparison() = default;

    // Runs (or schedules) the comparison of the task; false when it could not be started.
    virtual bool compare_task_cache(int task_id) = 0;
    // The same as a look again at an idle task that nobody waits for: on the calling thread
    // alone, which spends the least processor time.
    virtual bool look_again_at_task(int task_id) = 0;
    // The same for one folder of the task that a deletion event named but that still exists:
    // the differences between its content on disk and the local tree are queued. False when the
    // comparison could not be made.
    virtual bool compare_folder(int task_id, std::int64_t folder_id, const std::string& path) = 0;
};
