#pragma once

// The process-wide holder of raw events that belong to sync tasks, in four lists, and of the
// tasks whose events are being purged. Only list 2 receives items: the old and the new path of
// a file the client moves on disk for the platform, kept while the move runs. The removal of a
// task blocks it here and waits until none of its events is left.
//
// Lock order: the outer mutex, lists 1 to 4, the blocked list.

#include "engine/engine_items.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

template <class T>
class lazy_instance;

class raw_event_queue {
public:
    static raw_event_queue* instance();
    static void destroy_instance();

    // List 2; the queue owns the item from then on.
    void add_local_event(std::unique_ptr<raweventbase> item);
    // Takes that very item out of list 2 and frees it; nothing when it is not there.
    void remove_local_event(const raweventbase* item);

    // Whether a chosen raw list holds an event of the task (kinds 15, 19 and 20 not counted),
    // else whether the background queue holds one in a chosen list.
    bool has_task_events(std::int32_t task_id, bool list1, bool list2, bool list3, bool list4,
                         bool background_pending, bool background_running);
    // Lists the task as blocked (a task blocked twice is listed twice), frees its events of
    // lists 1 to 3 and tells whether list 4 still holds one.
    bool block_task(std::int32_t task_id);
    // Removes one occurrence of the task from the blocked list.
    void unblock_task(std::int32_t task_id);
    std::vector<std::int32_t> blocked_tasks();

private:
    friend class lazy_instance<raw_event_queue>;
    raw_event_queue() = default;

    struct raw_list {
        std::mutex mutex;
        std::list<std::unique_ptr<raweventbase>> items;
    };
    static bool counts_for(const raweventbase& item, std::int32_t task_id);

    std::mutex outer_mutex_;
    std::array<raw_list, 4> lists_;
    std::mutex blocked_mutex_;
    std::vector<std::int32_t> blocked_;
};

// The hook through which a task removal could be announced to a listener. No listener is ever
// attached: announcing does nothing and the state is always 2 ("nobody to wait for").
class task_removal_registry {
public:
    static task_removal_registry* instance();
    void add(const std::string& task_name);
    int state();
};
