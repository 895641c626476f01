// Bringing one sync task into service: its folder locked and decorated, its watcher, its
// pending event numbers, its caches checked, its first synchronisation when it has none behind
// it, then the events it missed.

#include "engine/applicationinitialisation.h"

#include "api/apifunctions.h"
#include "api/foldersmanip.h"
#include "api/model/folderinfo.h"
#include "api/model/remoteevententity.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/elapsed_timer.h"
#include "engine/eventmanager.h"
#include "engine/folder_markers.h"
#include "engine/folder_tree_registry.h"
#include "engine/lock_manager.h"
#include "engine/remote_tree_builder.h"
#include "engine/task_state_trees.h"
#include "engine/watcher_registry.h"
#include "filesystem/application_folders.h"
#include "filesystem/folder_lock_registry.h"

#include <future>
#include <optional>
#include <thread>

namespace {

std::string ids_text(const synctask& task) { return std::to_string(task.remote_folder_Id); }

void remove_state_tree(int task_id) {
    if (const auto states = seam<task_state_trees>::get()) states->remove_task(task_id);
}

const char* watcher_type_name(int type) {
    switch (type) {
    case Automatic: return "Automatic";
    case Poller: return "Poller";
    case Native: return "Native";
    default: return "";
    }
}

void store_watcher_type(synctask& task, FileWatcherType type) {
    task.filewatchertype = type;
    configurationmanager::instance()->set_task_filewatcher_type(task.id, type);
    configurationmanager::instance()->save();
}

}  // namespace

void applicationinitialisation::stop_task(const synctask& task) {
    watcher_registry::instance()->stop_watcher(task.id);
    folder_lock_registry::instance().unlock(task.local_folder);
    remove_state_tree(task.id);
}

bool applicationinitialisation::start_task_watcher(synctask& task) {
    if (task.sync_mode == OneWayFromServer) return true;
    elapsed_timer timer;
    timer.restart();
    watcher_registry* watchers = watcher_registry::instance();
    if (watchers->start_watcher(task.id, task.local_folder)) {
        if (task.filewatchertype == Automatic) store_watcher_type(task, Native);
    } else if (task.filewatchertype == Automatic && watchers->start_watcher(task.id, task.local_folder)) {
        store_watcher_type(task, Poller);
    } else {
        logger::instance()->log(translations::instance()->tr("TL2_FILEWATCHER_START_ERROR", task.local_folder),
                                loglevel::error);
        remove_state_tree(task.id);
        folder_lock_registry::instance().unlock(task.local_folder);
        return false;
    }
    logger::instance()->log(translations::instance()->tr("TL2_FILEWATCHER_INIT", task.local_folder,
                                                         watcher_type_name(task.filewatchertype), timer.text()),
                            loglevel::info);
    return true;
}

bool applicationinitialisation::load_pending_event_numbers(const synctask& task, pendingevents& pending) {
    std::unique_ptr<pendingevents> stored =
        configurationmanager::instance()->get_pending_events(static_cast<unsigned>(task.id));
    if (stored) {
        pending.base_event_id = stored->base_event_id;
        pending.event_ids = std::move(stored->event_ids);
        return true;
    }
    logger::instance()->log(translations::instance()->tr("TL2_EVENTSNUMBERS_ERROR", task.local_folder),
                            loglevel::error);
    stop_task(task);
    return false;
}

std::optional<std::uint64_t> applicationinitialisation::read_latest_event_retried(apifunctions& api) {
    return retried<std::optional<std::uint64_t>>(
        [&] { return api.read_latest_event(); }, [](const std::optional<std::uint64_t>& id) { return id.has_value(); },
        [](bool) {});
}

std::unique_ptr<FolderInfo> applicationinitialisation::fetch_remote_tree(const synctask& task, apifunctions& api) {
    QList<qint64> selected = databasemanager::instance()->getSyncFolders(task.id);
    // A task without a selection synchronises its whole remote folder.
    if (selected.isEmpty()) selected.append(task.remote_folder_Id);
    logger::instance()->log(translations::instance()->tr("TL2_REMOTEFOLDER_LISTING", "API", ids_text(task)),
                            loglevel::info);
    elapsed_timer timer;
    timer.restart();
    const auto builder = seam<remote_tree_builder>::get();
    const auto list = [&]() -> std::unique_ptr<FolderInfo> {
        std::unique_ptr<FolderInfo> listed;
        if (!builder) return listed;
        remote_tree_builder::built built = builder->build_tree(api, selected);
        // A branch that could not be listed would read as deleted on the platform: the task
        // waits for a complete listing instead.
        if (built.complete && built.root) {
            FolderInfo* top = foldersmanip::get_folder_by_id(built.root.get(), task.remote_folder_Id, true);
            if (top && top != built.root.get()) {
                foldersmanip::remove_folder(top->parent, top, false);
                listed.reset(top);
            } else if (top) {
                listed = std::move(built.root);
            }
        }
        return listed;
    };
    // A passing failure of the platform (a server error, a closed connection) is asked again
    // like the other calls the start-up must get through: given up, the task would stay stopped
    // until the client is started again.
    std::unique_ptr<FolderInfo> tree = retried<std::unique_ptr<FolderInfo>>(
        list, [&](const std::unique_ptr<FolderInfo>& listed) { return listed != nullptr || !builder; },
        [](bool) {});
    if (!tree) {
        logger::instance()->log(translations::instance()->tr("TL2_REMOTEFOLDER_LISTING_ERROR", ids_text(task)),
                                loglevel::error);
        return nullptr;
    }
    // The task's top folder is the top of its trees and caches.
    tree->parent = nullptr;
    tree->parent_id = 0;
    logger::instance()->log(translations::instance()->tr("TL2_REMOTEFOLDER_LISTING_DONE", tree->name, timer.text()),
                            loglevel::info);
    return tree;
}

bool applicationinitialisation::start_sync_task(synctask& task, apifunctions& api, const std::string& account_id,
                                                bool secure_compare, bool& fatal) {
    std::lock_guard<std::recursive_mutex> serial(task_start_mutex_);
    const std::string taid = std::to_string(task.id);
    databasemanager* db = databasemanager::instance();

    // A task synchronised before reads its caches from the database while the folder's icon is
    // set and the watcher walks the folder: neither touches what the other reads, and nothing is
    // written to the caches before both are done. A task still in its first synchronisation
    // purges its cache first (below).
    std::string priority;
    bool already_synced = false;
    db->getTaskSync(task.id, priority, already_synced);
    using cache_pair = std::pair<std::unique_ptr<FolderInfo>, std::unique_ptr<FolderInfo>>;
    const auto read_caches = [db, folder = task.remote_folder_Id, id = task.id] {
        return cache_pair(db->get_folder(folder, id, true), db->get_folder(folder, id, false));
    };
    std::future<cache_pair> caches_read;
    if (already_synced) caches_read = std::async(std::launch::async, read_caches);

    if (const auto states = seam<task_state_trees>::get()) states->reset_task(task.id, task.local_folder);
    set_sync_folder_icon(task.local_folder);
    folder_lock_registry::instance().lock(task.local_folder);
    lock_manager::instance();

    log_debug("[DBG] Demarrage du filewatcher en cours...");
    if (!start_task_watcher(task)) {
        logger::instance()->log("[DBG] Le demarrage du filewatcher a echoue. taskid=" + taid, loglevel::error);
        return false;
    }
    pendingevents pending;
    if (!load_pending_event_numbers(task, pending)) {
        logger::instance()->log("[DBG] Impossible de recuperer les evenements locaux. taskid=" + taid, loglevel::error);
        return false;
    }
    log_debug("[DBG] Recuperation des events locaux terminee");
    // The version check that decides whether the remote cache can be used goes while the caches
    // are read; its answer is used only when the remote cache is kept (below), as before.
    std::future<ApiResponse> version_checked;
    if (already_synced)
        version_checked = std::async(std::launch::async, [client = api]() mutable {
            versionnumber checked;
            return client.check_platform_version(&checked);
        });

    // Listing the folder reads only the disk: it runs while the caches are read and checked.
    // The watcher runs already and reports whatever changes meanwhile.
    elapsed_timer listing_timer;
    listing_timer.restart();
    std::future<std::unique_ptr<FolderInfo>> listing = std::async(
        std::launch::async, [folder = task.local_folder] { return scan_carrying_marker_files_over(folder); });

    if (!priority.empty()) task.initsyncpriority = priority;
    log_debug_string("[CCH] Statut de la tache de synchronisation taid=" + taid + " status=" +
                     (already_synced ? "1" : "0") + " initpriority=" + priority);

    std::optional<RemoteEventEntity> last_known;
    if (!already_synced) {
        log_debug_string(
            "[DBG] Purge du cache de la tache de synchronisation pour permettre la reprise de l'initialisation taid=" +
            taid);
        db->deleteTaskCache(task.id);
        for (const RemoteEventEntity& row : db->getEventNumbersOfTask(task.id)) {
            if (row.eventId == -1) continue;
            log_debug_string("[DBG] Dernier evenement depuis la synchronisation trouvee evid=" +
                             std::to_string(row.eventId));
            last_known.emplace();
            last_known->eventId = row.eventId;
            last_known->setDone(row.done);
            last_known->taskId = row.taskId;
            break;
        }
    }

    cache_pair caches = caches_read.valid() ? caches_read.get() : read_caches();
    std::unique_ptr<FolderInfo> local_cache = std::move(caches.first);
    std::unique_ptr<FolderInfo> remote_cache = std::move(caches.second);
    bool fresh_start = true;
    const bool cache_checked = check_task_cache(task, pending, fresh_start, local_cache, remote_cache);
    log_debug("[DBG] Initialisation du cache local terminee");

    if (!already_synced && last_known && db->getEventNumbersOfTask(task.id).isEmpty()) {
        log_debug_string("[DBG] Ajout de l'evenement evid=" + std::to_string(last_known->eventId) +
                         " pour la tache de synchronisation taid=" + taid);
        db->addEventNumber(*last_known, false);
    }

    // Read before the platform is listed: a change made there while the listing runs comes again
    // from the event stream instead of falling between the listing and the number.
    std::optional<std::uint64_t> listed_after_event;
    if (!already_synced) listed_after_event = read_latest_event_retried(api);
    std::unique_ptr<FolderInfo> remote_tree;
    const auto platform_version_ok = [&] {
        if (version_checked.valid()) return version_checked.get() == API_OK;
        versionnumber version;
        return api.check_platform_version(&version) == API_OK;
    };
    if (!remote_cache || !platform_version_ok()) {
        remote_tree = fetch_remote_tree(task, api);
        if (!remote_tree) {
            stop_task(task);
            return false;
        }
    }
    log_debug("[DBG] Initialisation du cache distant terminee");
    logger::instance()->log(translations::instance()->tr("TL2_LOCALFOLDER_LISTING", task.local_folder), loglevel::info);
    std::unique_ptr<FolderInfo> local_disk_tree = listing.get();
    if (!local_disk_tree) {
        logger::instance()->log(translations::instance()->tr("TL2_LOCALFOLDER_LISTING_ERROR", task.local_folder),
                                loglevel::fatal);
        log_debug_string(listing_timer.text());
        stop_task(task);
        return false;
    }
    local_disk_tree->name.clear();
    logger::instance()->log(
        translations::instance()->tr("TL2_LOCALFOLDER_LISTING_DONE", task.local_folder, listing_timer.text()),
        loglevel::info);

    // The first synchronisation hands both trees to the folder-tree registry; they stay
    // readable here for the rest of the start.
    FolderInfo* disk_view = local_disk_tree.get();
    FolderInfo* remote_view = remote_tree.get();
    if (!run_first_sync(task, fresh_start, local_cache, remote_cache, fatal, local_disk_tree, remote_tree, api,
                        account_id, listed_after_event))
        return false;

    log_debug_string("[DBG] Demarrage de la premiere synchronisation terminee pour taid=" + taid);
    log_debug_string("[DBG] Nombre d'evenement genere pour la premiere synchronisation (si utile) : " +
                     std::to_string(EventManager::instance()->heldEventCount()));

    // One entry per task: after a first synchronisation the registry holds the fresh trees
    // already, and a second entry would outlive the task's removal.
    FolderInfo* local_cache_view = local_cache.get();
    FolderInfo* remote_cache_view = remote_cache.get();
    folder_tree_registry* registry = folder_tree_registry::instance();
    if (registry->root_path(task.id).empty()) {
        registry->add(task.id, task.local_folder, std::move(local_cache), std::move(remote_cache));
        log_debug("[DBG] Gestionnaire des listes de fichiers ajoute");
    }
    const bool started = generate_startup_events(task, api, disk_view, local_cache_view, remote_cache_view,
                                                 remote_view, secure_compare, account_id, cache_checked);
    // Freeing what the scan read (a node per entry) is no step of the start-up: another thread
    // does it.
    if (local_disk_tree) std::thread([tree = std::move(local_disk_tree)]() mutable { tree.reset(); }).detach();
    return started;
}
