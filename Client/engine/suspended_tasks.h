#pragma once

// Tasks whose folder another program moved, renamed or deleted while the client runs (a folder
// cannot be held against that on Linux). Such a task stops until its watcher finds the folder
// back at its place: its local changes are dropped (the comparison made when the folder is back
// catches up with them), no deletion of it is sent, and its platform events wait here, to be
// queued again in their order when it resumes. The other tasks go on.

#include "api/model/remoteevententity.h"

#include <QList>
#include <QSharedPointer>

#include <map>
#include <mutex>
#include <set>

class suspended_tasks {
public:
    static suspended_tasks& instance();

    // True when the task was running until now.
    bool suspend(int task_id);
    // Lifts the suspension and queues the waiting platform events again.
    void resume(int task_id);
    bool is_suspended(int task_id);
    // Keeps a platform event of a suspended task; false, nothing kept, while its task runs.
    bool park(const QSharedPointer<RemoteEventEntity>& event);
    // The task is removed: its waiting events go with it.
    void forget(int task_id);
    void forget_all();

private:
    std::mutex mutex_;
    std::set<int> suspended_;
    std::map<int, QList<QSharedPointer<RemoteEventEntity>>> parked_;
};
