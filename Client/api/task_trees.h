#pragma once

// Seam: the engine's per-task folder trees (its folder-tree registry) as the transfers' conflict
// checks read them: what the last synchronisation knew at a local path, the local files with a
// given content, a task's roots. Filled by the engine. While it is missing the checks cannot
// tell a known file from a new one, so they refuse (the registry counts as failed); the twin
// search finds nothing.
//
// The registry may throw tessalyexception; the callers handle it as the registry failing.

#include <cstdint>
#include <string>
#include <vector>

// What a tree holds at a path: status 0 a file (md5: its MD5 as the tree knew it), 2 a folder,
// 1 nothing, or a task the registry does not hold.
struct tree_path_info {
    int status = 1;
    std::string md5;
};

enum tree_choice : int { tree_local = 0, tree_remote = 1 };

class task_trees {
public:
    virtual ~task_trees() = default;
    virtual tree_path_info conflict_path_info(int task_id, const std::string& local_path, bool remote) = 0;
    // Absolute local paths of the local tree's files with that MD5; empty for an unknown task.
    virtual std::vector<std::string> files_like(int task_id, const std::string& md5) = 0;
    // The remote id of the node at the local path in the chosen tree; 0 when unknown.
    virtual std::int64_t id_by_path(int task_id, const std::string& local_path, bool accept_files,
                                    bool accept_folders, int tree) = 0;
    // Empty / 0 when unknown.
    virtual std::string root_path(int task_id) = 0;
    virtual std::int64_t root_id(int task_id, bool remote) = 0;
    // Drops the node at the local path from the task's local tree and its cache row (the disk is
    // left alone).
    virtual void remove_by_path(int task_id, const std::string& local_path) = 0;
};
