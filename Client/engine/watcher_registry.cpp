#include "engine/watcher_registry.h"

#include "engine/folder_watcher.h"

#include <QString>

namespace {
watcher_registry* current = nullptr;
}

watcher_registry* watcher_registry::instance() {
    if (!current) current = new watcher_registry;
    return current;
}

void watcher_registry::destroy_instance() {
    delete current;
    current = nullptr;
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
    delete watchers_.take(task_id);
    watchers_.insert(task_id, watcher);
    return true;
}

void watcher_registry::stop_watcher(std::int32_t task_id) { delete watchers_.take(task_id); }

FolderWatcher* watcher_registry::watcher(std::int32_t task_id) const { return watchers_.value(task_id, nullptr); }
