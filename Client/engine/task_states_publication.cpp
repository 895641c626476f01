#include "engine/task_states_publication.h"

#include "core/seam.h"
#include "engine/folder_tree_registry.h"
#include "engine/task_state_trees.h"
#include "engine/tree_walk.h"

namespace {

// Not evaluated yet: the state is worked out when the file manager asks for it.
constexpr int state_not_evaluated = 0;

// The names of the whole subtree; the node copies of the tree walk hold no children.
std::unique_ptr<FolderInfo> subtree_copy(const FolderInfo& folder) {
    std::unique_ptr<FolderInfo> copy = tree_walk::copy_of(folder);
    for (const FileInfo* file : folder.files)
        if (file) copy->files.push_back(tree_walk::copy_of(*file).release());
    for (const FolderInfo* sub : folder.folders)
        if (sub) copy->folders.push_back(subtree_copy(*sub).release());
    return copy;
}

}  // namespace

void publish_running_task_states() {
    const auto states = seam<task_state_trees>::get();
    if (!states) return;
    folder_tree_registry* registry = folder_tree_registry::instance();
    for (const int task_id : registry->task_ids()) {
        // Copied under the registry's lock, handed over outside it: the state trees' lock is
        // never taken under the registry's.
        std::unique_ptr<FolderInfo> local;
        registry->with_entry(task_id, [&local](folder_manager* entry) {
            if (entry && entry->local_root) local = subtree_copy(*entry->local_root);
        });
        // Each task's entries coming in tell the file managers to draw every item again.
        if (local) states->add_missing_entries(task_id, *local, state_not_evaluated);
    }
}
