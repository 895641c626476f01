#include "engine/watcher_registry.h"

#include "engine/folder_watcher.h"

#include <QString>

namespace {
watcher_registry* current = nullptr;
// The event manager's counts ask for the registry on its thread while a task's start may make it
// on another.
std::mutex current_mutex;
}

watcher_registry* watcher_registry::instance() {
    std::lock_guard<std::mutex> lock(current_mutex);
    if (!current) current = new watcher_registry;
    return current;
}

void watcher_registry::destroy_instance() {
    watcher_registry* gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(current_mutex);
        gone = current;
        current = nullptr;
    }
    delete gone;
}

// A watcher left running would hand records to an event manager that no longer exists.
watcher_registry::~watcher_registry() { qDeleteAll(watchers_); }

bool watcher_registry::start_watcher(std::int32_t task_id, const std::string& root) {
    auto* watcher = new FolderWatcher(task_id);
    if (!watcher->start(QString::fromStdString(root))) {
        delete watcher;
        return false;
    }
    // Two watchers of one task would report every change twice.
    FolderWatcher* earlier = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        earlier = watchers_.take(task_id);
        watchers_.insert(task_id, watcher);
    }
    delete earlier;
    return true;
}

// Freed outside the lock: a stopping watcher hands its last reports on, and their handling may
// look at watchers.
void watcher_registry::stop_watcher(std::int32_t task_id) {
    FolderWatcher* stopped = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped = watchers_.take(task_id);
    }
    delete stopped;
}

FolderWatcher* watcher_registry::watcher(std::int32_t task_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return watchers_.value(task_id, nullptr);
}

bool watcher_registry::with_watcher(std::int32_t task_id, const std::function<bool(FolderWatcher&)>& look) const {
    std::lock_guard<std::mutex> lock(mutex_);
    FolderWatcher* watcher = watchers_.value(task_id, nullptr);
    return watcher && look(*watcher);
}

int watcher_registry::held_records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int held = 0;
    for (FolderWatcher* watcher : watchers_) held += watcher->pendingCount();
    return held;
}
