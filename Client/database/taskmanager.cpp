/*
 * Keeps the list of sync tasks in memory and finds which of them a platform event belongs to. Two
 * containers work together: tasks_ is the list that lookups walk, while entries_ owns the objects
 * and only grows, so a pointer stays usable after its task leaves the list. One mutex guards both,
 * and the public methods that touch the list take it themselves. Calls to the event queues, the
 * cache database and the platform are made with the mutex released.
 */
#include "database/taskmanager.h"

#include "api/model/remoteevententity.h"
#include "core/seam.h"
#include "database/databasemanager.h"
#include "database/remote_folder_paths.h"
#include "database/task_event_queues.h"

#include <QString>
#include <QStringList>

#include <algorithm>

// Built on the first call and never deleted, so code that runs late at exit can still reach it.
TaskManager* TaskManager::instance() {
    static TaskManager* manager = new TaskManager();
    return manager;
}

// The caller must hold mutex_. It is not recursive, so a method that holds it uses this lookup and
// not getTask, which would lock again.
TaskInfo* TaskManager::find_locked(int task_id) const {
    for (TaskInfo* task : tasks_) {
        if (task->task_id == task_id)
            return task;
    }
    return nullptr;
}

TaskInfo* TaskManager::addTask(std::unique_ptr<TaskInfo> task) {
    if (!task)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const TaskInfo* listed : tasks_) {
        // Refusing here destroys the entry with the parameter, so the caller must not keep a raw
        // pointer to it. Only the remote root is compared: two entries may share a task id or a
        // local path.
        if (listed->remote_root_id == task->remote_root_id)
            return nullptr;
    }
    // The raw pointer is taken before the move below empties the unique_ptr. Growth of entries_
    // moves the owners, not the TaskInfo objects, so listed pointers stay valid.
    tasks_.append(task.get());
    entries_.push_back(std::move(task));
    return tasks_.back();
}

void TaskManager::removeTask(int task_id) {
    {
        // The inner block ends the lock before the queues are called, so they may call back into
        // this manager without deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < tasks_.size(); ++i) {
            if (tasks_[i]->task_id == task_id) {
                tasks_.removeAt(i);
                break;
            }
        }
    }
    if (const auto queues = seam<task_event_queues>::get()) {
        queues->dropHeldRemoteEvents(task_id);
        queues->dropHeldLocalEvents(task_id);
    }
}

TaskInfo* TaskManager::getTask(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return find_locked(task_id);
}

// The returned list is a copy that later additions and removals do not change, but its pointers
// lead to the shared entries.
QList<TaskInfo*> TaskManager::getTasks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_;
}

bool TaskManager::setTaskId(const std::string& local_path, int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TaskInfo* task : tasks_) {
        if (task->local_path == local_path) {
            task->task_id = task_id;
            return true;
        }
    }
    return false;
}

bool TaskManager::isTaskReady(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const TaskInfo* task = find_locked(task_id);
    return task && task->ready;
}

void TaskManager::setTaskReady(int task_id, bool ready) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (TaskInfo* task = find_locked(task_id))
        task->ready = ready;
}

bool TaskManager::isAlreadySynced(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const TaskInfo* task = find_locked(task_id);
    return task && task->already_synced;
}

void TaskManager::setAlreadySynced(bool value, int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (TaskInfo* task = find_locked(task_id)) {
        task->already_synced = value;
        // Ready follows the flag both ways: passing false also takes the task out of the ready
        // state. setTaskReady changes ready alone.
        task->ready = value;
    }
}

int TaskManager::countSyncedTasks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(tasks_.begin(), tasks_.end(),
                                          [](const TaskInfo* t) { return t->already_synced; }));
}

// False for an empty list, as no entry is left to be unsynced.
bool TaskManager::hasUnsyncedTask() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(tasks_.begin(), tasks_.end(),
                       [](const TaskInfo* t) { return !t->already_synced; });
}

InitSyncPriority TaskManager::getInitSyncPriority(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const TaskInfo* task = find_locked(task_id);
    // An unlisted task gives None too, so the caller cannot tell it from a listed task whose
    // priority is None. The name variant can, with its empty string.
    return task ? task->init_sync_priority : None;
}

InitSyncPriority TaskManager::getInitSyncPriority(const std::string& local_path) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const TaskInfo* task : tasks_) {
        if (task->local_path == local_path)
            return task->init_sync_priority;
    }
    return None;
}

std::string TaskManager::priority_name(int priority) {
    switch (priority) {
    case Remote: return "remote";
    case Local: return "local";
    case Import: return "import";
    case Export: return "export";
    default: return "none";
    }
}

std::string TaskManager::getInitSyncPriorityName(int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const TaskInfo* task = find_locked(task_id);
    return task ? priority_name(task->init_sync_priority) : std::string();
}

// Updates each entry with this id instead of stopping at the first, since addTask does not keep
// ids unique. An unknown id changes nothing.
void TaskManager::setScanState(int task_id, int state) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TaskInfo* task : tasks_) {
        if (task->task_id == task_id)
            task->scan_state = state;
    }
}

void TaskManager::setInitSyncPriority(int task_id, InitSyncPriority priority) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TaskInfo* task : tasks_) {
        if (task->task_id == task_id)
            task->init_sync_priority = priority;
    }
}

// Tries the cheap cache lookup first and asks the platform only on a miss. A false result does not
// imply that error was written: a null event, an empty path and a path under no listed root leave
// it as the caller set it, so the caller should initialise it.
bool TaskManager::resolveRemoteEventTask(QSharedPointer<RemoteEventEntity> event, int& error) {
    if (!event)
        return false;
    const auto client = seam<remote_folder_paths>::get();
    if (!client) {
        error = API_NO_RESPONSE;
        return false;
    }

    const std::int64_t parent_id = event->parentId;
    const int cached_task = databasemanager::instance()->getTaskIdOfFolder(parent_id);
    // Zero means that the cache does not know the folder. A hit returns without touching error.
    if (cached_task != 0) {
        event->taskId = cached_task;
        return true;
    }

    const std::string path = client->folder_path(parent_id);
    if (path.empty())
        return false;
    // The path string also carries failures: these four exact values are error marks, not folders,
    // and must be sorted out before the text is split as a path.
    if (path == "404") { error = API_NOT_FOUND; return false; }
    if (path == "403") { error = API_PERMISSION_DENIED; return false; }
    if (path == "401") { error = API_TOKEN_INVALID; return false; }
    if (path == "no_connection") { error = API_NO_RESPONSE; return false; }

    // A path without its closing "/" must not fuse its last element with the parent's id.
    const QString full = QString::fromStdString(path) + "/" + QString::number(parent_id) + "/";
    // With path "/12/34" and parent 56, full is "/12/34/56/" and the parts are 12, 34 and 56. The
    // parent is included, so an event directly under a task's root matches as well. Empty parts
    // are skipped, so a path that already ends in "/" gives the same result.
    const QStringList parts = full.split('/', Qt::SkipEmptyParts);

    std::int64_t root_id = 0;
    int task_id = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const TaskInfo* task : tasks_) {
            // Whole elements are compared, so root 3 does not match the element 34. If several
            // roots lie on the path, the first listed task wins, not the deepest.
            if (parts.contains(QString::number(task->remote_root_id))) {
                // The ids are copied out so that nothing is read from the entry once the lock is
                // released for the platform call below.
                root_id = task->remote_root_id;
                task_id = task->task_id;
                found = true;
                break;
            }
        }
    }
    if (!found)
        return false;

    // The parent is a folder: ask for it as one.
    const auto answer = client->object_path(root_id, parent_id, false);
    // Written on success too, so a true result by this route leaves API_OK in error.
    error = answer.second;
    if (answer.second != API_OK)
        return false;
    event->taskId = task_id;
    return true;
}
