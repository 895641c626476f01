#pragma once

// The background event queue: items kept per sync task (a bug-report upload, a partial
// synchronisation of folders), the partial synchronisations of one task merged into one item,
// items of a task being removed refused, and the task removal dropping a task's items. Bug
// reports belong to no task and are never refused or dropped.
//
// The background worker takes the bug reports out, one at a time; nothing takes the partial
// synchronisations out, so no item is ever running: they stay pending until their task is
// removed. Lock order: pending, then blocked.

#include "engine/engine_items.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

template <class T>
class lazy_instance;

class event_queue {
public:
    static event_queue* instance();
    static void destroy_instance();

    // Takes the item; it is freed at once when its task is blocked or it merges into a queued
    // partial synchronisation of the same task.
    void add(std::unique_ptr<eventbase> item);
    // Whether a pending item of the task is queued (bug reports not counted). Nothing is ever
    // running, so look_in_running finds nothing.
    bool has_task_items(std::int32_t task_id, bool look_in_pending, bool look_in_running);
    // Refuses the task's new items and frees its pending ones (bug reports kept); true when one
    // of its items was running (never, here).
    bool block_task(std::int32_t task_id);
    // Removes one blocking of the task.
    void unblock_task(std::int32_t task_id);

    // Takes the oldest bug report out of the pending items, waiting for one; null once `stop`
    // is set and the waiters are woken.
    std::unique_ptr<evuploadbugreport> take_report(const std::atomic<bool>& stop);
    void wake_waiters();

    // Copies of what is pending, for the callers that show or check the queue.
    std::size_t pending_count();
    std::vector<std::int64_t> pending_partial_sync_folders(std::int32_t task_id);

private:
    friend class lazy_instance<event_queue>;
    event_queue() = default;

    std::mutex pending_mutex_;
    std::list<std::unique_ptr<eventbase>> pending_;
    std::condition_variable report_added_;
    std::mutex blocked_mutex_;
    std::vector<std::int32_t> blocked_;
};
