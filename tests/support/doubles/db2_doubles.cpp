#include "support/doubles/db2_doubles.h"

#include "api/apifunctions.h"
#include "app/helpers_registration.h"
#include "engine/eventmanager.h"

#include <map>
#include <mutex>

namespace {

struct state {
    std::mutex mutex;
    std::vector<std::string> event_calls;
    std::vector<std::string> helper_calls;
    void (*helper_action)() = nullptr;
    std::map<std::int64_t, std::string> folder_paths;
    int object_path_code = 0;
    std::vector<db2_doubles::object_path_request> object_requests;
    std::vector<std::int64_t> folder_requests;
};

state& doubles() {
    static state s;
    return s;
}

void record_event(const std::string& call) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().event_calls.push_back(call);
}

bool helper_call(const char* name) {
    void (*action)() = nullptr;
    {
        std::lock_guard<std::mutex> lock(doubles().mutex);
        doubles().helper_calls.push_back(name);
        action = doubles().helper_action;
        doubles().helper_action = nullptr;
    }
    if (action)
        action();
    return true;
}

}  // namespace

namespace db2_doubles {

std::vector<std::string> event_manager_calls() {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    return doubles().event_calls;
}

std::vector<std::string> helper_calls() {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    return doubles().helper_calls;
}

void on_helper_call(void (*action)()) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().helper_action = action;
}

void set_folder_path(std::int64_t folder_id, const std::string& path) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().folder_paths[folder_id] = path;
}

void set_object_path_code(int code) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().object_path_code = code;
}

std::vector<object_path_request> object_path_requests() {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    return doubles().object_requests;
}

std::vector<std::int64_t> folder_path_requests() {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    return doubles().folder_requests;
}

void reset() {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().event_calls.clear();
    doubles().helper_calls.clear();
    doubles().helper_action = nullptr;
    doubles().folder_paths.clear();
    doubles().object_path_code = 0;
    doubles().object_requests.clear();
    doubles().folder_requests.clear();
}

}  // namespace db2_doubles

// --- The doubles themselves. --------------------------------------------------------------

EventManager* EventManager::instance() {
    static EventManager manager;
    return &manager;
}

void EventManager::dropHeldRemoteEvents(int task_id) {
    record_event("dropRemote:" + std::to_string(task_id));
}

void EventManager::dropHeldLocalEvents(int task_id) {
    record_event("dropLocal:" + std::to_string(task_id));
}

bool EventManager::raiseSyncChangesEvent(int task_id) {
    record_event("raise:" + std::to_string(task_id));
    return true;
}

bool register_helpers() { return helper_call("register"); }
bool unregister_helpers() { return helper_call("unregister"); }

std::string apifunctions::get_folder_path(std::int64_t folder_id) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().folder_requests.push_back(folder_id);
    const auto it = doubles().folder_paths.find(folder_id);
    return it == doubles().folder_paths.end() ? std::string() : it->second;
}

std::pair<std::string, ApiResponse> apifunctions::get_object_path(std::int64_t root_id,
                                                                  std::int64_t object_id,
                                                                  bool is_file) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().object_requests.push_back({root_id, object_id, is_file});
    const auto code = static_cast<ApiResponse>(doubles().object_path_code);
    return {code == API_OK ? std::string("/path") : std::string(), code};
}
