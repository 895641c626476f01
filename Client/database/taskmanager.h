#pragma once

// The run-time state of each sync task, and the resolution of platform events whose folder the
// local cache does not know.

#include <QList>
#include <QObject>
#include <QSharedPointer>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RemoteEventEntity;

// The first-synchronisation choice of a task; the names are those of table tasksync.
enum InitSyncPriority : std::int32_t { Remote = 0, Local = 1, None = 2, Import = 3, Export = 4 };

struct TaskInfo {
    std::string local_path;  // as the task record gives it
    std::int32_t task_id = 0;
    std::int64_t remote_root_id = 0;
    bool already_synced = false;
    bool ready = false;
    InitSyncPriority init_sync_priority = None;
    std::int32_t scan_state = 0;  // 0 made, 1 generating local events, 2 done
};

// The manager owns the entries it lists; they live as long as the process (removing a task
// does not free its entry), so the pointers handed out stay valid. The list and the entries'
// fields are guarded by one mutex; no operation calls out while holding it.
class TaskManager : public QObject {
    Q_OBJECT

public:
    static TaskManager* instance();

    // Takes the entry and lists it, unless one with the same remote root is listed: the entry
    // is then freed. The listed entry, or null when it was refused.
    TaskInfo* addTask(std::unique_ptr<TaskInfo> task);
    // Removes the first entry with that id, then has the event manager drop the remote and the
    // local events it holds back for the task, in every case.
    void removeTask(int task_id);
    TaskInfo* getTask(int task_id);
    QList<TaskInfo*> getTasks();
    // Gives the id to the first entry whose local path equals the path byte for byte ("\" is an
    // ordinary character of a name here, not a separator).
    bool setTaskId(const std::string& local_path, int task_id);
    bool isTaskReady(int task_id);
    void setTaskReady(int task_id, bool ready);
    bool isAlreadySynced(int task_id);
    // Sets both the already-synced and the ready flag.
    void setAlreadySynced(bool value, int task_id);
    int countSyncedTasks();
    bool hasUnsyncedTask();
    InitSyncPriority getInitSyncPriority(int task_id);
    InitSyncPriority getInitSyncPriority(const std::string& local_path);
    // "none" for a value outside the enumeration; empty for a task that is not listed.
    std::string getInitSyncPriorityName(int task_id);
    void setScanState(int task_id, int state);
    void setInitSyncPriority(int task_id, InitSyncPriority priority);

    // Finds the task of a platform event from its parent folder: the local cache first, then
    // the folder's platform path against the tasks' remote roots. On a platform failure error
    // receives the ApiResponse code.
    bool resolveRemoteEventTask(QSharedPointer<RemoteEventEntity> event, int& error);

    // The name of a priority as table tasksync stores it; "none" outside the enumeration.
    static std::string priority_name(int priority);

private:
    TaskManager() = default;
    TaskInfo* find_locked(int task_id) const;

    std::mutex mutex_;
    QList<TaskInfo*> tasks_;
    // Every entry ever listed, removed ones included.
    std::vector<std::unique_ptr<TaskInfo>> entries_;
};
