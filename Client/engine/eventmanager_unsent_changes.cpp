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
    const auto any_under = [&](std::mutex& mutex, const auto& list) {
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

std::unordered_set<std::string> EventManager::localPlacesWaiting(const std::vector<std::string>& normal_paths) {
    std::unordered_set<std::string> found;
    const auto look_up = [&](std::mutex& mutex, const local_event_list& list) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& path : normal_paths)
            if (found.count(path) == 0 && list.names(path)) found.insert(path);
    };
    const std::unordered_set<std::string> wanted(normal_paths.begin(), normal_paths.end());
    // Notes the places of each change gone over; never stops the walk.
    const auto note = [&](const SharedLocalEvent& event) {
        if (!event) return false;
        ++waitingChangesGoneOver_;
        for (const std::string* place : {&event->path, &event->secondPath}) {
            if (place->empty()) continue;
            std::string normal = genericfilesystem::generic_path_utf8(*place);
            if (wanted.count(normal) != 0) found.insert(std::move(normal));
        }
        return false;
    };
    for (;;) {
        const std::uint64_t requeues = localRequeues_.load();
        look_up(local_queue_mutex_, localEventQueue);
        look_up(held_local_mutex_, heldLocalEvents);
        if (localThread_) {
            localThread_->inputHolds(note);
            localThread_->resultsHold(note);
        }
        look_up(upload_queue_mutex_, uploadQueue);
        {
            std::lock_guard<std::mutex> lock(upload_queue_mutex_);
            for (const SharedLocalEvent& event : uploadsStarted_) note(event);
        }
        if (found.size() == wanted.size() || localRequeues_.load() == requeues) return found;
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
