/*
 * Keeps a mutex-guarded set of task ids and mirrors its size in an atomic, so that any() needs no
 * lock.
 */
#include "engine/tasks_in_removal.h"

#include "database/taskmanager.h"

tasks_in_removal& tasks_in_removal::instance() {
    static tasks_in_removal tasks;
    return tasks;
}

void tasks_in_removal::add(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.insert(task_id);
    count_ = tasks_.size();
}

void tasks_in_removal::remove(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.erase(task_id);
    count_ = tasks_.size();
}

bool tasks_in_removal::holds(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.count(task_id) != 0;
}

bool tasks_in_removal::gone(int task_id) {
    // holds() has released the mutex by the time the task manager is asked, so the two calls never
    // nest.
    return task_id != 0 && (holds(task_id) || !TaskManager::instance()->getTask(task_id));
}
