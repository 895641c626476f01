/*
 * Keeps background items in one list guarded by a mutex, with a second mutex for the blocked
 * tasks. Items enter through add, which may drop or merge them; a worker waits in take_report for
 * bug reports, and block_task clears out a task's other items. To end that wait, the stop flag
 * must be set first and wake_waiters called after it.
 */
#include "engine/event_queue.h"

#include "core/lazy_instance.h"
#include "platform/clock.h"

#include <algorithm>

namespace {
lazy_instance<event_queue> current;
}

event_queue* event_queue::instance() { return current.get(); }

void event_queue::destroy_instance() { current.reset(); }

void event_queue::add(std::unique_ptr<eventbase> item) {
    if (!item) return;
    if (item->kind() != UploadBugReportKind) {
        std::lock_guard<std::mutex> lock(blocked_mutex_);
        if (std::find(blocked_.begin(), blocked_.end(), item->task_id()) != blocked_.end()) return;
    }
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (item->kind() == PartialSyncKind) {
        auto* incoming = static_cast<evpartialsync*>(item.get());
        for (auto& queued : pending_) {
            if (queued->kind() != PartialSyncKind || queued->task_id() != incoming->task_id()) continue;
            auto* merged = static_cast<evpartialsync*>(queued.get());
            // The queued item keeps its place and takes the new content and time. Ids are not
            // compared, so 5, 7 merged with 7 gives 5, 7, 7.
            merged->first_list.append(incoming->first_list);
            merged->folder_ids.append(incoming->folder_ids);
            merged->time_stamp = plat::current_local_date_time();
            return;
        }
        incoming->time_stamp = plat::current_local_date_time();
    }
    // Read before the move, which leaves item null.
    const bool report = item->kind() == UploadBugReportKind;
    pending_.push_back(std::move(item));
    if (report) report_added_.notify_all();
}

std::unique_ptr<evuploadbugreport> event_queue::take_report(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(pending_mutex_);
    for (;;) {
        if (stop) return nullptr;
        const auto found = std::find_if(pending_.begin(), pending_.end(), [](const std::unique_ptr<eventbase>& item) {
            return item->kind() == UploadBugReportKind;
        });
        if (found != pending_.end()) {
            // The kind was checked by the search, which is what makes this downcast valid.
            std::unique_ptr<evuploadbugreport> report(static_cast<evuploadbugreport*>(found->release()));
            pending_.erase(found);
            return report;
        }
        report_added_.wait(lock);
    }
}

void event_queue::wake_waiters() {
    // With the lock held, a waiter is either already waiting or has yet to check the stop flag, so
    // the wake-up cannot fall between its check and its wait.
    std::lock_guard<std::mutex> lock(pending_mutex_);
    report_added_.notify_all();
}

bool event_queue::has_task_items(std::int32_t task_id, bool look_in_pending, bool /*look_in_running*/) {
    if (!look_in_pending) return false;
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return std::any_of(pending_.begin(), pending_.end(), [&](const std::unique_ptr<eventbase>& item) {
        return item->kind() != UploadBugReportKind && item->task_id() == task_id;
    });
}

bool event_queue::block_task(std::int32_t task_id) {
    std::lock_guard<std::mutex> pending_lock(pending_mutex_);
    std::lock_guard<std::mutex> blocked_lock(blocked_mutex_);
    // Blockings add up: a task blocked twice stays blocked until unblock_task has run twice.
    blocked_.push_back(task_id);
    pending_.remove_if([&](const std::unique_ptr<eventbase>& item) {
        return item->kind() != UploadBugReportKind && item->task_id() == task_id;
    });
    return false;
}

void event_queue::unblock_task(std::int32_t task_id) {
    std::lock_guard<std::mutex> lock(blocked_mutex_);
    const auto found = std::find(blocked_.begin(), blocked_.end(), task_id);
    if (found != blocked_.end()) blocked_.erase(found);
}

std::size_t event_queue::pending_count() {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return pending_.size();
}

// Returns the ids in queue order, with repeats kept.
std::vector<std::int64_t> event_queue::pending_partial_sync_folders(std::int32_t task_id) {
    std::vector<std::int64_t> ids;
    std::lock_guard<std::mutex> lock(pending_mutex_);
    for (const auto& item : pending_) {
        if (item->kind() != PartialSyncKind || item->task_id() != task_id) continue;
        for (const std::int64_t id : static_cast<const evpartialsync&>(*item).folder_ids) ids.push_back(id);
    }
    return ids;
}
