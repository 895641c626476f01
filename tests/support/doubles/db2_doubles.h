#pragma once

// Doubles of the database layer's seams: the engine's event queues (task_event_queues), the
// registration of the file-manager helpers (shell_helpers) and the platform's folder paths
// (remote_folder_paths). Each records its calls and answers from what the test scripted.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace db2_doubles {

// Event manager: calls in order, as "dropRemote:<task>", "dropLocal:<task>", "raise:<task>".
std::vector<std::string> event_manager_calls();

// Explorer helpers: calls in order, "register" or "unregister".
std::vector<std::string> helper_calls();
// Runs during the next registration or unregistration (to test what the callee may do).
void on_helper_call(void (*action)());

// REST client: the platform path answered for a folder ("" by default), and the code
// get_object_path answers (0 by default).
void set_folder_path(std::int64_t folder_id, const std::string& path);
void set_object_path_code(int code);
struct object_path_request {
    std::int64_t root_id;
    std::int64_t object_id;
    bool is_file;
};
std::vector<object_path_request> object_path_requests();
std::vector<std::int64_t> folder_path_requests();

// Forgets what was scripted and installs the three doubles in their seams (the test main
// removes them after the test).
void install();

}  // namespace db2_doubles
