// The local changes that the engine holds and has not handled or sent yet, looked for in the
// order they pass the local pipeline.

#include "engine/eventmanager.h"

#include "engine/folder_watcher.h"
#include "engine/local_event_process_thread.h"
#include "engine/watcher_registry.h"
#include "filesystem/genericfilesystem.h"

#include <algorithm>
#include <functional>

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
// only reach a place still to be looked at. A change that goes back to the queues (failed, or
// copied there by the batch) bumps the count of those: a look that ran meanwhile is made again.
// One lock at a time, none held while the hook or the watcher's look runs.
bool EventManager::localEventWaiting(const std::function<bool(const SharedLocalEvent&)>& matches,
                                     const std::function<bool()>& in_watcher, bool to_upload) {
    const auto any_under = [&](std::mutex& mutex, const QList<SharedLocalEvent>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(list.begin(), list.end(), matches);
    };
    const auto before = [&](local_look look) {
        if (beforeLocalLook_) beforeLocalLook_(look);
        return true;
    };
    for (;;) {
        const std::uint64_t requeues = localRequeues_.load();
        if (in_watcher && before(local_look::watcher) && in_watcher()) return true;
        if (before(local_look::local_queues) &&
            (any_under(local_queue_mutex_, localEventQueue) || any_under(held_local_mutex_, heldLocalEvents)))
            return true;
        // Created before either pipeline runs; each list of the thread is read under its own lock.
        // The files it handled go on to the upload queue, its failures back to the queues.
        if (localThread_ && ((before(local_look::local_batch) && localThread_->inputHolds(matches)) ||
                             (before(local_look::batch_results) &&
                              (to_upload ? localThread_->resultsHold(matches) : localThread_->failuresHold(matches)))))
            return true;
        if (to_upload) {
            if (before(local_look::upload_queue) && any_under(upload_queue_mutex_, uploadQueue)) return true;
            // Sent once its upload has ended: the trees know the file then.
            if (before(local_look::uploads_started) && any_under(upload_queue_mutex_, uploadsStarted_)) return true;
        }
        if (localRequeues_.load() == requeues) return false;
    }
}

bool EventManager::localContentWaiting(int task_id, const std::string& path) {
    const std::string normal = genericfilesystem::generic_path_utf8(path);
    // Not handed on by the watcher yet: a file made or emptied a moment ago.
    const auto in_watcher = [&] {
        return watcher_registry::instance()->with_watcher(task_id,
                                                          [&](FolderWatcher& w) { return w.holdsContentAt(normal); });
    };
    return localEventWaiting([&](const SharedLocalEvent& e) { return puts_content_at(e, task_id, normal); },
                             in_watcher, true);
}
