#pragma once

// Test doubles of the services the file-system layer calls in subsystems that are not built
// yet: the platform configuration and the REST client's folder fields, and the folder tree
// registry's unlocked look-ups. Each double answers from what the test scripted and records
// the folder-field requests.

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

// Back to nothing scripted.
void reset();

}  // namespace fs_doubles
