#pragma once

// The sync engine's per-task folder trees, as far as the layers below it look them up: the
// task roots and the remote ids of local folders. Filled by the engine at start-up.
//
// The rights repair asks these from inside a task removal of the configuration holder, with
// the holder's outer lock held (see configurationmanager.h): an implementation may read the
// configuration (get_config) but must never call reload, save, add_task, remove_task,
// remove_all_tasks or set_helper with apply, which would wait for ever on their own thread.

#include <cstdint>
#include <string>
#include <vector>

class task_tree_lookup {
public:
    virtual ~task_tree_lookup() = default;

    // The configured tasks, in configuration order.
    virtual std::vector<int> task_ids() = 0;

    // The task's local root folder; empty when no tree has that task id. Takes the registry's
    // lock.
    virtual std::string root_path(int task_id) = 0;

    // The unlocked look-ups: callers may already run inside an operation of the registry that
    // holds its lock (its folder creations reach the file operations, then the rights repair),
    // so these must not take it again.
    virtual std::string root_path_unlocked(int task_id) = 0;
    // Id of the node at the local path in tree 0 (local) or 1 (remote); 0 when missing.
    virtual std::int64_t id_by_path_unlocked(int task_id, const std::string& local_path,
                                             bool accept_file, bool accept_folder, int tree) = 0;
    // Id of the node's parent in the local (true) or remote (false) tree; 0 for the root or an
    // unknown id.
    virtual std::int64_t parent_id_unlocked(int task_id, std::int64_t id, bool local_tree) = 0;
};
