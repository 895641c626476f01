/*
 * Keeps, under one mutex, the ids of the suspended tasks and the remote events parked for each.
 * Events are accepted only while their task is in the set; resuming takes them out and gives them
 * back to the event manager, forgetting drops them.
 */
#include "engine/suspended_tasks.h"

#include "core/logger.h"
#include "engine/eventmanager.h"

suspended_tasks& suspended_tasks::instance() {
    static suspended_tasks tasks;
    return tasks;
}

bool suspended_tasks::suspend(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // False when the id was already in the set.
    return suspended_.insert(task_id).second;
}

void suspended_tasks::resume(int task_id) {
    QList<QSharedPointer<RemoteEventEntity>> waiting;
    {
        // The lock covers only taking the list out: queueing under it would deadlock if the
        // manager called back into this class.
        std::lock_guard<std::mutex> lock(mutex_);
        suspended_.erase(task_id);
        const auto it = parked_.find(task_id);
        if (it != parked_.end()) {
            waiting = std::move(it->second);
            parked_.erase(it);
        }
    }
    EventManager* manager = EventManager::existing();
    if (!manager || waiting.isEmpty()) return;
    log_debug_string("[KVEvt] " + std::to_string(waiting.size()) +
                     " evenements distants remis en file d'attente pour la tache taid=" + std::to_string(task_id));
    for (const auto& event : waiting) {
        if (event->isStartupEvent())
            manager->holdRemoteEvent(event);
        else
            manager->appendRemoteEvent(event);
    }
}

bool suspended_tasks::is_suspended(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return suspended_.count(task_id) != 0;
}

bool suspended_tasks::park(const QSharedPointer<RemoteEventEntity>& event) {
    if (!event) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested and appended under one lock, so a resume cannot slip in between and leave the event
    // parked for a running task.
    if (!suspended_.count(event->taskId)) return false;
    parked_[event->taskId].append(event);
    return true;
}

void suspended_tasks::forget(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    suspended_.erase(task_id);
    parked_.erase(task_id);
}

void suspended_tasks::forget_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    suspended_.clear();
    parked_.clear();
}
