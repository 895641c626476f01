#pragma once

// The running folder watcher of each sync task. The task start-up and removal sequences start
// and stop watchers only through it, from one thread at a time (no lock of its own).

#include <QHash>

#include <cstdint>
#include <string>

class FolderWatcher;

class watcher_registry {
public:
    static watcher_registry* instance();
    // Frees the map and the registry (end of the engine); the watchers are stopped and freed.
    static void destroy_instance();

    // A watcher for the task, started on the root; it replaces (and stops) the task's earlier
    // one. False when the root cannot be watched.
    bool start_watcher(std::int32_t task_id, const std::string& root);
    // Stops and frees the task's watcher, if it has one.
    void stop_watcher(std::int32_t task_id);
    FolderWatcher* watcher(std::int32_t task_id) const;

    watcher_registry(const watcher_registry&) = delete;
    watcher_registry& operator=(const watcher_registry&) = delete;

private:
    watcher_registry() = default;
    ~watcher_registry();

    QHash<std::int32_t, FolderWatcher*> watchers_;
};
