// What a task missed while the client was off: its local changes from the comparison of its
// local cache with the disk, its remote changes from the platform's event stream.

#include "engine/applicationinitialisation.h"

#include "api/apifunctions.h"
#include "api/foldersmanip.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/model/remoteevententity.h"
#include "core/digests.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/cache_comparator.h"
#include "engine/elapsed_timer.h"
#include "engine/eventmanager.h"
#include "engine/lock_manager.h"
#include "engine/mass_deletion_hold.h"
#include "engine/restart_scripts.h"
#include "engine/startup_fetch_back.h"
#include "engine/task_state_trees.h"
#include "transfers/connectionspeedmanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace {

std::string ids_text(const synctask& task) {
    return std::to_string(task.remote_folder_Id);
}

bool is_open(const RemoteEventEntity& row) { return !row.done && row.eventId > 0; }

// Rows that say one event is both open and done are settled as done.
bool settle_contradictions(const QList<RemoteEventEntity>& rows) {
    bool found = false;
    for (const RemoteEventEntity& open : rows) {
        if (!is_open(open)) continue;
        for (const RemoteEventEntity& done : rows) {
            if (!done.done || done.eventId != open.eventId) continue;
            logger::instance()->log("[DBG] Event incoherent trouve evid=" + std::to_string(open.eventId),
                                    loglevel::error);
            RemoteEventEntity settled;
            settled.eventId = open.eventId;
            settled.taskId = done.taskId;
            settled.setDone(true);
            databasemanager::instance()->updateEventNumberWithTask(settled);
            found = true;
            break;
        }
    }
    return found;
}

}  // namespace

void applicationinitialisation::store_handled_event(int task_id, std::int64_t event_id) {
    RemoteEventEntity handled;
    handled.eventId = event_id;
    handled.type = 34;
    handled.taskId = task_id;
    handled.setDone(true);
    databasemanager::instance()->addEventNumber(handled, false);
}

namespace {

// A file renamed or moved while the client was off reads as a deletion and a creation: a new
// file of the cached content (size and digest) elsewhere in the folder means no data was
// deleted. Each new file stands for one vanished file at most, and is read once.
class content_finder {
public:
    explicit content_finder(const QList<SharedLocalEvent>& events) {
        for (const SharedLocalEvent& event : events)
            if (event && !event->done && event->type == LocalElementCreated && event->isFile)
                by_size_.emplace(QFileInfo(QString::fromStdString(event->path)).size(), candidate{event->path, {}});
    }
    bool found_elsewhere(const FileInfo& vanished) {
        if (vanished.hash.empty()) return false;
        const auto [first, last] = by_size_.equal_range(static_cast<qint64>(vanished.size));
        for (auto it = first; it != last; ++it) {
            candidate& created = it->second;
            if (!created.digest) created.digest = md5_of_file(created.path);
            if (*created.digest != vanished.hash) continue;
            by_size_.erase(it);
            return true;
        }
        return false;
    }

private:
    struct candidate {
        std::string path;
        std::optional<std::string> digest;
    };
    std::multimap<qint64, candidate> by_size_;
};

}  // namespace

std::size_t applicationinitialisation::count_implied_deletions(const QList<SharedLocalEvent>& events, int task_id,
                                                               apifunctions& api) {
    std::size_t count = 0;
    content_finder renamed(events);
    for (const SharedLocalEvent& event : events) {
        if (!event || event->done || event->type != LocalElementDeleted) continue;
        if (event->isFile) {
            const std::unique_ptr<FileInfo> cached =
                databasemanager::instance()->getFileByPath(QString::fromStdString(event->path), task_id, true);
            if (!cached || !renamed.found_elsewhere(*cached)) ++count;
            continue;
        }
        std::unique_ptr<FolderInfo> cached = databasemanager::instance()->get_folder(event->knownRemoteId, task_id, true);
        if (!cached) continue;
        const std::string answer = api.get_folder_path(event->knownRemoteId);
        if (answer == "404") {
            log_debug_string("[CCH] Le dossier = \"" + event->path + "\" n'existe plus sur la plateforme (404)");
            continue;
        }
        if (answer == "403") {
            log_debug_string("[CCH] Le dossier = \"" + event->path + "\" n'est pas accessible sur la plateforme (403)");
            continue;
        }
        count += foldersmanip::count_files(cached.get());
    }
    return count;
}

void applicationinitialisation::reinitialise_automatically(int task_id, std::size_t count) {
    log_debug_string("[CCH] Reinitialisation automatique car le cache de Kestrova Derav semble corrompu : " +
                     std::to_string(count) + " elements supprimes");
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    for (const synctask& task : config.tasks)
        if (task.id == task_id) databasemanager::instance()->updateTaskSync(task_id, false, "none");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    start_restart_script("reboot");
    QCoreApplication::exit(0);
}

bool applicationinitialisation::generate_startup_events(const synctask& task, apifunctions& api,
                                                        FolderInfo* local_disk_tree, FolderInfo* local_cache,
                                                        FolderInfo* remote_cache, FolderInfo* remote_tree,
                                                        bool secure_compare, const std::string& account_id,
                                                        bool cache_checked) {
    const int task_id = task.id;
    const std::string taid = std::to_string(task_id);
    EventManager* manager = EventManager::instance();
    TaskManager* tasks = TaskManager::instance();
    databasemanager* db = databasemanager::instance();

    if (tasks->isAlreadySynced(task_id) && cache_checked) {
        elapsed_timer timer;
        timer.restart();
        cache_comparator comparator(task_id, task.local_folder, secure_compare ? 1 : 0,
                                    cache_comparator::current_tree::scanned);
        QList<SharedLocalEvent> events = comparator.compare_to_events(local_cache, local_disk_tree, std::string());
        log_debug_string(translations::instance()->tr("TL2_CACHEDIFFS_DONE", task.local_folder, ids_text(task), taid,
                                                      timer.text()));
        if (!events.isEmpty()) {
            manager->fuseStartupMoves(events);
            log_debug_string("[CCH] " + std::to_string(events.size()) +
                             " evenements locaux ont ete generes suite a la comparaison du cache.");
            const std::size_t deleted = count_implied_deletions(events, task_id, api);
            log_debug_string("[CCH] " + std::to_string(deleted) +
                             " elements supprimes en local d'apres la comparaison du cache.");
            // The deletions wait for the user's word; keeping them starts the task over from a
            // first synchronisation, which brings the entries back.
            if (deleted > deletion_guard || mass_deletion::is_mass(deleted, foldersmanip::count_files(local_cache))) {
                const bool asked = mass_deletion_hold::instance().hold(
                    task_id, task.local_folder, deleted, mass_deletion::take_deletions(events),
                    [this, task_id, deleted](const QList<SharedLocalEvent>&) {
                        reinitialise_automatically(task_id, deleted);
                    });
                if (!asked) return false;
            }
            manager->addLocalEvents(events);
        }
        // A task that only sends never takes the platform's folders down.
        if (local_cache && remote_cache && task.sync_mode != OneWayFromClient)
            fetch_back_left_halfway(task_id, task.local_folder, *local_cache, *remote_cache);
    }

    if (local_disk_tree && helpers_enabled()) {
        if (const auto states = seam<task_state_trees>::get())
            states->set_task_tree(task_id, task.local_folder, *local_disk_tree, 0);
    }
    // The platform's listing also holds the locks set while the client was off.
    if (tasks->isAlreadySynced(task_id)) {
        lock_manager::instance()->generate_lock2(api, task_id, remote_tree ? remote_tree : remote_cache,
                                                 task.sync_mode, task.local_folder, account_id, true);
    }

    QList<RemoteEventEntity> rows = db->getEventNumbersOfTask(task_id);
    if (settle_contradictions(rows)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        rows = db->getEventNumbersOfTask(task_id);
    }
    // A platform without any event yet gives nothing to store: the task starts from its
    // beginning instead of failing.
    if (rows.isEmpty() && api.read_latest_event() != std::optional<std::uint64_t>(0)) return false;

    std::int64_t start_id = 0;
    bool has_open = false;
    for (const RemoteEventEntity& row : rows) {
        if (is_open(row)) {
            start_id = row.eventId;
            has_open = true;
            break;
        }
    }
    if (!has_open)
        for (const RemoteEventEntity& row : rows) start_id = std::max(start_id, row.eventId);
    log_debug_string("[KVEvt] Generation des evenements depuis evid=" + std::to_string(start_id) + " taid=" + taid);

    QElapsedTimer clock;
    clock.start();
    const std::int64_t latest = static_cast<std::int64_t>(api.get_latest_event());
    tasks->setScanState(task_id, 1);
    bool complete = false;
    QList<RemoteEventEntity*> fetched = manager->fetchRemoteEvents(start_id, &complete);
    std::vector<std::unique_ptr<RemoteEventEntity>> owned(fetched.begin(), fetched.end());
    tasks->setScanState(task_id, 2);

    std::set<std::int64_t> fetched_ids;
    for (const RemoteEventEntity* event : fetched)
        if (event) fetched_ids.insert(event->eventId);
    // The stream read whole moves the task past the numbers that concern none of its folders. A
    // page that failed (a server error, a connection closed) must not: the steady listener goes
    // on from the highest stored number and would skip everything the failed page held.
    if (complete && latest != 0 && latest != start_id && !fetched_ids.count(latest))
        store_handled_event(task_id, latest);
    // Nor may the numbers stored already, open or handled, move the steady listener past what the
    // failed page held: it reads again from the first number not read.
    if (!complete) {
        std::int64_t unread = start_id;
        for (const RemoteEventEntity* event : fetched)
            if (event) unread = std::max(unread, event->eventId + 1);
        manager->readEventsAgainFrom(unread);
    }
    log_debug_string("[DBG] Recuperation des evenements termines - " + std::to_string(fetched.size()) +
                     " evenements a trier (" + std::to_string(clock.elapsed()) + " ms) taid=" + taid);

    // A number the platform no longer lists is settled only when the whole stream was read:
    // a failed page must not turn waiting events into handled ones.
    if (complete) {
        for (const RemoteEventEntity& row : rows) {
            if (!is_open(row) || fetched_ids.count(row.eventId)) continue;
            db->saveEventNumber(row.eventId, true, row.taskId, row.attempts, row.lastTryDate, true);
        }
    }

    if (!fetched.isEmpty()) {
        for (const RemoteEventEntity& row : rows) {
            if (fetched.isEmpty()) break;
            if (row.done && fetched.front() && fetched.front()->eventId == row.eventId) {
                log_debug_string("[KVEvt] L'evenement de depart a deja ete traite evid=" + std::to_string(row.eventId));
                fetched.removeFirst();
            }
        }
    }

    manager->setSyncPhase(1);
    clock.restart();
    if (!fetched.isEmpty()) manager->addRemoteEvents(fetched, true);
    log_debug_string("[DBG] CALCUL DE PERTINENCE DES EVENTS - (" + std::to_string(clock.elapsed()) + " ms)");
    manager->setSyncPhase(2);

    ConnectionSpeedManager::instance()->generated_events_count = 0;
    db->resetSyncChanges();
    EventManager::raiseSyncChangesEvent(task_id);
    EventManager::raiseCacheCheckEvent(task_id);
    return true;
}
