/*
 * Connects the engine and the shell server through small adapters, so that neither has to call the
 * other directly. State changes and whole task trees go from the engine into state_manager, while
 * sync wishes go to the engine and event counts are read from it. The adapters hold no data: each
 * call fetches the shared instance it needs, so installing them touches neither state_manager nor
 * EventManager.
 */
#include "shellserver/shellserver_seams.h"

#include "api/model/folderinfo.h"
#include "core/seam.h"
#include "engine/eventmanager.h"
#include "engine/path_state_store.h"
#include "engine/sync_changes.h"
#include "engine/task_state_trees.h"
#include "shellserver/event_counts.h"
#include "shellserver/explorer_refresh.h"
#include "shellserver/selective_sync_requests.h"
#include "shellserver/state_manager.h"
#include "shellserver/state_node.h"

#include <memory>

namespace {

// Passes each change on with its arguments unchanged. The `notify` flag matters later: flush()
// tells the file manager only about queued changes that carry it.
class state_manager_store : public path_state_store {
public:
    void set_path_state(int task_id, const std::string& path, int state, bool notify) override {
        state_manager::instance()->set_path_state(task_id, path, state, notify);
    }
    void set_path_lockstate(int task_id, const std::string& path, int lock_state, bool notify) override {
        state_manager::instance()->set_path_lockstate(task_id, path, lock_state, notify);
    }
    void set_path_state_and_lock(int task_id, const std::string& path, int state, int lock_state,
                                 bool notify) override {
        state_manager::instance()->set_path_state_and_lock(task_id, path, state, lock_state, notify);
    }
    void remove_path(int task_id, const std::string& path, bool notify) override {
        state_manager::instance()->remove_path(task_id, path, notify);
    }
    void move_path(int task_id, const std::string& old_path, const std::string& new_path, bool notify) override {
        state_manager::instance()->move_path(task_id, old_path, new_path, notify);
    }
};

// A task's start, first synchronisation and removal set up and take down its whole tree.
class state_manager_trees : public task_state_trees {
public:
    void reset_task(int task_id, const std::string& root_path) override {
        state_manager::instance()->reset_task(task_id, root_path);
    }
    // The tree is filled completely before state_manager receives it, and ownership goes with the
    // move, so `root` must not be used afterwards. The root path is not needed for this.
    void set_task_tree(int task_id, const std::string&, const FolderInfo& tree, int state) override {
        auto root = std::make_unique<state_node>();
        state_manager::fill_node_state(&tree, state, *root);
        state_manager::instance()->set_task_tree(task_id, std::move(root));
    }
    // Builds its nodes just as set_task_tree does; only the receiving call differs.
    void add_missing_entries(int task_id, const FolderInfo& tree, int state) override {
        auto root = std::make_unique<state_node>();
        state_manager::fill_node_state(&tree, state, *root);
        state_manager::instance()->add_missing_nodes(task_id, std::move(root));
    }
    // Blocks the caller, looking every 100 ms whether the forced flush is done. The flush thread
    // has to be running, and must not make this call itself.
    void flush_and_wait() override { state_manager::instance()->flush_and_wait(); }
    void remove_task(int task_id) override { state_manager::instance()->remove_task(task_id); }
    // Without the "::" the name would mean this method, which would then call itself endlessly.
    void notify_associations_changed() override { ::notify_associations_changed(); }
};

// The sync and unsync actions become the engine's selective-sync changes.
class engine_selective_sync : public selective_sync_requests {
public:
    void set_folders_sync_state(const QList<QString>& folders, int wanted_mask, int task_id) override {
        ::set_folders_sync_state(folders, wanted_mask, task_id);
    }
};

// The engine's counters; an engine not started yet has nothing to do.
class engine_event_counts : public event_counts {
public:
    // The manager is looked up on every call, so the count turns from 0 to the real one as soon as
    // it exists.
    int pending_event_count() override {
        const EventManager* manager = EventManager::existing();
        return manager ? manager->pendingEventCount() : 0;
    }
    int uncounted_event_count() override {
        const EventManager* manager = EventManager::existing();
        return manager ? manager->uncountedEvents() : 0;
    }
    int running_event_count() override {
        const EventManager* manager = EventManager::existing();
        return manager ? manager->runningEventCount() : 0;
    }
};

}  // namespace

// Each adapter is installed under its interface type, the one callers ask seam<> for. A new
// adapter needs its own line here, or its seam stays empty.
void install_shellserver_seams() {
    seam<path_state_store>::install(std::make_shared<state_manager_store>());
    seam<task_state_trees>::install(std::make_shared<state_manager_trees>());
    seam<selective_sync_requests>::install(std::make_shared<engine_selective_sync>());
    seam<event_counts>::install(std::make_shared<engine_event_counts>());
}
