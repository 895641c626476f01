#pragma once

// The running folder watcher of each sync task. The task start-up and removal sequences start
// and stop watchers only through it, from one thread at a time; other threads look at a watcher
// through with_watcher(), which keeps it from being stopped meanwhile.

#include <QHash>

#include <cstdint>
#include <functional>
#include <mutex>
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
    // For the thread that starts and stops watchers: another may stop it once this returns.
    FolderWatcher* watcher(std::int32_t task_id) const;
    // What `look` says of the task's watcher, which is not stopped meanwhile; false without one.
    // `look` must not start or stop watchers.
    bool with_watcher(std::int32_t task_id, const std::function<bool(FolderWatcher&)>& look) const;
    // The records every watcher holds and has not handed on yet: changes seen, still settling.
    int held_records() const;

    watcher_registry(const watcher_registry&) = delete;
    watcher_registry& operator=(const watcher_registry&) = delete;

private:
    watcher_registry() = default;
    ~watcher_registry();

    mutable std::mutex mutex_;
    QHash<std::int32_t, FolderWatcher*> watchers_;
};
