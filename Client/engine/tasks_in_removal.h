#pragma once

// Tasks being removed. While a task is listed, nothing of it starts: its events are dropped where
// a batch or a transfer would take them, so the removal's wait for the task's work to end is a
// wait for what already runs, and no result of an earlier batch brings the task's work back.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>

class tasks_in_removal {
public:
    static tasks_in_removal& instance();

    void add(int task_id);
    void remove(int task_id);
    bool holds(int task_id);
    // Being removed, or removed already (the task manager lists it no more); an event of no task
    // yet (0) belongs to no removed task.
    bool gone(int task_id);
    // Cheap look before walking a queue: mostly no task is being removed.
    bool any() const { return count_.load() != 0; }

private:
    std::mutex mutex_;
    std::set<int> tasks_;
    std::atomic<std::size_t> count_{0};
};
