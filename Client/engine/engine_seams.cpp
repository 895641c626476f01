/*
 * Lets the layers below the engine reach its folder trees, event queues and lock registry through
 * the interfaces they know. Each adapter keeps no state: a call fetches the engine singleton at
 * that moment, converts the arguments and hands back the answer in the interface's types. The
 * trees are served by several adapters, because each caller needs a different kind of locking,
 * refusal or tree index. install_engine_seams puts one shared instance of each adapter behind its
 * seam, so it must run before a lower layer relies on one.
 */
#include "engine/engine_seams.h"

#include "api/lock_holds.h"
#include "api/own_changes.h"
#include "api/remote_event_intake.h"
#include "api/task_trees.h"
#include "api/unsent_local_changes.h"
#include "core/seam.h"
#include "core/sync_task_removal.h"
#include "core/sync_event_queue.h"
#include "core/sync_tree_registry.h"
#include "database/task_event_queues.h"
#include "engine/applicationinitialisation.h"
#include "engine/cache_comparison_service.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/lock_manager.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/local_lock_states.h"
#include "filesystem/task_tree_lookup.h"
#include "transfers/lan_shared_files.h"

#include <memory>

// The trees as the file operations' rights repair and the path helpers of the databases see
// them. These callers may run inside one of the registry's operations on the same thread, so
// every look-up reads without waiting for a lock that thread already holds.
class registry_tree_lookup : public task_tree_lookup {
public:
    // The ids are copied out during the read, so the caller gets a snapshot: a task may be gone by
    // the time its id is used, and later look-ups have to cope with that.
    std::vector<int> task_ids() override {
        auto* registry = folder_tree_registry::instance();
        return registry->read_reentrant([&] {
            std::vector<int> ids;
            for (const auto& entry : registry->entries_) ids.push_back(entry->task_id);
            return ids;
        });
    }
    // Here the plain and the unlocked name do the same thing. Both go through the reentrant read,
    // so a caller may use either, whether or not its thread is already inside a registry
    // operation.
    std::string root_path(int task_id) override { return root_path_unlocked(task_id); }
    std::string root_path_unlocked(int task_id) override {
        auto* registry = folder_tree_registry::instance();
        return registry->read_reentrant([&] { return registry->root_path_unlocked(task_id); });
    }
    // The registry's own unlocked look-up must run inside read_reentrant, which takes care of the
    // locking. The tree number goes through untranslated, so it has to be one of the registry's
    // own indexes, unlike in registry_for_transfers::id_by_path.
    std::int64_t id_by_path_unlocked(int task_id, const std::string& local_path, bool accept_file,
                                     bool accept_folder, int tree) override {
        auto* registry = folder_tree_registry::instance();
        return registry->read_reentrant([&] {
            return registry->id_by_path_unlocked(task_id, local_path, accept_file, accept_folder, tree);
        });
    }
    std::int64_t parent_id_unlocked(int task_id, std::int64_t id, bool local_tree) override {
        auto* registry = folder_tree_registry::instance();
        return registry->read_reentrant([&] { return registry->parent_id_unlocked(task_id, id, local_tree); });
    }
};

namespace {

class lock_registry_states : public local_lock_states {
public:
    // The cast carries the bare number across, so both sets of states must keep the same
    // numbering. A state added to or moved in one of them has to change in the other as well, or
    // callers read a different state without any error.
    local_lock_state lock_state(const std::string& path) override {
        return static_cast<local_lock_state>(lock_manager::instance()->lock_state(path));
    }
};

class event_manager_queues : public task_event_queues {
public:
    void dropHeldRemoteEvents(int task_id) override { EventManager::instance()->dropHeldRemoteEvents(task_id); }
    void dropHeldLocalEvents(int task_id) override { EventManager::instance()->dropHeldLocalEvents(task_id); }
    bool raiseSyncChangesEvent(int task_id) override { return EventManager::raiseSyncChangesEvent(task_id); }
};

class event_manager_intake : public sync_event_queue {
public:
    // The request is copied field by field: a field added to remote_event_request reaches the
    // queue only once it is copied here too.
    bool addRemoteEvent(const remote_event_request& request, bool check) override {
        RemoteEventEntity event;
        event.eventId = static_cast<std::int64_t>(request.event_id);
        event.targetId = static_cast<std::int64_t>(request.target_id);
        event.parentId = static_cast<std::int64_t>(request.parent_id);
        event.setType(request.type);
        event.option = request.option;
        event.taskId = request.task_id;
        return EventManager::instance()->addRemoteEvent(event, check);
    }
    // Whether the element is a file is read from the disk now, not when the caller saw it. The
    // answer true means that the event was handed over; addLocalEvent reports nothing that is
    // passed on.
    bool addLocalCreatedEvent(const std::string& path, int task_id) override {
        LocalEventEntity event;
        event.setTaskId(task_id);
        event.setPath(path);
        event.setType(LocalElementCreated);
        event.isFile = genericfilesystem::is_regular_file_utf8(path);
        EventManager::instance()->addLocalEvent(event);
        return true;
    }
};

// What the error manager checks and trims. A look-up is refused only when the registry cannot
// serve the task at all (no entry, or no tree); an element it does not hold is an answer.
class registry_for_errors : public sync_tree_registry {
public:
    // The id is left unnamed because it plays no part: an id the tree does not hold still gives
    // true, as long as the task has both its trees.
    bool file_path_by_id(int task_id, std::uint64_t) override { return serves(task_id); }
    bool folder_path_by_id(int task_id, std::uint64_t) override { return serves(task_id); }
    bool remove_file(int task_id, std::uint64_t file_id) override {
        return folder_tree_registry::instance()->remove_file(task_id, static_cast<std::int64_t>(file_id));
    }
    // Passes leave_disk, as registry_for_transfers does, so a removal asked for by either layer
    // runs in the same mode.
    bool remove_by_path(int task_id, const std::string& local_path) override {
        return folder_tree_registry::instance()->remove_by_path(task_id, local_path, leave_disk);
    }
    // The caller learns only yes or no: each status other than Ok becomes false.
    bool forget_remote_element(int task_id, const std::string& local_path) override {
        return folder_tree_registry::instance()->forget_remote_element(task_id, local_path).status == Ok;
    }

private:
    // The entry may be null for an unknown task, and both roots are required: a task with a local
    // tree but no remote one is not served. Only the flag leaves the callback, so no pointer to
    // the entry is kept after with_entry returns.
    static bool serves(int task_id) {
        bool trees = false;
        folder_tree_registry::instance()->with_entry(task_id, [&](folder_manager* entry) {
            trees = entry && entry->local_root && entry->remote_root;
        });
        return trees;
    }
};

// The trees as the transfers' conflict checks read them.
class registry_for_transfers : public task_trees {
public:
    tree_path_info conflict_path_info(int task_id, const std::string& local_path, bool remote) override {
        const tree_result found = folder_tree_registry::instance()->conflict_path_info(task_id, local_path, remote);
        return {found.status, found.text};
    }
    std::vector<std::string> files_like(int task_id, const std::string& md5) override {
        const auto found = folder_tree_registry::instance()->files_like(task_id, md5);
        return {found.begin(), found.end()};
    }
    // Translates the caller's tree constant into the registry's index. Only tree_remote selects
    // the remote tree; any other value falls back to the local one.
    std::int64_t id_by_path(int task_id, const std::string& local_path, bool accept_files, bool accept_folders,
                            int tree) override {
        return folder_tree_registry::instance()->id_by_path(task_id, local_path, accept_files, accept_folders,
                                                            tree == tree_remote ? remote_tree_index : local_tree_index);
    }
    std::string root_path(int task_id) override { return folder_tree_registry::instance()->root_path(task_id); }
    std::int64_t root_id(int task_id, bool remote) override {
        return folder_tree_registry::instance()->root_id(task_id, remote);
    }
    // This interface has no result, so a caller that must know whether something was removed needs
    // the error manager's seam instead.
    void remove_by_path(int task_id, const std::string& local_path) override {
        folder_tree_registry::instance()->remove_by_path(task_id, local_path, leave_disk);
    }
};

class event_manager_own_changes : public own_changes {
public:
    void add_ignored_local_change(int task_id, int kind, const std::string& path,
                                  const std::optional<written_content>& written) override {
        EventManager::instance()->addIgnoredLocalChange(change(task_id, kind, path), written);
    }
    void remove_ignored_local_change(int task_id, int kind, const std::string& path) override {
        EventManager::instance()->removeIgnoredLocalChange(change(task_id, kind, path));
    }

private:
    // Adding and removing both build their event here, so the same task, kind and path give
    // identical fields both times. Setting a field in only one of the two could keep a removal
    // from matching what was added.
    static LocalEventEntity change(int task_id, int kind, const std::string& path) {
        LocalEventEntity event;
        event.setTaskId(task_id);
        event.setPath(path);
        event.setType(kind);
        return event;
    }
};

class event_manager_unsent_changes : public unsent_local_changes {
public:
    // Uses existing() and accepts null: with no event manager there is no queue in which content
    // could wait, so the answer is false.
    bool content_waiting(int task_id, const std::string& path) override {
        EventManager* manager = EventManager::existing();
        return manager && manager->localContentWaiting(task_id, path);
    }
};

class event_manager_remote_intake : public remote_event_intake {
public:
    bool add_remote_event(const RemoteEventEntity& event, bool check) override {
        return EventManager::instance()->addRemoteEvent(event, check);
    }
    // The count is raised first, so by the time another thread can take the event from the queue
    // it has already been counted.
    bool push_front_remote_event(const RemoteEventEntity& event) override {
        EventManager* manager = EventManager::instance();
        manager->addUncountedEvents(1);
        manager->pushFrontRemoteEvent(event);
        return true;
    }
};

class task_removal : public sync_task_removal {
public:
    void remove_sync_task(int task_id, const std::string& local_folder) override {
        applicationinitialisation::instance()->remove_sync_task(task_id, local_folder);
    }
};

class lock_registry_holds : public lock_holds {
public:
    bool release_or_reacquire(const std::string& path, bool release) override {
        return lock_manager::instance()->release_or_reacquire(path, release);
    }
};

// The files LAN sharing may serve: those of the sync tasks' local trees. The datagrams carry
// only the low 32 bits of a platform id.
class registry_shared_files : public lan_shared_files {
public:
    // Zero is refused before the look-up, and path and size then stay untouched. With only the low
    // 32 bits at hand, the platform id 4294967296 arrives as 0, and the ids 5 and 4294967301 both
    // arrive as 5.
    bool local_file_by_id(std::uint32_t file_id, std::string& path, std::uint64_t& size) override {
        return file_id != 0 && folder_tree_registry::instance()->local_file_by_id_bits(file_id, path, size);
    }
};

}  // namespace

// The seams share ownership of the adapters. None of these has a constructor or a field of its own
// here, so the order of the installs among themselves does not matter.
void install_engine_seams() {
    seam<task_trees>::install(std::make_shared<registry_for_transfers>());
    seam<own_changes>::install(std::make_shared<event_manager_own_changes>());
    seam<unsent_local_changes>::install(std::make_shared<event_manager_unsent_changes>());
    seam<remote_event_intake>::install(std::make_shared<event_manager_remote_intake>());
    seam<lock_holds>::install(std::make_shared<lock_registry_holds>());
    seam<task_tree_lookup>::install(std::make_shared<registry_tree_lookup>());
    seam<local_lock_states>::install(std::make_shared<lock_registry_states>());
    seam<task_event_queues>::install(std::make_shared<event_manager_queues>());
    seam<sync_event_queue>::install(std::make_shared<event_manager_intake>());
    seam<sync_tree_registry>::install(std::make_shared<registry_for_errors>());
    seam<lan_shared_files>::install(std::make_shared<registry_shared_files>());
    seam<sync_task_removal>::install(std::make_shared<task_removal>());
    install_startup_seams();
}
