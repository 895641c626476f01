// The first synchronisation of a task: the remote tree, the local paths too long for the disk,
// the overlay states, the reconciliation of the folder with the remote tree (which queues the
// transfers), the lock entries and both caches.

#include "engine/applicationinitialisation.h"

#include "api/apifunctions.h"
#include "api/model/folderinfo.h"
#include "core/error_manager.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/elapsed_timer.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/local_tree_scan.h"
#include "engine/lock_manager.h"
#include "engine/task_state_trees.h"
#include "engine/user_report_file.h"
#include "filesystem/local_folder_scan.h"
#include "filesystem/ntfs_rights.h"
#include "transfers/connectionspeedmanager.h"

namespace {

// Writing stops at the first line the report refuses, since the file is only a convenience for the
// user. The error manager still receives the whole list, so a report cut short loses no path
// there.
void report_too_long_paths(const synctask& task, const std::vector<std::string>& paths) {
    user_report_file report("Path_Too_Long_", "ddMMyyyy_hhmmss");
    for (const std::string& path : paths) {
        if (!report.write_line(path)) {
            log_debug("[DBG] Impossible creer le fichier contenant la liste de path too long.");
            break;
        }
    }
    error_manager::instance()->add_path_too_long_at_init_errors(task.local_folder, paths);
}

}  // namespace

// Returns true both when the task was synced before and when its first synchronisation has run;
// `fresh_start` tells the two apart. In the first case the trees stay with the caller. In the
// second they move into the folder tree registry, so the caller's pointers are empty afterwards,
// even if storing a cache then fails. Each false return follows stop_task() and a reset of both
// cache pointers.
bool applicationinitialisation::run_first_sync(synctask& task, bool& fresh_start,
                                               std::unique_ptr<FolderInfo>& local_cache,
                                               std::unique_ptr<FolderInfo>& remote_cache, bool& fatal,
                                               std::unique_ptr<FolderInfo>& local_disk_tree,
                                               std::unique_ptr<FolderInfo>& remote_tree, apifunctions& api,
                                               const std::string& account_id,
                                               std::optional<std::uint64_t> listed_after_event) {
    const std::string taid = std::to_string(task.id);
    const std::string foid = std::to_string(task.remote_folder_Id);
    databasemanager* db = databasemanager::instance();
    TaskManager* tasks = TaskManager::instance();
    translations* tr = translations::instance();

    std::string priority;
    bool already_synced = false;
    // -1 means the task has no row yet, 0 that reading it failed, and 1 that `already_synced`
    // holds the stored state. Only 1 together with true skips the first synchronisation; a row
    // still marked false goes through it again.
    const int found = db->getTaskSync(task.id, priority, already_synced);
    if (found == -1) {
        const int direction = tasks->getInitSyncPriority(task.local_folder);
        // The priority was looked up by folder just above; from here on the task is addressed by
        // its id.
        tasks->setTaskId(task.local_folder, task.id);
        const std::string name = TaskManager::priority_name(direction);
        log_debug_string("[APP] Ajout de la tache de synchronisation tasksync : taid=" + taid + " initpriority=" + name);
        db->addTaskSync(task.id, name, false);
    } else if (found == 0) {
        log_debug("[DBG] Une erreur est survenue lors de la recuperation du statut de la tache de synchronisation.");
        // A failed read counts as not synced, and no row is added because one may already exist.
        already_synced = false;
    }
    if (found == 1 && already_synced) {
        tasks->setAlreadySynced(true, task.id);
        fresh_start = false;
        return true;
    }

    log_debug_string("[APP] Demarrage de la premiere synchronisation taid=" + taid);
    fresh_start = true;
    kestro::ntfs::clean_rights(task.local_folder);
    // Event numbers kept from an earlier run go before the new starting number is stored further
    // down; in the other order this would delete that one too.
    db->deleteEventNumbers(task.id);
    tasks->setAlreadySynced(false, task.id);
    // A task that only sends lets its folder win where the sides differ: a merge would take the
    // platform's versions, which never reach its folder, and leave both sides apart.
    if (task.sync_mode == OneWayFromClient && tasks->getInitSyncPriority(task.id) == None)
        tasks->setInitSyncPriority(task.id, Local);

    if (!remote_tree) {
        // Read before the listing, and replaces whatever number the caller passed, because that
        // one does not belong to the tree fetched here. If the number read is 120 and change 121
        // lands during the listing, 120 is stored and 121 is still read later.
        listed_after_event = read_latest_event_retried(api);
        remote_tree = fetch_remote_tree(task, api);
        if (!remote_tree) {
            local_cache.reset();
            remote_cache.reset();
            stop_task(task);
            return false;
        }
    }

    elapsed_timer timer;
    timer.restart();
    std::vector<std::string> too_long;
    if (collect_too_long_paths(*remote_tree, task.local_folder, &too_long) && !too_long.empty()) {
        // Paths too long for the disk are reported, but the synchronisation goes on without them
        // being an error that ends it.
        fatal = false;
        report_too_long_paths(task, too_long);
    }
    log_debug_string(tr->tr("TL2_INIT_TASK_CHECK_PATH_LENGTH", task.local_folder, foid, taid, timer.text()));

    timer.restart();
    // Has to come before the trees are handed to the registry, which leaves `local_disk_tree`
    // empty.
    if (helpers_enabled() && local_disk_tree) {
        if (const auto states = seam<task_state_trees>::get())
            states->set_task_tree(task.id, task.local_folder, *local_disk_tree, 1);
    }
    log_debug_string(tr->tr("TL2_GENERATING_STATES_DONE", task.local_folder, foid, taid, timer.text()));
    logger::instance()->log(tr->tr("TL2_GENERATING_EVENTS_FOR", task.local_folder, foid, taid), loglevel::info);
    timer.restart();

    // Plain pointers taken before the moves below. The registry owns the trees from then on, so
    // these are used only inside with_entry() and only while the task's entry stays registered.
    FolderInfo* local = local_disk_tree.get();
    FolderInfo* remote = remote_tree.get();
    folder_tree_registry* registry = folder_tree_registry::instance();
    registry->remove_task(task.id);
    registry->add(task.id, task.local_folder, std::move(local_disk_tree), std::move(remote_tree));

    // Stored is the number read before the listing: the events after it are read at the end of
    // the start, and those of changes the listing holds already find them in place.
    const std::uint64_t latest = listed_after_event ? *listed_after_event : api.get_latest_event();
    // Zero is not stored as a handled event number.
    if (latest != 0) store_handled_event(task.id, static_cast<std::int64_t>(latest));
    EventManager::instance()->canStartNewSyncTask(false);

    bool queued = false;
    // The walk changes the registered trees: it runs under the registry's lock.
    registry->with_entry(task.id, [&](folder_manager*) {
        local_tree_scan scan(api, task.id, task.local_folder);
        queued = scan.run(local, remote);
        if (scan.log_written())
            set_message(scan.log_path());
        else
            scan.discard_log();
        // Runs in the same locked section as the scan, so the lock entries are made from the trees
        // as the walk left them.
        lock_manager::instance()->generate_locks(task.id, local, remote, task.sync_mode, task.local_folder, account_id,
                                                 true);
    });
    // With transfers queued the task is only ready; with none there is nothing to wait for and it
    // counts as synced at once. This is the state in memory, the stored row follows at the very
    // end.
    if (queued)
        tasks->setTaskReady(task.id, true);
    else
        tasks->setAlreadySynced(true, task.id);
    logger::instance()->log(tr->tr("TL2_GENERATING_EVENTS_FOR_DONE", task.local_folder, foid, taid, timer.text()),
                            loglevel::info);

    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    speed->stage1_count = 0;
    emit speed->initProgressed();
    // Waits for the overlay states to be written out before the caches are stored.
    if (const auto states = seam<task_state_trees>::get()) states->flush_and_wait();

    // Stores one tree as the task's cache; on failure the task stops.
    const auto store_cache = [&](FolderInfo* tree, bool is_local) {
        elapsed_timer store_timer;
        store_timer.restart();
        // Stays false unless addFolder() reports success, so anything else takes the failure path
        // below.
        bool stored = false;
        registry->with_entry(task.id, [&](folder_manager*) {
            stored = db->addFolder(tree, task.id, is_local, true, !is_local);
        });
        if (stored) {
            logger::instance()->log(tr->tr(is_local ? "TL2_LOCALCACHE_INSERT_DONE" : "TL2_REMOTECACHE_INSERT_DONE",
                                           task.local_folder, foid, taid, store_timer.text()),
                                    loglevel::info);
            return true;
        }
        log_debug_string(std::string("[CCH] L'ajout du cache ") + (is_local ? "local" : "distant") +
                         " lors de l'initialisation est un echec.");
        logger::instance()->log(tr->tr(is_local ? "TL2_LOCALCACHE_INSERT_ERROR" : "TL2_REMOTECACHE_INSERT_ERROR",
                                       task.local_folder, foid, taid),
                                loglevel::fatal);
        local_cache.reset();
        remote_cache.reset();
        stop_task(task);
        return false;
    };
    speed->set_init_stage2_running(true);
    logger::instance()->log(tr->tr("TL_GUI_NEW_SYNC_STAGE_2"), loglevel::info, guilogging::state);
    const bool local_stored = store_cache(local, true);
    // Cleared before the result is looked at, so that the early return cannot leave the stage
    // shown as running. Stage 3 does the same.
    speed->set_init_stage2_running(false);
    if (!local_stored) return false;
    speed->set_init_stage3_running(true);
    logger::instance()->log(tr->tr("TL_GUI_NEW_SYNC_STAGE_3"), loglevel::info, guilogging::state);
    const bool remote_stored = store_cache(remote, false);
    speed->set_init_stage3_running(false);
    if (!remote_stored) return false;
    // Reached only once both caches are stored, so a failure above leaves the row unsynced and the
    // next start does the work again. With transfers queued the row is not marked here either.
    if (!queued) db->setTaskAlreadySynced(task.id, true);
    return true;
}
