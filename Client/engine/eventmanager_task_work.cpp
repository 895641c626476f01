#include "engine/eventmanager.h"

#include "engine/filetransferthread.h"

bool EventManager::hasTaskWork(int task_id) {
    for (FileTransferThread* thread : transferThreads) {
        if (!thread->is_busy()) continue;
        const SharedRemoteEvent download = thread->remote_event();
        const SharedLocalEvent upload = thread->local_event();
        if ((download && download->taskId == task_id) || (upload && upload->taskId == task_id)) return true;
    }
    return false;
}
