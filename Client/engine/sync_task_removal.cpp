// Taking a running sync task out of service.

#include "engine/applicationinitialisation.h"

#include "api/apimanager.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/seam.h"
#include "engine/event_queue.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/lock_manager.h"
#include "engine/mass_deletion_hold.h"
#include "engine/raw_event_queue.h"
#include "engine/suspended_tasks.h"
#include "engine/task_state_trees.h"
#include "engine/tasks_in_removal.h"
#include "engine/watcher_registry.h"
#include "filesystem/folder_lock_registry.h"

#include <thread>

namespace {

bool task_work_left(int task_id) {
    return raw_event_queue::instance()->has_task_events(task_id, true, false, true, true, true, true);
}

}  // namespace

void applicationinitialisation::remove_sync_task(int task_id, const std::string& local_folder) {
    std::lock_guard<std::recursive_mutex> serial(task_start_mutex_);
    // From here no batch or transfer takes up anything of the task.
    tasks_in_removal::instance().add(task_id);
    watcher_registry::instance()->stop_watcher(task_id);

    bool running = raw_event_queue::instance()->block_task(task_id);
    running = event_queue::instance()->block_task(task_id) || running;
    // The event manager's own queues and transfers of the task go too: nothing the task had
    // asked for may run (and write into its folder) once it is removed. A batch that ends
    // meanwhile hands its results on, so they are dropped again until none is left.
    EventManager* manager = EventManager::instance();
    mass_deletion_hold::instance().forget(task_id);
    suspended_tasks::instance().forget(task_id);
    for (;;) {
        manager->dropTaskTransfers(task_id);
        if (!running && !manager->hasTaskWork(task_id)) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        running = task_work_left(task_id);
    }

    configurationmanager::instance()->remove_task(task_id);
    folder_tree_registry::instance()->remove_task(task_id);
    lock_manager::instance()->remove_locks_under(local_folder);
    folder_lock_registry::instance().unlock(local_folder);
    raw_event_queue::instance()->unblock_task(task_id);
    event_queue::instance()->unblock_task(task_id);
    tasks_in_removal::instance().remove(task_id);
    if (const auto states = seam<task_state_trees>::get()) {
        states->remove_task(task_id);
        states->notify_associations_changed();
    }

    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    apimanager::instance()->set_has_tasks(!config.tasks.empty());

    auto message = std::make_unique<msgdispatch::message>();
    message->set("task_op_taskid", task_id);
    message->set("task_op_added", false);
    message->set("task_op_persist", true);
    msgdispatch::instance()->post(std::move(message), TASK_OP_GROUP);
}
