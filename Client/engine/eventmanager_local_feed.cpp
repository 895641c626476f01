// What the local event process thread gets next.

#include "engine/eventmanager.h"

#include "database/taskmanager.h"

SharedLocalEvent EventManager::takeNextLocalEvent() {
    {
        std::lock_guard<std::mutex> lock(held_local_mutex_);
        if (!heldLocalEvents.isEmpty()) {
            SharedLocalEvent first = heldLocalEvents.takeFirst();
            if (first && TaskManager::instance()->isTaskReady(first->taskId)) return first;
            heldLocalEvents.append(first);
            return SharedLocalEvent();
        }
    }
    std::lock_guard<std::mutex> lock(local_queue_mutex_);
    if (localEventQueue.isEmpty()) return SharedLocalEvent();
    return localEventQueue.takeFirst();
}
