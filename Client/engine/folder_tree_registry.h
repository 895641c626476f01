#pragma once

// The per-task local and remote folder trees of the sync engine, as far as the rights repair
// uses them. Declarations only: the registry is built with the sync engine.

#include <cstdint>
#include <string>

class folder_tree_registry {
public:
    static folder_tree_registry* instance();

    // The task's local root folder; empty when no entry has that task id. Under the lock.
    std::string root_path(int task_id);

    // The unlocked look-ups: callers may already run inside an operation of the registry that
    // holds its lock (its folder creations reach the file operations, then the rights repair).
    std::string root_path_unlocked(int task_id);
    // Id of the node at the local path in tree 0 (local) or 1 (remote); 0 when missing.
    std::int64_t id_by_path_unlocked(int task_id, const std::string& local_path, bool accept_file,
                                     bool accept_folder, int tree);
    // Id of the node's parent in the local (true) or remote (false) tree; 0 for the root or an
    // unknown id.
    std::int64_t parent_id_unlocked(int task_id, std::int64_t id, bool local_tree);
};
