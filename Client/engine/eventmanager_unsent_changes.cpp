// The local changes of a path that the engine holds and has not sent yet, as the download
// conflict check asks for them.

#include "engine/eventmanager.h"

#include "engine/folder_watcher.h"
#include "engine/local_event_process_thread.h"
#include "engine/watcher_registry.h"
#include "filesystem/genericfilesystem.h"

#include <algorithm>

namespace {

// `path` in normal form.
bool puts_content_at(const SharedLocalEvent& event, int task_id, const std::string& path) {
    if (!event || event->done || event->taskId != task_id) return false;
    switch (event->type) {
    case LocalElementCreated:
    case LocalElementModified:
    case LocalElementForcedCreation: return genericfilesystem::generic_path_utf8(event->path) == path;
    case LocalElementMoved: return genericfilesystem::generic_path_utf8(event->secondPath) == path;
    default: return false;
    }
}

}  // namespace

// A change goes from the watcher to the queues, to the local thread's batch, to its results, to
// the upload queue and to a transfer thread; each hand-over puts it in the next place before
// taking it out of the last. Looked at in that order, a change handed on during the look can
// only reach a place still to be looked at. A failed change or upload goes back to the queues:
// a look that ran meanwhile is made again.
bool EventManager::localContentWaiting(int task_id, const std::string& path) {
    const std::string normal = genericfilesystem::generic_path_utf8(path);
    const auto puts_it_here = [&](const SharedLocalEvent& e) { return puts_content_at(e, task_id, normal); };
    const auto any_under = [&](std::mutex& mutex, const QList<SharedLocalEvent>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(list.begin(), list.end(), puts_it_here);
    };
    const auto before = [&](content_look look) {
        if (beforeContentLook_) beforeContentLook_(look);
        return true;
    };
    for (;;) {
        const std::uint64_t requeues = localRequeues_.load();
        // Not handed on by the watcher yet: a file made or emptied a moment ago.
        if (before(content_look::watcher) && watcher_registry::instance()->with_watcher(task_id, [&](FolderWatcher& w) {
                return w.holdsContentAt(normal);
            }))
            return true;
        if (before(content_look::local_queues) &&
            (any_under(local_queue_mutex_, localEventQueue) || any_under(held_local_mutex_, heldLocalEvents)))
            return true;
        // The local thread's batch, and what it handled but the owner thread has not collected
        // yet (files for upload, failures to queue again); each read under the thread's own lock.
        if (localThread_ && ((before(content_look::local_batch) && localThread_->inputHolds(puts_it_here)) ||
                             (before(content_look::batch_results) && localThread_->resultsHold(puts_it_here))))
            return true;
        if (before(content_look::upload_queue) && any_under(upload_queue_mutex_, uploadQueue)) return true;
        // Sent once its upload has ended: the trees know the file then.
        if (before(content_look::uploads_started) && any_under(upload_queue_mutex_, uploadsStarted_)) return true;
        if (localRequeues_.load() == requeues) return false;
    }
}
