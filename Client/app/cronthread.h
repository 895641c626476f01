#pragma once

// The engine's scheduler: one background thread that sleeps until a task's time comes (or a
// task is added) and runs it, at a fixed interval, for ever or a set number of times. Due times
// are local wall-clock times (the platform clock), so moving the clock moves them: its sleep
// ends when the clock is changed (platform/wall_clock_wait.h). Tasks run one after the other
// under the scheduler's mutex; a task must not add tasks from its own run. Nothing stops the
// thread: the scheduler and its tasks live until the process ends.

#include "platform/wall_clock_wait.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

class crontask {
public:
    // `interval` may be null: such a task is never due.
    crontask(std::unique_ptr<boost::posix_time::time_duration> interval, std::int32_t remaining_runs);
    virtual ~crontask() = default;
    virtual void run() = 0;

    // 0: for ever; n > 0: n more runs.
    std::int32_t remaining_runs;
    std::unique_ptr<boost::posix_time::time_duration> interval;
    // Not a date-time until the scheduler first schedules the task.
    boost::posix_time::ptime next_run;
};

// A strictly earlier next run comes first.
bool crontask_runs_before(const std::unique_ptr<crontask>& a, const std::unique_ptr<crontask>& b);

class cronthread {
public:
    // The process-wide cell that holds the running scheduler; empty until start fills it.
    struct holder {
        cronthread* scheduler = nullptr;
    };

    // Created empty on first call; not locked (first called on the engine's start-up thread).
    static holder* instance();
    // False when the holder already has a scheduler; otherwise starts one on its own thread.
    static bool start(holder* cell);
    // Hands the task to the running scheduler; without one the task is dropped.
    static void add_task(holder* cell, std::unique_ptr<crontask> task);
    // Forgets the holder (not the scheduler, its thread or its tasks).
    static void destroy_instance();

    cronthread() = default;

    // A null task is ignored; a task with an interval is first due one interval from now.
    void add(std::unique_ptr<crontask> task);
    // One check: runs every due task, front to back, and reschedules or deletes it.
    void run_due_tasks();
    // Test knob: the tasks scheduled.
    std::size_t task_count() const;

private:
    [[noreturn]] void run();
    // Until the first task is due on the local clock; empty when no task is ever due. The caller
    // holds mutex_.
    std::optional<std::chrono::milliseconds> time_to_next_run_locked() const;

    mutable std::mutex mutex_;
    // Ended by add() and by a changed clock.
    plat::wall_clock_wait sleep_;
    std::list<std::unique_ptr<crontask>> tasks_;
};

// The local time as the scheduler reads it (platform clock, microseconds).
boost::posix_time::ptime scheduler_now();
