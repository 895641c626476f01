// The event manager's remote intake: one event with its checks, whole pages, the events given
// back, the removal and cancellation of queued events, the engine's own raisers, and the
// delayed remote events.

#include "engine/eventmanager.h"

#include "api/apimanager.h"
#include "api/model/apiresponse.h"
#include "api/model/remote_event_types.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/event_listener.h"
#include "engine/file_event_marks.h"
#include "engine/filetransferthread.h"
#include "engine/remote_event_process_thread.h"
#include "engine/remote_handler_support.h"
#include "engine/server_error_retry.h"
#include "platform/clock.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/transferbroadcast.h"

#include <QThread>

#include <algorithm>

namespace {

// Commands and account-wide events: never refused as a duplicate (the page intake still skips a
// done one).
bool command_type(int type) {
    using namespace remote_event_type;
    // Both bounds are inclusive, so a type numbered inside the range counts as a command unless it
    // is excluded here. A new type placed in the range would skip the duplicate test and the task
    // lookup of both intakes without any other change.
    return type == report_upload || (type >= user_content_deleted && type <= pause_sync && type != folder_partial_sync &&
                                     type != 30);
}

// Null entries are passed over. The scan takes no lock itself, so callers that pass
// remoteEventQueue hold remote_queue_mutex_ around it. They also test for id 0 first, because
// several events without an id may wait together.
bool holds_event_id(const QList<SharedRemoteEvent>& list, std::int64_t id) {
    return std::any_of(list.begin(), list.end(),
                       [id](const SharedRemoteEvent& event) { return event && event->eventId == id; });
}

void store(const RemoteEventEntity& event) { databasemanager::instance()->addEventNumber(event, false); }

// The platform's numbering moves past an event that concerns none of the tasks.
void store_done_for_every_task(const RemoteEventEntity& event, bool insert_only) {
    // One row is written for each task with a nonzero id. Each row is a fresh copy, so the
    // caller's event keeps its own task and done state.
    for (TaskInfo* task : TaskManager::instance()->getTasks()) {
        if (!task || task->task_id == 0) continue;
        RemoteEventEntity row(event);
        row.taskId = task->task_id;
        row.setDone(true);
        databasemanager::instance()->addEventNumber(row, insert_only);
    }
}

bool raise(int type, int task_id, std::int64_t target_id, std::int64_t parent_id, int raised_by_change,
           std::int64_t sync_change_id) {
    // The event goes through the same intake as one from the platform. Once it carries a task,
    // addRemoteEvent skips the duplicate test and the task lookup, because its check covers just
    // events with task 0.
    RemoteEventEntity event = remote_steps::engine_event(type, target_id, parent_id, task_id);
    event.raisedByChange = raised_by_change;
    // cancelSyncChangeEvents finds the events of a cancelled change by this id, so it has to be
    // set before the event is queued.
    event.syncChangeId = sync_change_id;
    return EventManager::instance()->addRemoteEvent(event, true);
}

bool raise_priority(int type, int task_id) {
    RemoteEventEntity event = remote_steps::engine_event(type, 0, 0, task_id);
    // The flag must be set before the call: insert_by_priority reads it once, at queueing, and a
    // later change would not move the event.
    event.priority = true;
    return EventManager::instance()->addRemoteEvent(event, true);
}

// Calendar dates are compared, not elapsed time: 23:59 and 00:01 two minutes later are different
// days. An invalid date matches nothing, not even another invalid one.
bool same_day(const QDateTime& a, const QDateTime& b) { return a.isValid() && b.isValid() && a.date() == b.date(); }

}  // namespace

// The event must not be null, and the caller holds the list's mutex. Priority events go to the
// very front, so the newest comes first: A then B, both with priority, put into [x] give [B, A,
// x]. The others keep their order of arrival.
void EventManager::insert_by_priority(QList<SharedRemoteEvent>& list, SharedRemoteEvent event) {
    if (event->priority)
        list.prepend(std::move(event));
    else
        list.append(std::move(event));
}

// Returns true when the event was queued. False means it was refused: already queued, already
// done, or belonging to none of the tasks. The steps run from the queue to the stored row to the
// task lookup, and just an event that passes them is stored, queued and announced to the pipeline.
bool EventManager::addRemoteEvent(const RemoteEventEntity& event, bool check) {
    // This comes before the checks, so an event refused below is noted as well.
    file_event_marks::instance().note(event);
    // The queue gets its own copy. The task, retries and date filled in below therefore never
    // reach the caller's event.
    SharedRemoteEvent copy(new RemoteEventEntity(event));
    bool row_exists = false;
    if (check && !command_type(event.type) && event.taskId == 0) {
        if (copy->eventId != 0) {
            // The lock covers the scan alone. The database read and resolveEventTask, which may
            // ask the server or wait for a connection, run without it, so other threads can go on
            // using the queue.
            std::lock_guard<std::mutex> lock(remote_queue_mutex_);
            if (holds_event_id(remoteEventQueue, copy->eventId)) return false;
        }
        const RemoteEventEntity row = databasemanager::instance()->getEventNumber(copy->eventId);
        row_exists = row.eventId == copy->eventId;
        if (row_exists) {
            if (row.done) return false;
            // The retry count and date continue from the stored row. Starting again at 0 would
            // give an event that is delivered twice a fresh set of delays in delayRemoteEvent.
            copy->retries = row.retries;
            copy->lastTryDate = row.lastTryDate;
            // With a stored task, resolveEventTask returns at its first test and needs no lookup.
            if (row.taskId != 0) copy->taskId = row.taskId;
        } else {
            copy->retries = 0;
            copy->lastTryDate = plat::current_local_date_time();
        }
        if (!resolveEventTask(copy)) {
            // The event is recorded as done for the tasks, so a later delivery of the same id can
            // be refused from its row.
            store_done_for_every_task(*copy, false);
            return false;
        }
    }
    // A row found above is left as it is, and an event without a positive id gets none. Writing
    // comes before queueing, so the row is there when another thread takes the event.
    if (!row_exists && copy->eventId > 0) store(*copy);
    {
        std::lock_guard<std::mutex> lock(remote_queue_mutex_);
        insert_by_priority(remoteEventQueue, copy);
    }
    // The lock has been released by now, so a woken thread can take the queue at once.
    wakeRemotePipeline();
    return true;
}

// Fills in taskId and returns true when the event should be queued, which includes the case where
// the server could not say and taskId stays 0. False means the event concerns no task, and both
// intakes then record it as done. The local lookups come first, and the server is asked when they
// settle nothing.
bool EventManager::resolveEventTask(const SharedRemoteEvent& event) {
    if (event->taskId != 0) return true;
    const int type = event->type;
    databasemanager* db = databasemanager::instance();
    if (remote_event_type::is_rights_event(type)) {
        // The task of the folder whose rights changed; 1 when no task holds it yet.
        const int folder_task = db->getTaskIdOfFolder(event->parentId);
        event->taskId = folder_task != 0 ? folder_task : 1;
        return true;
    }
    // The deletion of a task's own folder: no task holds its parent.
    if (type == remote_event_type::folder_deleted) {
        for (const TaskInfo* task : TaskManager::instance()->getTasks()) {
            if (task && task->remote_root_id == event->targetId) {
                event->taskId = task->task_id;
                return true;
            }
        }
    }
    // This follows the search for a task's own folder, because such a deletion may also have
    // parent 0 and would otherwise be given to task 1.
    if ((type == remote_event_type::folder_created || type == remote_event_type::folder_deleted) && event->parentId == 0) {
        event->taskId = 1;
        return true;
    }
    const int parent_task = db->getTaskIdOfFolder(event->parentId);
    // The database may name a task that TaskManager does not return. Such a parent does not settle
    // the event: the target of a modification is tried next, and failing that the event is refused
    // below without asking the server.
    if (parent_task != 0 && TaskManager::instance()->getTask(parent_task)) {
        event->taskId = parent_task;
        return true;
    }
    int target_task = 0;
    // A modified item may have a parent that no task holds while the item itself is known. Its own
    // stored task then decides.
    if (type == remote_event_type::folder_modified) target_task = db->getTaskIdOfFolder(event->targetId);
    if (type == remote_event_type::file_modified) target_task = db->getTaskIdOfFile(event->targetId);
    if (target_task != 0) {
        event->taskId = target_task;
        return true;
    }
    if (parent_task != 0) return false;
    int error = 0;
    // A server error says nothing of where the event belongs: it is asked again a few times
    // before it counts as no answer, so that a passing failure does not drop the event.
    const bool resolved = server_error_retry::retried(
        [&] {
            // The code is cleared before each attempt. Otherwise a server error from an earlier
            // attempt would still be read after a later one that simply found no task.
            error = 0;
            return TaskManager::instance()->resolveRemoteEventTask(event, error);
        },
        [&](bool found) { return !found && error == API_OTHER_ERROR; });
    if (resolved) return true;
    // Without a token, a connection or an answer nothing says the event is foreign: it is
    // queued, to be resolved when it is handled. A refused token drops the session; without a
    // session the event waits until it is signed in again. A server error that reads as no
    // answer leaves the session as it is: the platform did answer.
    if (error != API_TOKEN_INVALID && error != API_NO_RESPONSE) return error == API_OTHER_ERROR;
    if (error == API_TOKEN_INVALID) apimanager::instance()->reset(false);
    // This manager's own thread waits for the connection in its slots, on a timer.
    if (QThread::currentThread() != thread()) waitForConnection();
    return true;
}

bool EventManager::raiseSyncChangesEvent(int task_id) { return raise_priority(35, task_id); }

bool EventManager::raiseCacheCheckEvent(int task_id) { return raise_priority(36, task_id); }

bool EventManager::raiseRemoteEvent(int type, int task_id, std::int64_t target_id, std::int64_t parent_id,
                                    std::int64_t origin_event_id, bool version_check) {
    RemoteEventEntity event = remote_steps::engine_event(type, target_id, parent_id, task_id);
    // If the event reaches delayRemoteEvents without an id of its own, the row of this origin
    // event is the one saved as done.
    event.originEventId = origin_event_id;
    event.engineFlag1 = version_check;
    return instance()->addRemoteEvent(event, true);
}

bool EventManager::raiseRemoteFileDeleted(int task_id, std::int64_t target_id, std::int64_t parent_id,
                                          int raised_by_change, std::int64_t sync_change_id) {
    return raise(5, task_id, target_id, parent_id, raised_by_change, sync_change_id);
}

bool EventManager::raiseRemoteFolderCreated(int task_id, std::int64_t target_id, std::int64_t parent_id,
                                            int raised_by_change, std::int64_t sync_change_id) {
    return raise(6, task_id, target_id, parent_id, raised_by_change, sync_change_id);
}

bool EventManager::raiseRemoteFolderDeleted(int task_id, std::int64_t target_id, std::int64_t parent_id,
                                            int raised_by_change, std::int64_t sync_change_id) {
    return raise(8, task_id, target_id, parent_id, raised_by_change, sync_change_id);
}

bool EventManager::raiseRemoteFolderChanged(int task_id, std::int64_t target_id, std::int64_t parent_id,
                                            int raised_by_change, std::int64_t sync_change_id) {
    return raise(7, task_id, target_id, parent_id, raised_by_change, sync_change_id);
}

// Takes in a page in two stages. The loop decides the fate of each event and collects rows and
// events in local lists; after it the rows are written, then the events queued, then the pipeline
// woken. The pointers stay the caller's, since each event is copied. With check false, events are
// stored and queued without the duplicate test or the task lookup.
void EventManager::addRemoteEvents(const QList<RemoteEventEntity*>& events, bool check) {
    databasemanager* db = databasemanager::instance();
    // The phase is read once, so the whole page is handled by the same rules even if it changes
    // meanwhile.
    const int current_phase = syncPhase();
    QList<RemoteEventEntity> stored_rows;
    // In phase 1 the stored rows are loaded once and searched in memory, instead of one database
    // read per event.
    if (current_phase == 1) stored_rows = db->getEventNumbers();
    // The count grows before the first copy is made. A copy skipped in the loop is destroyed right
    // there, and its directly connected slot runs at once.
    if (current_phase != 3) presyncEventCount += events.size();

    // The marks are set in a pass of their own, so the whole page is noted before the lookups
    // below, which may wait for the server, and events dropped later are included.
    for (const RemoteEventEntity* event : events)
        if (event) file_event_marks::instance().note(*event);
    const int n = events.size();
    int last_percent = 0;
    int last_done_store = 0;  // the index of the last such store, counted from 0
    // The page's rows are written in one transaction, before any of its events is queued: the
    // batch thread stores an event as done into its row.
    QList<RemoteEventEntity> rows_to_store;
    QList<SharedRemoteEvent> to_queue;
    for (int i = 0; i < n; ++i) {
        const RemoteEventEntity* event = events.at(i);
        if (current_phase == 1) {
            // Integer division rounds down, and i + 1 makes the last event give 100. With 1000
            // events the first nine give 0 and log nothing, and the tenth gives 1; after that a
            // line is logged when the value grows.
            const int percent = (i + 1) * 100 / n;
            if (percent > last_percent) {
                last_percent = percent;
                logger::instance()->log(translations::instance()->tr("TL_GUI_GENERATING_EVENTS") + " " +
                                            std::to_string(percent) + "% (2/2)",
                                        loglevel::info, guilogging::state);
                ConnectionSpeedManager::instance()->generated_events_count = static_cast<std::uint32_t>(percent);
            }
        }
        if (!event) continue;
        SharedRemoteEvent copy(new RemoteEventEntity(*event));
        if (current_phase != 3)
            connect(copy.data(), &QObject::destroyed, this, &EventManager::onPresyncEventDestroyed,
                    Qt::DirectConnection);

        bool duplicate_test = check;
        if (command_type(copy->type)) {
            const RemoteEventEntity row = db->getEventNumber(copy->eventId);
            // A done command is skipped. An event without an id is never matched to a row, so it
            // always goes on.
            if (row.eventId == copy->eventId && copy->eventId != 0 && row.done) continue;
            duplicate_test = false;
        }
        if (current_phase == 1 && (copy->type == remote_event_type::lock_set || copy->type == remote_event_type::lock_removed)) {
            // In phase 1 a lock event is recorded but not carried out: being done keeps it out of
            // to_queue at the end of the loop. A stored row that is still open is closed here too.
            copy->setDone(true);
            RemoteEventEntity row = db->getEventNumber(copy->eventId);
            if (row.eventId == copy->eventId && copy->eventId != 0) {
                if (row.done) continue;
                row.setDone(true);
                db->updateEventNumber(row);
            }
            duplicate_test = false;
        }
        copy->retries = 0;
        copy->lastTryDate = plat::current_local_date_time();

        if (duplicate_test) {
            if (copy->eventId != 0) {
                // This page's events reach remoteEventQueue after the loop, so a repeat within the
                // page can be found just in to_queue.
                if (holds_event_id(to_queue, copy->eventId)) continue;
                std::lock_guard<std::mutex> lock(remote_queue_mutex_);
                if (holds_event_id(remoteEventQueue, copy->eventId)) continue;
            }
            RemoteEventEntity row;
            // Deletions get no lookup in phase 1, so an old row neither skips them nor passes on
            // its retries.
            if (current_phase == 1 && copy->type != remote_event_type::file_deleted && copy->type != remote_event_type::folder_deleted) {
                const auto found = std::find_if(stored_rows.begin(), stored_rows.end(),
                                                [&](const RemoteEventEntity& r) { return r.eventId == copy->eventId; });
                if (found != stored_rows.end()) {
                    row = *found;
                    // A matched row is not needed again, and taking it out shortens the searches
                    // for the events that follow.
                    stored_rows.erase(found);
                }
            } else if (current_phase == 3 && copy->eventId > 0 && copy->eventId < readAgainBelow) {
                // Read again after a failed start-up read: handled already, or waiting.
                row = db->getEventNumber(copy->eventId);
            }
            bool row_exists = false;
            if (row.eventId == copy->eventId) {
                if (row.done) continue;
                copy->retries = row.retries;
                copy->lastTryDate = row.lastTryDate;
                if (row.taskId != 0) copy->taskId = row.taskId;
                row_exists = true;
            }
            if (!resolveEventTask(copy)) {
                // In phase 1 events without a task would cost one write per task each, so the
                // writes are spaced at least 100 positions apart. If all of them are foreign,
                // indexes 1 to 99 write nothing, 100 does, then 200. The last event of the page is
                // always due, so its number is stored. In other phases each one is written.
                const bool due = current_phase != 1 || i - last_done_store >= 100 || i == n - 1;
                if (due) {
                    store_done_for_every_task(*copy, true);
                    last_done_store = i;
                }
                if (current_phase == 1) {
                    // For a created folder the folder itself is meant, for a file its parent. It
                    // is listed once with task 0 and false, where the entries of resolved events
                    // below carry their task and true.
                    const std::int64_t folder = copy->type == remote_event_type::folder_created ? copy->targetId : copy->parentId;
                    if (copy->type == remote_event_type::file_created || copy->type == remote_event_type::file_deleted ||
                        copy->type == remote_event_type::folder_created) {
                        std::lock_guard<std::mutex> lock(sync_phase_mutex_);
                        const bool known = std::any_of(generatedFolderTasks.begin(), generatedFolderTasks.end(),
                                                       [&](const generated_folder& g) { return g.folder_id == folder; });
                        if (!known) generatedFolderTasks.append({0, folder, false});
                    }
                }
                continue;
            }
            // resolveEventTask may return true with the task still 0. Such an event says nothing
            // about its folder and must not be listed.
            if (current_phase == 1 && copy->taskId != 0) {
                std::lock_guard<std::mutex> lock(sync_phase_mutex_);
                if (copy->type == remote_event_type::folder_created) {
                    generatedFolderTasks.append({copy->taskId, copy->targetId, true});
                } else if (copy->type == remote_event_type::file_created) {
                    const bool known = std::any_of(generatedFolderTasks.begin(), generatedFolderTasks.end(),
                                                   [&](const generated_folder& g) { return g.folder_id == copy->parentId; });
                    if (!known) generatedFolderTasks.append({copy->taskId, copy->parentId, true});
                }
            }
            if (!row_exists) rows_to_store.append(*copy);
        } else {
            rows_to_store.append(*copy);
        }
        // A done copy has its row by now, but there is nothing left to carry out.
        if (!copy->done) to_queue.append(copy);
    }
    db->addEventNumbers(rows_to_store);
    {
        std::lock_guard<std::mutex> lock(remote_queue_mutex_);
        // One lock covers the whole page, so no event from another thread lands in the middle of
        // it.
        for (const SharedRemoteEvent& event : to_queue) insert_by_priority(remoteEventQueue, event);
    }
    if (!to_queue.isEmpty()) wakeRemotePipeline();
}

// Puts events back and returns how many were queued. The same shared objects are queued, not
// copies, so their attempts and transfer state come along. Null events and those whose id is
// already waiting are skipped.
int EventManager::requeueRemoteEvents(const QList<SharedRemoteEvent>& events) {
    databasemanager* db = databasemanager::instance();
    int count = 0;
    for (const SharedRemoteEvent& event : events) {
        if (!event) continue;
        if (event->eventId != 0) {
            std::lock_guard<std::mutex> lock(remote_queue_mutex_);
            if (holds_event_id(remoteEventQueue, event->eventId)) continue;
        }
        const RemoteEventEntity row = db->getEventNumber(event->eventId);
        // An existing row gets the event's current state and a missing one is created. This
        // happens for done events too, which are saved but not queued.
        if (row.eventId == event->eventId && event->eventId != 0)
            db->saveEventNumber(event->eventId, event->done, event->taskId, event->retries, event->lastTryDate, false);
        else
            store(*event);
        if (!event->done) {
            std::lock_guard<std::mutex> lock(remote_queue_mutex_);
            insert_by_priority(remoteEventQueue, event);
            ++count;
        }
    }
    if (count != 0) wakeRemotePipeline();
    return count;
}

void EventManager::removeQueuedRemoteEvents(const QList<qint64>& event_ids) {
    std::int64_t largest = 0;
    {
        std::lock_guard<std::mutex> lock(remote_queue_mutex_);
        for (std::int64_t id : event_ids) {
            const auto found = std::find_if(remoteEventQueue.begin(), remoteEventQueue.end(),
                                            [id](const SharedRemoteEvent& e) { return e && e->eventId == id; });
            if (found == remoteEventQueue.end()) continue;
            // The pointer is copied because the iterator refers into the list that the next line
            // changes.
            const SharedRemoteEvent event = *found;
            remoteEventQueue.removeAll(event);
            // Just ids that were really in the queue count. For 7, 12 and 20 with 20 not queued,
            // the rows below are written for 12.
            largest = std::max(largest, id);
        }
    }
    // Nothing with a positive id was taken out, so there is no number to record.
    if (largest <= 0) return;
    for (TaskInfo* task : TaskManager::instance()->getTasks()) {
        // A task that has not been synced yet gets no row for this number.
        if (!task || !TaskManager::instance()->isAlreadySynced(task->task_id)) continue;
        RemoteEventEntity row;
        row.eventId = largest;
        row.taskId = task->task_id;
        row.setDone(true);
        store(row);
    }
}

void EventManager::cancelSyncChangeEvents(const QList<qint64>& change_ids) {
    // The remote thread's batch first, with no lock of ours held: its run holds its queue for
    // the whole batch, and a handler of that batch may be queueing into our lists.
    remoteProcessThread()->cancelSyncChangeEvents(change_ids);
    {
        // This lock ends with its block, before the download lock is taken, so the two are never
        // held together here.
        std::lock_guard<std::mutex> lock(remote_queue_mutex_);
        remove_sync_change_events(change_ids, remoteEventQueue);
    }
    std::lock_guard<std::mutex> lock(download_queue_mutex_);
    // The announced downloads taken out end their reports.
    for (const SharedRemoteEvent& event : downloadQueue) {
        // The order of the tests matters. The erase runs just for open events that belong to the
        // cancelled changes or apply sync changes, and returns 0 for one that was not announced.
        // reportTransfer comes last, so an announced event without a report still loses its mark
        // but has no transfer to end. All this must precede the removal below, after which these
        // events could no longer be found in the queue.
        if (!event || event->done ||
            (event->type != remote_event_type::apply_sync_changes && !change_ids.contains(event->syncChangeId)) ||
            downloadsAnnounced_.erase(event.data()) == 0 || !event->reportTransfer)
            continue;
        TransferBroadcast::instance()->cancel_transfer(QString::fromStdString(event->localPath()));
        ConnectionSpeedManager::instance()->end_transfer(event->transferNumber);
    }
    remove_sync_change_events(change_ids, downloadQueue);
    // Called with download_queue_mutex_ still held and after the removal, so a cancelled download
    // cannot be among the next ones announced.
    announceNextDownloadsLocked();
    for (FileTransferThread* thread : transferThreads) {
        // An event already with a transfer thread is no longer reached through the queue. It is
        // marked done instead, on the thread and on the event, and this copy of the pointer keeps
        // it alive meanwhile.
        const SharedRemoteEvent held = thread->remote_event();
        if (!held || held->done || !change_ids.contains(held->syncChangeId)) continue;
        thread->mark_remote_event_done();
        held->setDone(true);
    }
}

QList<RemoteEventEntity*> EventManager::fetchRemoteEvents(std::int64_t from, bool* complete) {
    EventListener listener;
    return listener.fetchEvents(from, false, complete);
}

// --- Delayed remote events. ---

void EventManager::delayRemoteEvent(const SharedRemoteEvent& event) {
    // At most one retry is counted per calendar day, and after three the event is given up. Both
    // intakes set the date on arrival, so an event taken in on Monday counts nothing that day, 1
    // on Tuesday, 2 on Wednesday and 3 on Thursday. The next delay after that, even on Thursday,
    // ends it.
    if (!event || event->eventId == 0) return;
    databasemanager* db = databasemanager::instance();
    const QDateTime now = plat::current_local_date_time();
    bool update_when_done = false;
    if (event->lastTryDate.isValid()) {
        if (event->retries >= 3) {
            // The event is about to be closed without having been carried out, so the change is
            // handed to catchUpRemoteChange first. An event already done does not need that.
            if (!event->done) catchUpRemoteChange(*event);
            event->attempts = event->maxAttempts;
            event->done = true;
            db->updateEventNumber(*event);
            return;
        }
        update_when_done = same_day(event->lastTryDate, now);
    }
    // This also covers an event without a valid date, whose first delay counts as a retry.
    if (!update_when_done) {
        event->lastTryDate = now;
        event->retries += 1;
        db->updateEventNumber(*event);
    }
    if (event->transferOutcome == 30)
        addProxyDelayedRemoteEvent(event);
    else
        addDelayedRemoteEvent(event);
    // A delay on the same day writes no row above, and addDelayedRemoteEvent ignores a done event,
    // so the done state would otherwise not be saved here.
    if (update_when_done && event->done) db->updateEventNumber(*event);
}

void EventManager::delayRemoteEvents(const QList<SharedRemoteEvent>& events) {
    bool appended = false;
    for (const SharedRemoteEvent& event : events) {
        if (!event) continue;
        if (event->eventId != 0 && !event->done) {
            event->maxAttempts = 1;
            delayedRemoteEvents.append(event);
            // An event without an id has no row of its own and is not listed. If it stems from
            // another event, that one's row is closed with retries 0.
            appended = true;
        } else if (event->eventId == 0 && event->originEventId != 0) {
            databasemanager::instance()->saveEventNumber(event->originEventId, true, event->taskId, 0,
                                                         plat::current_local_date_time(), false);
        }
    }
    if (appended)
        log_debug_string("[KVEvt] " + std::to_string(events.size()) +
                         " evenements ont ete places dans la liste des evenements distants delayes (" +
                         std::to_string(delayedRemoteEvents.size()) + ")");
}

void EventManager::addDelayedRemoteEvent(const SharedRemoteEvent& event) {
    if (!event || event->eventId == 0 || event->done) return;
    // delayRemoteEvent can be called for the same event several times in a day, and this keeps it
    // in the list once.
    if (holds_event_id(delayedRemoteEvents, event->eventId)) return;
    event->maxAttempts = 1;
    delayedRemoteEvents.append(event);
    log_debug_string("[KVEvt] L'evenement evid=" + std::to_string(event->eventId) +
                     " a ete place dans la file d'attente des evenements distants delayes (" +
                     std::to_string(delayedRemoteEvents.size()) + ")");
}
