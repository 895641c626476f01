// Changes given up after their attempts are not lost: the task that held them compares its
// cached tree with the disk again, which queues what the platform still lacks. The comparison
// waits a pause that grows from 30 s to 30 min while changes keep being given up, and runs at
// once when the platform answers again after an outage.

#include "engine/eventmanager.h"

#include "core/logger.h"
#include "core/seam.h"
#include "database/taskmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/task_cache_comparison.h"
#include "filesystem/genericfilesystem.h"

#include <QMetaObject>

void EventManager::setCatchUpPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    catchUpPause.set_pauses(first, longest);
}

void EventManager::catchUpLocalChange(const LocalEventEntity& event) {
    if (event.done) return;
    markForCatchUp(event.taskId, event.secondPath.empty() ? event.path : event.secondPath);
}

void EventManager::catchUpRemoteChange(const RemoteEventEntity& event) {
    if (event.taskId <= 0) return;
    std::string where = event.localPath();
    if (where.empty()) where = folder_tree_registry::instance()->folder_local_path(event.taskId, event.parentId);
    markForCatchUp(event.taskId, where);
}

void EventManager::markForCatchUp(int task_id, const std::string& where) {
    if (task_id <= 0) return;
    {
        std::lock_guard<std::mutex> lock(catch_up_mutex_);
        catchUpTasks[task_id].insert(where);
    }
    QMetaObject::invokeMethod(this, [this] { scheduleCatchUp(); }, Qt::QueuedConnection);
}

void EventManager::scheduleCatchUp() {
    if (catchUpWait.waiting()) return;
    // Quiet for longer than the longest pause: the next catch-up starts from the first again.
    if (std::chrono::steady_clock::now() - lastCatchUp > std::chrono::minutes(30)) catchUpPause.end();
    catchUpPause.begin();
    const std::chrono::milliseconds pause = catchUpPause.next_pause();
    log_debug_string("[DBG] Des changements abandonnes apres leurs tentatives seront rattrapes par une comparaison "
                     "du cache dans " + std::to_string(pause.count() / 1000) + " s");
    catchUpWait.start(pause, [this] { runCatchUps(); });
}

void EventManager::runCatchUps() {
    std::map<int, std::set<std::string>> tasks;
    {
        std::lock_guard<std::mutex> lock(catch_up_mutex_);
        tasks.swap(catchUpTasks);
    }
    lastCatchUp = std::chrono::steady_clock::now();
    const auto comparison = seam<task_cache_comparison>::get();
    for (const auto& [task_id, places] : tasks) {
        if (!TaskManager::instance()->getTask(task_id)) continue;
        std::string listed;
        for (const std::string& place : places) listed += " \"" + place + "\"";
        log_debug_string("[DBG] Comparaison du cache taid=" + std::to_string(task_id) +
                         " pour des changements abandonnes apres leurs tentatives :" + listed);
        // The whole task, so that a folder renamed or moved meanwhile is found as a move.
        if (!comparison || !comparison->compare_task_cache(task_id)) {
            std::lock_guard<std::mutex> lock(catch_up_mutex_);
            catchUpTasks[task_id].insert(places.begin(), places.end());
        }
    }
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(catch_up_mutex_);
        again = !catchUpTasks.empty();
    }
    if (again) scheduleCatchUp();
}
