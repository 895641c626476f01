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

bool EventManager::localContentWaiting(int task_id, const std::string& path) {
    const std::string normal = genericfilesystem::generic_path_utf8(path);
    const auto any_in = [&](const QList<SharedLocalEvent>& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const SharedLocalEvent& e) { return puts_content_at(e, task_id, normal); });
    };
    const auto any_under = [&](std::mutex& mutex, const QList<SharedLocalEvent>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        return any_in(list);
    };
    if (any_under(local_queue_mutex_, localEventQueue) || any_under(held_local_mutex_, heldLocalEvents) ||
        any_under(upload_queue_mutex_, uploadQueue))
        return true;
    // Not handed on by the watcher yet: a file made or emptied a moment ago.
    if (watcher_registry::instance()->with_watcher(task_id, [&](FolderWatcher& w) { return w.holdsContentAt(normal); }))
        return true;
    // The local thread's batch, and what it handled but the owner thread has not collected yet
    // (files for upload, failures to queue again); each read under the thread's own lock.
    if (!localThread_) return false;
    const auto puts_it_here = [&](const SharedLocalEvent& e) { return puts_content_at(e, task_id, normal); };
    return localThread_->resultsHold(puts_it_here) || localThread_->inputHolds(puts_it_here);
}
