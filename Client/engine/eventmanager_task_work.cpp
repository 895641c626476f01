#include "engine/eventmanager.h"

#include "engine/filetransferthread.h"
#include "engine/local_event_process_thread.h"
#include "engine/remote_event_process_thread.h"
#include "engine/task_event_lists.h"

namespace {
template <typename List>
bool has_task_event(std::mutex& mutex, const List& list, int task_id) {
    std::lock_guard<std::mutex> lock(mutex);
    return holds_task_event(list, task_id);
}
}  // namespace

// Looked at in the order the work flows (batch results, then the queues, then the transfers), so
// an event handed on during the look is found at its next place.
bool EventManager::hasTaskWork(int task_id) {
    if (remoteThread_ && remoteThread_->holdsTaskEvents(task_id)) return true;
    const auto of_task = [task_id](const SharedLocalEvent& e) { return e && e->taskId == task_id; };
    if (localThread_ && (localThread_->resultsHold(of_task) || localThread_->inputHolds(of_task))) return true;
    if (has_task_event(remote_queue_mutex_, remoteEventQueue, task_id) ||
        has_task_event(held_remote_mutex_, heldRemoteEvents, task_id) ||
        has_task_event(local_queue_mutex_, localEventQueue, task_id) ||
        has_task_event(held_local_mutex_, heldLocalEvents, task_id) ||
        has_task_event(download_queue_mutex_, downloadQueue, task_id) ||
        has_task_event(upload_queue_mutex_, uploadQueue, task_id))
        return true;
    for (FileTransferThread* thread : transferThreads) {
        if (!thread->is_busy()) continue;
        const SharedRemoteEvent download = thread->remote_event();
        const SharedLocalEvent upload = thread->local_event();
        if ((download && download->taskId == task_id) || (upload && upload->taskId == task_id)) return true;
        // Sent, its file row still to be written.
        const SharedLocalEvent finishing = thread->finishing_upload();
        if (finishing && finishing->taskId == task_id) return true;
    }
    return false;
}
