#pragma once

// Seam: the per-task trees of overlay states that the shell integration server keeps, as the
// start and the removal of a task set them up and take them down. Filled by that server at
// start-up; while it is missing nothing is shown and the calls are skipped.

#include <string>

class FolderInfo;

class task_state_trees {
public:
    virtual ~task_state_trees() = default;

    // The task's tree becomes an empty root and its stored states are cleared.
    virtual void reset_task(int task_id, const std::string& root_path) = 0;
    // Every folder and file of the tree (rooted at the task's folder) takes the state.
    virtual void set_task_tree(int task_id, const std::string& root_path, const FolderInfo& tree, int state) = 0;
    // Entries of the tree the task's states do not know yet take the state; known ones keep theirs.
    virtual void add_missing_entries(int task_id, const FolderInfo& tree, int state) = 0;
    // Writes the pending states and returns once they are written.
    virtual void flush_and_wait() = 0;
    // The task's tree and stored states go.
    virtual void remove_task(int task_id) = 0;
    // Tells the file manager to show every overlay again.
    virtual void notify_associations_changed() = 0;
};
