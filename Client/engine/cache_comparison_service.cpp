/*
 * Finds local changes by comparing a fresh scan of the disk with a recorded tree, and queues the
 * differences as local events. A whole task is compared with the tree loaded from the database,
 * and its events go as one list through fuseStartupMoves and hold_running_deletions before they
 * are queued. A single folder is compared with the tree the registry holds, and its events are
 * queued one by one without those two steps. Both return false when no comparison could be made,
 * and true when one found no difference.
 */
#include "engine/cache_comparison_service.h"

#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "core/seam.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "engine/cache_comparator.h"
#include "engine/eventmanager.h"
#include "engine/folder_markers.h"
#include "engine/folder_tree_registry.h"
#include "engine/mass_deletion_hold.h"
#include "engine/tree_walk.h"

#include <memory>
#include <vector>

namespace {

int secure_compare_setting() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    return config.secureCompare ? 1 : 0;
}

}  // namespace

bool cache_comparison_service::compare_task(int task_id, bool one_thread) {
    folder_tree_registry* registry = folder_tree_registry::instance();
    const std::string root = registry->root_path(task_id);
    if (root.empty()) return false;
    const std::int64_t root_id = registry->root_id(task_id, false);
    std::unique_ptr<FolderInfo> cached = databasemanager::instance()->get_folder(root_id, task_id, true);
    std::unique_ptr<FolderInfo> current = scan_carrying_marker_files_over(root, one_thread ? 1 : 0);
    if (!cached || !current) {
        logger::instance()->log("[CCL] Comparaison du cache impossible taid=" + std::to_string(task_id),
                                loglevel::error);
        return false;
    }
    current->name.clear();
    cache_comparator comparator(task_id, root, secure_compare_setting(),
                                cache_comparator::current_tree::scanned);
    if (one_thread) comparator.walk_on_one_thread();
    QList<SharedLocalEvent> events = comparator.compare_to_events(cached.get(), current.get(), std::string());
    log_debug_string("[CCL] " + std::to_string(events.size()) +
                     " evenements locaux generes par la comparaison du cache taid=" + std::to_string(task_id));
    if (events.isEmpty()) return true;
    // Queueing comes last, so that both earlier steps have finished with the list before its
    // events can be taken up.
    EventManager::instance()->fuseStartupMoves(events);
    mass_deletion::hold_running_deletions(task_id, events);
    EventManager::instance()->addLocalEvents(events);
    return true;
}

bool cache_comparison_service::compare_folder(int task_id, std::int64_t folder_id, const std::string& path) {
    std::unique_ptr<FolderInfo> current = scan_carrying_marker_files_over(path);
    if (!current) return false;
    const std::string root = folder_tree_registry::instance()->root_path(task_id);
    cache_comparator comparator(task_id, root, secure_compare_setting(),
                                cache_comparator::current_tree::scanned);
    raw_event_list raw;
    // Tells a folder the tree does not hold (false) from one without differences, since raw is
    // empty in both cases.
    bool known = false;
    // The disk was scanned beforehand, so the registry's entry is not held during that work. The
    // cached node belongs to the entry and must not be used after the callback; only raw leaves
    // it.
    folder_tree_registry::instance()->with_entry(task_id, [&](folder_manager* entry) {
        FolderInfo* cached = tree_walk::folder_in(entry, folder_id, true);
        if (!cached) return;
        known = true;
        raw = comparator.compare(cached, current.get(), path);
    });
    if (!known) return false;
    for (const auto& item : raw) {
        // The cast is unchecked: it relies on the comparator putting nothing but rawlocalevent
        // items in the list.
        const auto* change = static_cast<const rawlocalevent*>(item.get());
        LocalEventEntity event;
        event.setPath(change->path);
        event.setType(change->kind());
        event.setTaskId(change->task_id());
        event.setRemoteId(change->remote_id);
        EventManager::instance()->addLocalEvent(event);
    }
    return true;
}

void install_startup_seams() {
    seam<task_cache_comparison>::install(std::make_shared<cache_comparison_service>());
}
