// The event manager's remote lists: plain list operations, the intake with its checks, and the
// queries of the event handlers.

#include "engine/eventmanager.h"

#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "platform/clock.h"

namespace {

// Commands and account-wide events: queued again even when one with the same number is there.
bool exempt_from_check(int type) {
    return type == 15 || (type >= 20 && type <= 32 && type != 27 && type != 30);
}

void store(const RemoteEventEntity& event) { databasemanager::instance()->addEventNumber(event, false); }

// The platform's numbering moves past an event that concerns none of the tasks.
void store_done_for_every_task(const RemoteEventEntity& event) {
    for (TaskInfo* task : TaskManager::instance()->getTasks()) {
        if (!task || task->task_id == 0) continue;
        RemoteEventEntity row(event);
        row.taskId = task->task_id;
        row.setDone(true);
        store(row);
    }
}

bool holds_event_id(const QList<SharedRemoteEvent>& list, std::int64_t id) {
    for (const SharedRemoteEvent& event : list)
        if (event && event->eventId == id) return true;
    return false;
}

void insert_by_priority(QList<SharedRemoteEvent>& list, SharedRemoteEvent event) {
    if (event->priority)
        list.prepend(std::move(event));
    else
        list.append(std::move(event));
}

}  // namespace

void EventManager::appendRemoteEvent(SharedRemoteEvent event) {
    std::lock_guard<std::mutex> lock(remote_queue_mutex_);
    remoteEventQueue.append(std::move(event));
}

void EventManager::pushFrontRemoteEvent(const RemoteEventEntity& event) {
    SharedRemoteEvent copy(new RemoteEventEntity(event));
    std::lock_guard<std::mutex> lock(remote_queue_mutex_);
    remoteEventQueue.prepend(copy);
}

void EventManager::holdRemoteEvent(SharedRemoteEvent event) {
    if (!event) return;
    std::lock_guard<std::mutex> lock(held_remote_mutex_);
    insert_by_priority(heldRemoteEvents, std::move(event));
}

void EventManager::addRemoteEventUnlessQueued(const RemoteEventEntity& event) {
    std::lock_guard<std::mutex> lock(held_remote_mutex_);
    for (const SharedRemoteEvent& held : heldRemoteEvents) {
        if (held && held->type == event.type && held->targetId == event.targetId &&
            held->parentId == event.parentId && held->taskId == event.taskId)
            return;
    }
    insert_by_priority(heldRemoteEvents, SharedRemoteEvent(new RemoteEventEntity(event)));
}

bool EventManager::addRemoteEvent(const RemoteEventEntity& event, bool check) {
    SharedRemoteEvent copy(new RemoteEventEntity(event));
    bool row_exists = false;
    if (check && !exempt_from_check(event.type) && event.taskId == 0) {
        if (copy->eventId != 0) {
            std::lock_guard<std::mutex> lock(remote_queue_mutex_);
            if (holds_event_id(remoteEventQueue, copy->eventId)) return false;
        }
        const RemoteEventEntity row = databasemanager::instance()->getEventNumber(copy->eventId);
        row_exists = row.eventId == copy->eventId;
        if (row_exists) {
            if (row.done) return false;
            copy->retries = row.retries;
            copy->lastTryDate = row.lastTryDate;
            if (row.taskId != 0) copy->taskId = row.taskId;
        } else {
            copy->retries = 0;
            copy->lastTryDate = plat::current_local_date_time();
        }
        if (!resolveEventTask(copy)) {
            store_done_for_every_task(*copy);
            return false;
        }
    }
    if (!row_exists && copy->eventId > 0) store(*copy);
    std::lock_guard<std::mutex> lock(remote_queue_mutex_);
    insert_by_priority(remoteEventQueue, copy);
    return true;
}

bool EventManager::resolveEventTask(const SharedRemoteEvent& event) {
    if (event->taskId != 0) return true;
    const int type = event->type;
    databasemanager* db = databasemanager::instance();
    if (type == 16 || type == 17 || type == 18) {
        // The task of the folder whose rights changed; 1 when no task holds it yet.
        const int folder_task = db->getTaskIdOfFolder(event->parentId);
        event->taskId = folder_task != 0 ? folder_task : 1;
        return true;
    }
    if ((type == 6 || type == 8) && event->parentId == 0) {
        event->taskId = 1;
        return true;
    }
    const int parent_task = db->getTaskIdOfFolder(event->parentId);
    if (parent_task != 0 && TaskManager::instance()->getTask(parent_task)) {
        event->taskId = parent_task;
        return true;
    }
    int target_task = 0;
    if (type == 7) target_task = db->getTaskIdOfFolder(event->targetId);
    if (type == 4) target_task = db->getTaskIdOfFile(event->targetId);
    if (target_task != 0) {
        event->taskId = target_task;
        return true;
    }
    if (parent_task != 0) return false;
    int error = 0;
    if (TaskManager::instance()->resolveRemoteEventTask(event, error)) return true;
    // Without a token or a connection nothing says the event is foreign: it is queued, to be
    // resolved when it is handled.
    return error == 9 || error == 10;
}

bool EventManager::raiseSyncChangesEvent(int task_id) {
    RemoteEventEntity event;
    event.setType(35);
    event.priority = true;
    event.taskId = task_id;
    return instance()->addRemoteEvent(event, true);
}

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
    return find_in(remote_queue_mutex_, remoteEventQueue) || find_in(download_queue_mutex_, downloadQueue);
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
        for (const SharedRemoteEvent& event : downloadQueue)
            if (event && event->parentId == folder_id) return true;
    }
    const auto pending_in = [&](std::mutex& mutex, const QList<SharedRemoteEvent>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const SharedRemoteEvent& event : list)
            if (event && !event->done && event->parentId == folder_id) return true;
        return false;
    };
    return pending_in(remote_queue_mutex_, remoteEventQueue) || pending_in(held_remote_mutex_, heldRemoteEvents);
}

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

void EventManager::dropHeldRemoteEvents(int task_id) {
    drop_task_events(held_remote_mutex_, heldRemoteEvents, task_id);
}

QList<SharedRemoteEvent> EventManager::remoteEventQueueCopy() {
    std::lock_guard<std::mutex> lock(remote_queue_mutex_);
    return remoteEventQueue;
}

QList<SharedRemoteEvent> EventManager::heldRemoteEventsCopy() {
    std::lock_guard<std::mutex> lock(held_remote_mutex_);
    return heldRemoteEvents;
}
