// What the local event process thread gets next.

#include "engine/eventmanager.h"

#include "database/taskmanager.h"

SharedLocalEvent EventManager::takeNextLocalEvent(const std::function<void(const SharedLocalEvent&)>& receive) {
    {
        std::lock_guard<std::mutex> lock(held_local_mutex_);
        if (!heldLocalEvents.isEmpty()) {
            SharedLocalEvent first = heldLocalEvents.takeFirst();
            if (first && TaskManager::instance()->isTaskReady(first->taskId)) {
                if (receive) receive(first);
                return first;
            }
            heldLocalEvents.append(first);
            return SharedLocalEvent();
        }
    }
    std::lock_guard<std::mutex> lock(local_queue_mutex_);
    if (localEventQueue.isEmpty()) return SharedLocalEvent();
    if (receive) receive(localEventQueue.first());
    return localEventQueue.takeFirst();
}
