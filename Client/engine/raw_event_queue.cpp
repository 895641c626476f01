/*
 * Holds raw events in four separately locked lists and answers whether a task still has any.
 * Blocking a task purges the first three lists and only reports on the fourth, while the wider
 * query goes on to the background queue once the chosen raw lists give nothing. Calls that need
 * several lists lock them in ascending order, which keeps two such calls from deadlocking.
 */
#include "engine/raw_event_queue.h"

#include "core/lazy_instance.h"
#include "engine/event_queue.h"

#include <algorithm>

namespace {
lazy_instance<raw_event_queue> current;
}

raw_event_queue* raw_event_queue::instance() { return current.get(); }

void raw_event_queue::destroy_instance() { current.reset(); }

bool raw_event_queue::counts_for(const raweventbase& item, std::int32_t task_id) {
    const std::int32_t kind = item.kind();
    return item.task_id() == task_id && kind != 15 && kind != 19 && kind != 20;
}

void raw_event_queue::add_local_event(std::unique_ptr<raweventbase> item) {
    // Null is turned away here because the searches by task dereference each held item unchecked.
    if (!item) return;
    std::lock_guard<std::mutex> lock(lists_[1].mutex);
    lists_[1].items.push_back(std::move(item));
}

// Only the address is compared; on a match the erase frees the item, so the caller's pointer must
// not be used afterwards.
void raw_event_queue::remove_local_event(const raweventbase* item) {
    std::lock_guard<std::mutex> lock(lists_[1].mutex);
    auto& items = lists_[1].items;
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const std::unique_ptr<raweventbase>& held) { return held.get() == item; });
    if (found != items.end()) items.erase(found);
}

bool raw_event_queue::has_task_events(std::int32_t task_id, bool list1, bool list2, bool list3, bool list4,
                                      bool background_pending, bool background_running) {
    {
        std::lock_guard<std::mutex> outer(outer_mutex_);
        std::lock_guard<std::mutex> l1(lists_[0].mutex);
        std::lock_guard<std::mutex> l2(lists_[1].mutex);
        std::lock_guard<std::mutex> l3(lists_[2].mutex);
        std::lock_guard<std::mutex> l4(lists_[3].mutex);
        const bool chosen[4] = {list1, list2, list3, list4};
        for (std::size_t i = 0; i < lists_.size(); ++i) {
            if (!chosen[i]) continue;
            for (const auto& item : lists_[i].items)
                if (counts_for(*item, task_id)) return true;
        }
    }
    // The raw locks are released by now, so the background queue is asked with none of them held.
    if (!background_pending && !background_running) return false;
    return event_queue::instance()->has_task_items(task_id, background_pending, background_running);
}

bool raw_event_queue::block_task(std::int32_t task_id) {
    std::lock_guard<std::mutex> l1(lists_[0].mutex);
    std::lock_guard<std::mutex> l2(lists_[1].mutex);
    std::lock_guard<std::mutex> l3(lists_[2].mutex);
    std::lock_guard<std::mutex> l4(lists_[3].mutex);
    std::lock_guard<std::mutex> blocked(blocked_mutex_);
    blocked_.push_back(task_id);
    // The purge goes by task alone: kinds 15, 19 and 20 are freed too, though they do not count in
    // the answer below.
    for (std::size_t i = 0; i < 3; ++i)
        lists_[i].items.remove_if([&](const std::unique_ptr<raweventbase>& item) { return item->task_id() == task_id; });
    return std::any_of(lists_[3].items.begin(), lists_[3].items.end(),
                       [&](const std::unique_ptr<raweventbase>& item) { return counts_for(*item, task_id); });
}

// With 7 listed twice, one call leaves one 7, so the task stays blocked until a second call; an id
// not listed changes nothing.
void raw_event_queue::unblock_task(std::int32_t task_id) {
    std::lock_guard<std::mutex> lock(blocked_mutex_);
    const auto found = std::find(blocked_.begin(), blocked_.end(), task_id);
    if (found != blocked_.end()) blocked_.erase(found);
}

std::vector<std::int32_t> raw_event_queue::blocked_tasks() {
    std::lock_guard<std::mutex> lock(blocked_mutex_);
    return blocked_;
}

task_removal_registry* task_removal_registry::instance() {
    static task_removal_registry registry;
    return &registry;
}

void task_removal_registry::add(const std::string& /*task_name*/) {}

int task_removal_registry::state() { return 2; }
