#pragma once

// Seam: the sync engine's per-task folder trees (local and remote), as far as the error manager
// checks and trims them. Each call answers false when the registry refused it (the element or
// the task is unknown to it); while the seam is missing every call counts as refused.

#include <cstdint>
#include <string>

class sync_tree_registry {
public:
    virtual ~sync_tree_registry() = default;

    // Look-ups of the local path of a remote element of the task; the path itself is not used.
    virtual bool file_path_by_id(int task_id, std::uint64_t file_id) = 0;
    virtual bool folder_path_by_id(int task_id, std::uint64_t folder_id) = 0;
    // Drops the file node from the task's remote tree.
    virtual bool remove_file(int task_id, std::uint64_t file_id) = 0;
    // Drops the node at that local path from the task's local tree.
    virtual bool remove_by_path(int task_id, const std::string& local_path) = 0;
    // The remote-element removal for that local path, on the trees only (nothing is deleted on
    // the platform).
    virtual bool forget_remote_element(int task_id, const std::string& local_path) = 0;
};
