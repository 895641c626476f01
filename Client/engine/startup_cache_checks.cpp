// Whether a task may resume from what the client stored at its last run.

#include "engine/applicationinitialisation.h"

#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/error_report_queue.h"

namespace {

void log_cch(const std::string& text, int level) { logger::instance()->log(text, level); }

void report_corrupt_cache(const std::string& text) {
    logger::instance()->log(text, loglevel::error);
    if (const auto reports = seam<error_report_queue>::get()) reports->queue_error_report("startup_corrupted_cache", text);
}

const char* presence(bool present) { return present ? "true" : "false"; }

}  // namespace

void applicationinitialisation::forget_event_numbers(const synctask& task, pendingevents& pending) {
    configurationmanager::instance()->delete_event_numbers(task.id);
    pending.base_event_id = 0;
    pending.event_ids.clear();
}

void applicationinitialisation::start_over(const synctask& task, pendingevents& pending,
                                           std::unique_ptr<FolderInfo>& local_cache,
                                           std::unique_ptr<FolderInfo>& remote_cache) {
    local_cache.reset();
    remote_cache.reset();
    databasemanager::instance()->deleteTaskCache(task.id);
    forget_event_numbers(task, pending);
    mark_for_reinitialisation(task);
}

void applicationinitialisation::mark_for_reinitialisation(const synctask& task) {
    const int task_id = task.id;
    if (task_id == 0) return;
    log_debug_string("[DBG] Reinitialisation de la tache de synchronisation du a un probleme de cache. taid=" +
                     std::to_string(task_id));
    std::string priority;
    bool already_synced = false;
    databasemanager* db = databasemanager::instance();
    // A task that only sends keeps what its folder holds: "none" would let the platform's
    // older contents replace the changes made while the client was off. One that only
    // receives lets the platform win; what only its folder held goes to the recycle bin.
    const InitSyncPriority direction = task.sync_mode == OneWayFromClient   ? Local
                                       : task.sync_mode == OneWayFromServer ? Remote
                                                                            : None;
    TaskManager::instance()->setInitSyncPriority(task_id, direction);
    const int found = db->getTaskSync(task_id, priority, already_synced);
    if (found == 1 && !already_synced && priority == TaskManager::priority_name(direction)) return;
    db->updateTaskSync(task_id, false, TaskManager::priority_name(direction));
}

bool applicationinitialisation::check_task_cache(synctask& task, pendingevents& pending, bool& fresh_start,
                                                 std::unique_ptr<FolderInfo>& local_cache,
                                                 std::unique_ptr<FolderInfo>& remote_cache) {
    const std::string taid = " taid=" + std::to_string(task.id);
    if (task.sync_mode == OneWayFromServer) {
        // A task that only receives starts over at each start, its folder brought back in line
        // with the platform. Dropping its event numbers while it stays marked as synchronised
        // would stop every later start. A new task keeps the direction its set-up chose.
        log_cch("[CCH] Le mode de synchronisation semble etre parametre sur OneWayFromServer." + taid, loglevel::info);
        if (local_cache || remote_cache || pending.base_event_id != 0)
            start_over(task, pending, local_cache, remote_cache);
        return false;
    }
    if (task.sync_mode == OneWayFromClient) {
        log_cch("[CCH] Le mode de synchronisation semble etre parametre sur OneWayFromClient." + taid, loglevel::info);
        forget_event_numbers(task, pending);
    }

    const bool has_local = local_cache != nullptr;
    const bool has_remote = remote_cache != nullptr;
    const bool has_events = pending.base_event_id != 0;
    if (has_local && has_remote) {
        log_cch("[CCH] Le cache local n'est pas vide." + taid, loglevel::info);
        if (has_events) {
            fresh_start = false;
            task.start_kind = 2;
            return true;
        }
        log_cch("[CCH] Il n'existe pas d'evenement pour cette tache de synchronisation." + taid, loglevel::info);
        start_over(task, pending, local_cache, remote_cache);
        return false;
    }
    if (!has_local && !has_remote) {
        if (has_events) {
            log_cch("[CCH] Il n'y a pas de dossier de cache. Pourtant, un evenement est present dans la table "
                    "config.db/eventsnumber." + taid,
                    loglevel::error);
            report_corrupt_cache(translations::instance()->tr("TL2_CACHE_CORRUPT2", task.local_folder));
            start_over(task, pending, local_cache, remote_cache);
        }
        task.start_kind = fresh_start ? 1 : 2;
        return true;
    }
    log_cch(has_local ? "[CCH] Le cache distant est vide pour une raison inconnue." + taid
                      : "[CCH] Le cache local est vide pour une raison inconnue." + taid,
            loglevel::error);
    report_corrupt_cache(
        translations::instance()->tr("TL2_CACHE_CORRUPT", task.local_folder, presence(has_local), presence(has_remote)));
    start_over(task, pending, local_cache, remote_cache);
    return false;
}
