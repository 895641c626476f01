// The event manager's side of the events that wait for a parent folder missing from disk: what may still explain the folder's absence, and the release of the waiting events.

#include "engine/eventmanager.h"

#include "api/model/remote_event_types.h"
#include "core/logger.h"
#include "engine/folder_watcher.h"
#include "engine/local_event_process_thread.h"
#include "engine/missing_parent_wait.h"
#include "engine/queued_folder_moves.h"
#include "engine/watcher_registry.h"
#include "filesystem/genericfilesystem.h"

namespace {

// The same path, or one holds the other.
bool related_paths(const std::string& a, const std::string& b) {
    // An event that is not a move can have an empty second path, which must match nothing.
    if (a.empty() || b.empty()) return false;
    const auto below = [](const std::string& inner, const std::string& outer) {
        // The slash check keeps siblings apart: "/t/docs/x" starts with "/t/doc", but its
        // character at index 6 is "s", so it does not lie below it.
        return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
    };
    return a == b || below(a, b) || below(b, a);
}

// A folder event that carries the folder's id counts whatever its paths say. Any other event
// counts if either end of it is the folder, lies inside it or is a folder above it, since a change
// above can also take the folder away.
bool concerns_folder(const SharedLocalEvent& event, int task_id, std::int64_t folder_id, const std::string& path) {
    if (!event || event->done || event->taskId != task_id) return false;
    if (!event->isFile && event->knownRemoteId == folder_id) return true;
    return related_paths(event->path, path) || related_paths(event->secondPath, path);
}


}  // namespace

// Local events are matched by id or path, platform events by the folder's own id alone: one that
// targets a folder above it does not count. Events already done explain nothing any more and are
// passed over.
bool EventManager::folderChangePending(int task_id, std::int64_t folder_id, const std::string& folder_path) {
    if (localEventWaiting([&](const SharedLocalEvent& e) { return concerns_folder(e, task_id, folder_id, folder_path); }))
        return true;
    const auto remote_in = [&](std::mutex& mutex, const QList<SharedRemoteEvent>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(list.begin(), list.end(), [&](const SharedRemoteEvent& e) {
            return e && !e->done && e->taskId == task_id && e->targetId == folder_id && remote_event_type::is_folder_event(e->type);
        });
    };
    if (remote_in(remote_queue_mutex_, remoteEventQueue) || remote_in(held_remote_mutex_, heldRemoteEvents))
        return true;
    QList<SharedRemoteEvent> waiting = retryWaitingEventsCopy();
    return remote_in(retry_wait_mutex_, waiting);
}

// Only the path an event starts from is compared: a move whose destination is here brings
// something in and removes nothing. A deletion or move of a folder above the path counts, and so
// does one of an entry below it.
bool EventManager::localRemovalPending(int task_id, const std::string& path, const std::function<bool()>& in_watcher) {
    const auto takes_it_away = [&](const SharedLocalEvent& e) {
        return e && !e->done && e->taskId == task_id &&
               (e->type == LocalElementDeleted || e->type == LocalElementMoved) && related_paths(e->path, path);
    };
    return localEventWaiting(takes_it_away, in_watcher);
}

bool EventManager::localFolderMoveAwaited(int task_id, const std::string& folder_path) {
    const std::string normal = genericfilesystem::generic_path_utf8(folder_path);
    // A move the watcher still holds is not an event the other callback could be shown, so the
    // task's watcher is asked for it directly.
    const auto in_watcher = [&] {
        return watcher_registry::instance()->with_watcher(task_id,
                                                          [&](FolderWatcher& w) { return w.holdsFolderMoveOf(normal); });
    };
    return localEventWaiting(
        [&](const SharedLocalEvent& e) { return e && !e->done && e->taskId == task_id && moves_folder_away(*e, normal); },
        in_watcher);
}

// Runs before the failures of the finished batch are sorted, so an event that starts waiting in
// that round is looked at again in the next one at the earliest.
void EventManager::releaseParentWaiters() {
    QList<SharedRemoteEvent> ready;
    for (auto it = delayedRemoteEvents.begin(); it != delayedRemoteEvents.end();) {
        const SharedRemoteEvent event = *it;
        if (event && event->transferOutcome == missing_parent::event_outcome &&
            (event->done || missing_parent::may_go_again(event))) {
            // A waiter already done leaves the list too, but is not queued again.
            it = delayedRemoteEvents.erase(it);
            if (!event->done) ready.append(event);
        } else {
            ++it;
        }
    }
    for (const SharedRemoteEvent& event : ready) {
        // The attempts spent while the folder was missing are given back, so that the event does
        // not return to the queue with them used up.
        event->resetAttempts();
        log_debug_string("[KVEvt] L'evenement evid=" + std::to_string(event->eventId) + " cible=" + std::to_string(event->targetId) +
                         " repart : les changements du dossier parent sont traites.");
        // An event from startup goes back among the held ones, not into the live queue.
        if (event->isStartupEvent())
            holdRemoteEvent(event);
        else
            appendRemoteEvent(event);
    }
}
