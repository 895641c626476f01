// What the local event process thread gets next.

#include "engine/eventmanager.h"

#include "database/taskmanager.h"

#include <vector>

namespace {

// The same path, or one holds the other.
bool related_paths(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    const auto below = [](const std::string& inner, const std::string& outer) {
        return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
               inner[outer.size()] == '/';
    };
    return a == b || below(a, b) || below(b, a);
}

// The first event of the list that may go now, taken out of it: one that waits (the pause after
// its failed attempt still runs, or `ready` says no) keeps the events after it at, above or below
// its paths behind it.
SharedLocalEvent take_first_that_may_go(local_event_list& list,
                                        const std::function<bool(const LocalEventEntity&)>& ready,
                                        const std::function<void(const SharedLocalEvent&)>& receive) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<const std::string*> waiting;
    const auto behind_a_waiting_one = [&](const LocalEventEntity& event) {
        for (const std::string* path : waiting)
            if (related_paths(event.path, *path) || related_paths(event.secondPath, *path)) return true;
        return false;
    };
    for (int index = 0; index < list.size(); ++index) {
        const SharedLocalEvent& event = list.at(index);
        if (event && (event->notBefore > now || !ready(*event) || behind_a_waiting_one(*event))) {
            waiting.push_back(&event->path);
            if (!event->secondPath.empty()) waiting.push_back(&event->secondPath);
            continue;
        }
        if (receive) receive(event);
        return list.takeAt(index);
    }
    return SharedLocalEvent();
}

}  // namespace

SharedLocalEvent EventManager::takeNextLocalEvent(const std::function<void(const SharedLocalEvent&)>& receive) {
    {
        std::lock_guard<std::mutex> lock(held_local_mutex_);
        // While held events wait, the queue does too.
        if (!heldLocalEvents.isEmpty())
            return take_first_that_may_go(
                heldLocalEvents,
                [](const LocalEventEntity& event) {
                    return TaskManager::instance()->isTaskReady(event.taskId);
                },
                receive);
    }
    std::lock_guard<std::mutex> lock(local_queue_mutex_);
    return take_first_that_may_go(
        localEventQueue, [](const LocalEventEntity&) { return true; }, receive);
}
