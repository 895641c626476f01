// The event manager's remote lists: plain list operations and the queries of the event handlers.

#include "engine/eventmanager.h"

#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/file_event_marks.h"

#include <algorithm>

// Takes remote events into two lists and answers what is still pending for a file, folder or task.
// Each list has its own mutex, held just for the list operation, and the adders wake the pipeline
// after releasing it. The feed step then takes its batch from the front of heldRemoteEvents, and
// turns to remoteEventQueue when no event is held. The queries go through the lists one lock at a
// time, so an answer describes several moments rather than one snapshot.
void EventManager::appendRemoteEvent(SharedRemoteEvent event) {
    {
        std::lock_guard<std::mutex> lock(remote_queue_mutex_);
        remoteEventQueue.append(std::move(event));
    }
    wakeRemotePipeline();
}

// The event is copied because the queue shares ownership of its entries while the caller keeps its
// own object. Prepending puts it ahead of the events already queued, but held events still go
// first.
void EventManager::pushFrontRemoteEvent(const RemoteEventEntity& event) {
    file_event_marks::instance().note(event);
    SharedRemoteEvent copy(new RemoteEventEntity(event));
    {
        std::lock_guard<std::mutex> lock(remote_queue_mutex_);
        remoteEventQueue.prepend(copy);
    }
    wakeRemotePipeline();
}

void EventManager::holdRemoteEvent(SharedRemoteEvent event) {
    if (!event) return;
    {
        std::lock_guard<std::mutex> lock(held_remote_mutex_);
        insert_by_priority(heldRemoteEvents, std::move(event));
    }
    wakeRemotePipeline();
}

// The search and the insertion share one lock, so two callers cannot both add the same event. The
// event number is not compared: equal type, target, parent and task make a duplicate even under
// another number. Entries of remoteEventQueue are not looked at.
void EventManager::addRemoteEventUnlessQueued(const RemoteEventEntity& event) {
    {
        std::lock_guard<std::mutex> lock(held_remote_mutex_);
        for (const SharedRemoteEvent& held : heldRemoteEvents) {
            if (held && held->type == event.type && held->targetId == event.targetId &&
                held->parentId == event.parentId && held->taskId == event.taskId)
                return;
        }
        insert_by_priority(heldRemoteEvents, SharedRemoteEvent(new RemoteEventEntity(event)));
    }
    wakeRemotePipeline();
}

// Stops at the first match that is not done. With mark_done the flag is set on the shared event
// itself, so other holders of that pointer see it and a repeated call passes over it. The held
// list is not searched.
bool EventManager::findPendingCreation(std::int64_t target_id, int type, bool mark_done) {
    const auto find_in = [&](std::mutex& mutex, QList<SharedRemoteEvent>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const SharedRemoteEvent& event : list) {
            if (event && !event->done && event->targetId == target_id && event->type == type) {
                if (mark_done) event->setDone(true);
                return true;
            }
        }
        return false;
    };
    if (find_in(remote_queue_mutex_, remoteEventQueue) || find_in(download_queue_mutex_, downloadQueue))
        return true;
    // A named list is needed here, since find_in takes a non-const reference that a temporary
    // cannot bind to.
    QList<SharedRemoteEvent> waiting = retryWaitingEventsCopy();
    return find_in(retry_wait_mutex_, waiting);
}

bool EventManager::findPendingFileCreation(std::int64_t target_id, bool mark_done) {
    return findPendingCreation(target_id, 3, mark_done);
}

bool EventManager::findPendingFolderCreation(std::int64_t target_id, bool mark_done) {
    return findPendingCreation(target_id, 6, mark_done);
}

bool EventManager::hasPendingEventInFolder(std::int64_t folder_id) {
    {
        std::lock_guard<std::mutex> lock(download_queue_mutex_);
        // A download counts here even when it is marked done; the lists below count just events
        // not yet done.
        for (const SharedRemoteEvent& event : downloadQueue)
            if (event && event->parentId == folder_id) return true;
    }
    const auto pending_in = [&](std::mutex& mutex, const QList<SharedRemoteEvent>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const SharedRemoteEvent& event : list)
            if (event && !event->done && event->parentId == folder_id) return true;
        return false;
    };
    if (pending_in(remote_queue_mutex_, remoteEventQueue) || pending_in(held_remote_mutex_, heldRemoteEvents))
        return true;
    const QList<SharedRemoteEvent> waiting = retryWaitingEventsCopy();
    return std::any_of(waiting.begin(), waiting.end(),
                       [&](const SharedRemoteEvent& e) { return !e->done && e->parentId == folder_id; });
}

// With engine_events_only, a download counts only if its event number is 0. If task 7 has a single
// download with event number 41, the answer is true without the flag and false with it.
bool EventManager::hasPendingDownloadForTask(int task_id, bool engine_events_only) {
    std::lock_guard<std::mutex> lock(download_queue_mutex_);
    for (const SharedRemoteEvent& event : downloadQueue)
        if (event && event->taskId == task_id && (!engine_events_only || event->eventId == 0)) return true;
    return false;
}

bool EventManager::hasQueuedUploadForTask(int task_id) {
    std::lock_guard<std::mutex> lock(upload_queue_mutex_);
    for (const SharedLocalEvent& event : uploadQueue)
        if (event && event->taskId == task_id) return true;
    return false;
}

bool EventManager::localFolderExists(std::int64_t folder_id) {
    return databasemanager::instance()->localFolderExists(folder_id);
}

namespace {
bool store_with_task(const SharedRemoteEvent& event, int task_id) {
    // Assigned before the zero test, so an event whose lookup gives 0 loses its earlier task id,
    // nothing is saved and the caller gets false.
    event->taskId = task_id;
    if (task_id == 0) return false;
    databasemanager::instance()->saveEventNumber(event->eventId, event->done, task_id, event->retries,
                                                 event->lastTryDate, false);
    return true;
}
}  // namespace

bool EventManager::storeEventWithParentTask(const SharedRemoteEvent& event) {
    return store_with_task(event, databasemanager::instance()->getTaskIdOfFolder(event->parentId));
}

bool EventManager::storeEventWithTargetTask(const SharedRemoteEvent& event) {
    return store_with_task(event, databasemanager::instance()->getTaskIdOfFile(event->targetId));
}

// Covers the held and the retry-waiting events; the task's entries in remoteEventQueue and
// downloadQueue stay.
void EventManager::dropHeldRemoteEvents(int task_id) {
    drop_task_events(held_remote_mutex_, heldRemoteEvents, task_id);
    dropRetryWaitingEvents(task_id);
}

// The returned list can be walked without the lock, but its entries point to the same events as
// the queue, so changes to an event show in both.
QList<SharedRemoteEvent> EventManager::remoteEventQueueCopy() {
    std::lock_guard<std::mutex> lock(remote_queue_mutex_);
    return remoteEventQueue;
}

QList<SharedRemoteEvent> EventManager::heldRemoteEventsCopy() {
    std::lock_guard<std::mutex> lock(held_remote_mutex_);
    return heldRemoteEvents;
}

// The delayed list belongs to the owner's thread.
QList<SharedRemoteEvent> EventManager::delayedRemoteEventsCopy() { return delayedRemoteEvents; }
