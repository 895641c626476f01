// One batch of remote events per start.

#include "engine/remote_event_process_thread.h"

#include "api/model/remote_event_types.h"
#include "api/model/remoteevententity.h"
#include "core/logger.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "engine/held_uploads.h"
#include "engine/eventworker.h"
#include "engine/folder_tree_registry.h"
#include "engine/missing_parent_wait.h"
#include "engine/suspended_tasks.h"
#include "engine/sync_state_flags.h"
#include "engine/task_directions.h"
#include "engine/task_event_lists.h"
#include "engine/tasks_in_removal.h"
#include "filesystem/genericfilesystem.h"

#include <algorithm>
#include <unordered_set>

void remove_sync_change_events(const QList<qint64>& change_ids, QList<SharedRemoteEvent>& list) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const SharedRemoteEvent& e) {
                                  return e && !e->done && (e->type == remote_event_type::apply_sync_changes || change_ids.contains(e->syncChangeId));
                              }),
               list.end());
}

RemoteEventProcessThread::RemoteEventProcessThread(QObject* parent)
    : batch_thread(parent), worker_(new EventWorker(1)) {}

RemoteEventProcessThread::~RemoteEventProcessThread() {
    shut_down();
    // The last batch ended under this lock: taking it orders that batch's work before the
    // worker goes.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    delete worker_;
}

void RemoteEventProcessThread::addEvent(SharedRemoteEvent event) {
    ++received_;
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.append(std::move(event));
}

bool RemoteEventProcessThread::holdsTaskEvents(int task_id) {
    {
        std::lock_guard<std::mutex> lock(retry_mutex_);
        if (holds_task_event(retry_, task_id)) return true;
    }
    {
        std::lock_guard<std::mutex> lock(proxy_mutex_);
        if (holds_task_event(proxy_delayed_, task_id)) return true;
    }
    std::lock_guard<std::mutex> queue_lock(queue_mutex_);
    std::lock_guard<std::mutex> download_lock(download_mutex_);
    return holds_task_event(downloads_, task_id) || holds_task_event(queue_, task_id);
}

void RemoteEventProcessThread::dropTaskEvents(int task_id) {
    std::lock_guard<std::mutex> queue_lock(queue_mutex_);
    std::lock_guard<std::mutex> download_lock(download_mutex_);
    drop_task_events_of(queue_, task_id);
    drop_task_events_of(downloads_, task_id);
    {
        std::lock_guard<std::mutex> lock(retry_mutex_);
        drop_task_events_of(retry_, task_id);
    }
    std::lock_guard<std::mutex> lock(proxy_mutex_);
    drop_task_events_of(proxy_delayed_, task_id);
}

void RemoteEventProcessThread::clearAll() {
    received_ = 0;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        queue_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(retry_mutex_);
        retry_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(download_mutex_);
        downloads_.clear();
    }
    std::lock_guard<std::mutex> lock(proxy_mutex_);
    proxy_delayed_.clear();
}

int RemoteEventProcessThread::receivedCount() { return received_; }

QList<SharedRemoteEvent> RemoteEventProcessThread::retryEvents() {
    std::lock_guard<std::mutex> lock(retry_mutex_);
    return retry_;
}

QList<SharedRemoteEvent> RemoteEventProcessThread::downloadEvents() {
    std::lock_guard<std::mutex> lock(download_mutex_);
    return downloads_;
}

QList<SharedRemoteEvent> RemoteEventProcessThread::proxyDelayedEvents() {
    std::lock_guard<std::mutex> lock(proxy_mutex_);
    return proxy_delayed_;
}

void RemoteEventProcessThread::cancelSyncChangeEvents(const QList<qint64>& change_ids) {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        remove_sync_change_events(change_ids, queue_);
    }
    std::lock_guard<std::mutex> lock(download_mutex_);
    for (const SharedRemoteEvent& event : downloads_)
        if (event && !event->done && change_ids.contains(event->syncChangeId)) event->setDone(true);
}

void RemoteEventProcessThread::record(const RemoteEventEntity& event) {
    databasemanager::instance()->saveEventNumber(event.eventId, event.done, event.taskId, event.retries,
                                                 event.lastTryDate, false);
}

namespace {

enum class read_ahead_choice { now, not_yet, never };

// Whether the handler of a creation will read the file's description, as far as can be told
// before its turn without changing anything: its own early exits (a task that only sends, an
// own upload's echo, a folder not synchronised, gone from disk or still to be made) read
// nothing, and neither does the read ahead for them. The folder's state may change with the
// events handled before: it is asked again after each of them. A folder found ready stays so
// for the creations after it until another kind of event is handled: a guess that went stale
// costs one read nobody takes, the handler deciding from its own look-ups.
read_ahead_choice description_read_of(const RemoteEventEntity& event, ready_folders& ready) {
    const int task = event.taskId;
    if (event.done || event.type != remote_event_type::file_created || event.targetId <= 0)
        return read_ahead_choice::never;
    if (event.attempts >= event.maxAttempts || task == 0 || tasks_in_removal::instance().holds(task) ||
        !task_directions::receives_remote_changes(task))
        return read_ahead_choice::never;
    if (event.eventId > 0 && !event.isUploadCheck() && EventManager::instance()->holdsOwnUpload(task, event.targetId))
        return read_ahead_choice::never;
    const std::pair<int, std::int64_t> folder{task, event.parentId};
    if (ready.count(folder) != 0) return read_ahead_choice::now;
    const bool sync_type_read = !(event.raisedByChange & 1);
    if (sync_type_read && (databasemanager::instance()->getFolderSyncType(task, event.parentId) & SyncF) == 0)
        return read_ahead_choice::not_yet;
    const std::string parent = folder_tree_registry::instance()->folder_local_path(task, event.parentId);
    if (!parent.empty() && !genericfilesystem::exists_utf8(parent)) return read_ahead_choice::not_yet;
    if (missing_parent::creation_on_its_way(task, event.parentId)) return read_ahead_choice::not_yet;
    if (sync_type_read) ready.insert(folder);
    return read_ahead_choice::now;
}

// Events whose handling leaves a ready folder ready: a file's creation only adds bits to its
// folder and makes the folder when missing.
bool leaves_folders_ready(const RemoteEventEntity& event) { return event.type == remote_event_type::file_created; }

}  // namespace

void RemoteEventProcessThread::read_ahead_of_queue(std::unordered_set<const RemoteEventEntity*>& settled,
                                                   ready_folders& ready) {
    for (const SharedRemoteEvent& event : queue_) {
        if (read_ahead_.full()) return;
        if (!event || settled.count(event.data()) != 0 || read_ahead_.holds(event->targetId)) continue;
        const read_ahead_choice choice = description_read_of(*event, ready);
        if (choice == read_ahead_choice::not_yet) continue;
        settled.insert(event.data());
        if (choice != read_ahead_choice::now) continue;
        // The reference is the file's row: one still to be written would read as none.
        if (file_rows_.waits(event->targetId)) file_rows_.write();
        read_ahead_.start(event->targetId, file_description_reference(event->targetId, event->taskId));
    }
}

void RemoteEventProcessThread::batch() {
    std::lock_guard<std::mutex> queue_lock(queue_mutex_);
    std::lock_guard<std::mutex> download_lock(download_mutex_);
    // Reads nobody took end with the batch.
    const file_read_ahead::batch_scope reads(read_ahead_);
    // Left last, so that the rows are written before the downloads are handed on.
    const remote_file_rows::batch_scope rows(file_rows_);
    std::unordered_set<const RemoteEventEntity*> settled;
    ready_folders ready;
    while (!queue_.isEmpty()) {
        read_ahead_of_queue(settled, ready);
        const SharedRemoteEvent event = queue_.first();
        if (!event) {
            queue_.removeFirst();
            ++received_;
            continue;
        }
        // Only the creation of another file goes on with rows unwritten: its handler reads no
        // row but its own file's, any other event may read or rewrite them.
        if (event->type != remote_event_type::file_created || event->attempts >= event->maxAttempts ||
            file_rows_.waits(event->targetId))
            file_rows_.write();
        // The landing of an upload whose answer was lost shows as a change of its file.
        if (event->targetId > 0) held_uploads::instance().platform_changed(event->targetId);
        if (event->taskId == 0) {
            event->taskId = databasemanager::instance()->getTaskIdOfFolder(event->parentId);
            // A row under the task found (the rows are kept per task).
            databasemanager::instance()->addEventNumber(*event, false);
        }
        // A task whose folder is away waits for it; its events keep their attempts. A task
        // being removed has nothing run any more.
        if (tasks_in_removal::instance().holds(event->taskId) || suspended_tasks::instance().park(event)) {
            queue_.removeFirst();
            continue;
        }
        if (event->attempts < event->maxAttempts) {
            event->attempts += 1;
            const bool handled = worker_->processRemoteEvent(event);
            const bool file_event = event->type == remote_event_type::file_created || event->type == remote_event_type::file_modified;
            if (handled && !file_event) {
                event->setDone(true);
                record(*event);
            } else if (handled) {
                // A file event settled by its handler (nothing to download) is stored as such.
                if (event->done)
                    record(*event);
                else
                    downloads_.append(event);
            } else if (remote_event_type::is_rights_event(event->type)) {
                event->done = false;
                ++received_;
                record(*event);
            } else if (event->done) {
                ++received_;
                record(*event);
            } else if (event->proxyDelayed) {
                std::lock_guard<std::mutex> lock(proxy_mutex_);
                proxy_delayed_.append(event);
            } else {
                std::lock_guard<std::mutex> lock(retry_mutex_);
                retry_.append(event);
            }
        } else {
            log_debug_string("[DBG] Nombre de tentative maximum atteinte pour l'evtid=" +
                             std::to_string(event->eventId));
            if (event->proxyDelayed) {
                std::lock_guard<std::mutex> lock(proxy_mutex_);
                proxy_delayed_.append(event);
            } else {
                if (!event->done) {
                    EventManager::instance()->catchUpRemoteChange(*event);
                    event->setDone(true);
                }
                ++received_;
                record(*event);
            }
        }
        if (!leaves_folders_ready(*event)) ready.clear();
        missing_parent::note_creation_attempt(event);
        // Its handler is done with the file: a read of it not taken would only hold a place.
        read_ahead_.forget(event->targetId);
        queue_.removeOne(event);
    }
}
