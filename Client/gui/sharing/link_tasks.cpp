/*
 * Finds a path's task by comparing text against the registered roots in order.
 */
#include "gui/sharing/link_tasks.h"

#include "engine/folder_tree_registry.h"

int link_task_of(const std::string& local_path) {
    folder_tree_registry* registry = folder_tree_registry::instance();
    for (const int task_id : registry->task_ids()) {
        std::string root = registry->root_path(task_id);
        // With a slash appended, an empty root would match every absolute path.
        if (root.empty()) continue;
        if (local_path == root) return task_id;
        // The slash stops root /data/a from claiming /data/ab.
        if (root.back() != '/') root += '/';
        if (local_path.compare(0, root.size(), root) == 0) return task_id;
    }
    return 0;
}
