#pragma once

// Doubles of the file-system layer's seams: the platform's folder rights
// (platform_folder_rights) and the engine's folder trees (task_tree_lookup). Each answers from
// what the test scripted and records the folder-field requests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs_doubles {

// nullopt: no platform configuration fetched yet.
void set_public_config(std::optional<bool> rights);

// The platform's rights of a remote folder; a folder without them answers 404.
void set_remote_rights(std::int64_t folder_id, bool can_write, bool can_delete);
struct folder_fields_request {
    std::int64_t folder_id;
    int depth;
    std::vector<std::string> fields;
};
std::vector<folder_fields_request> folder_fields_requests();

// The folder tree registry: a task's root, and remote folders by local path.
void set_task_root(int task_id, const std::string& root);
void add_remote_folder(int task_id, const std::string& local_path, std::int64_t id,
                       std::int64_t parent_id);

// Forgets what was scripted and installs both doubles in their seams (the test main removes
// them after the test).
void install();

}  // namespace fs_doubles
