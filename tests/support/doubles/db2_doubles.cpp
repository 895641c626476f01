/*
 * Scripts the answers of three database-layer seams and lets a test read back the calls that came
 * through them. The scripting functions, the recorded calls and the double classes meet in one
 * process-wide state behind a single mutex, so the doubles hold no data of their own and may be
 * called from several threads. A test calls install() before it scripts anything, because
 * install() wipes that state before it puts new doubles in the seams.
 */
#include "support/doubles/db2_doubles.h"

#include "core/seam.h"
#include "database/remote_folder_paths.h"
#include "database/shell_helpers.h"
#include "database/task_event_queues.h"

#include <map>
#include <mutex>

namespace {

struct state {
    std::mutex mutex;
    std::vector<std::string> event_calls;
    std::vector<std::string> helper_calls;
    // Runs once: helper_call takes it out before running it. Null means there is nothing to run.
    void (*helper_action)() = nullptr;
    std::map<std::int64_t, std::string> folder_paths;
    int object_path_code = 0;
    std::vector<db2_doubles::object_path_request> object_requests;
    std::vector<std::int64_t> folder_requests;
};

// Built on first use, which C++ makes thread-safe, so static initialisation order does not matter.
state& doubles() {
    static state s;
    return s;
}

void record_event(const std::string& call) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().event_calls.push_back(call);
}

// Records the call and takes the scripted action under the lock, but runs the action after
// releasing it. The action may therefore call helper_calls() or on_helper_call(); with the
// non-recursive mutex still held, that would deadlock. Because the action is cleared first, one
// that triggers another registration does not run itself again.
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

}  // namespace db2_doubles

// --- The doubles themselves. --------------------------------------------------------------

namespace {

class queues_double : public task_event_queues {
public:
    void dropHeldRemoteEvents(int task_id) override { record_event("dropRemote:" + std::to_string(task_id)); }
    void dropHeldLocalEvents(int task_id) override { record_event("dropLocal:" + std::to_string(task_id)); }
    bool raiseSyncChangesEvent(int task_id) override {
        record_event("raise:" + std::to_string(task_id));
        return true;
    }
};

class helpers_double : public shell_helpers {
public:
    bool register_helpers() override { return helper_call("register"); }
    bool unregister_helpers() override { return helper_call("unregister"); }
};

class paths_double : public remote_folder_paths {
public:
    std::string folder_path(std::int64_t folder_id) override {
        std::lock_guard<std::mutex> lock(doubles().mutex);
        // Recorded before the lookup, so folder_path_requests() also shows ids that have no
        // scripted path.
        doubles().folder_requests.push_back(folder_id);
        const auto it = doubles().folder_paths.find(folder_id);
        return it == doubles().folder_paths.end() ? std::string() : it->second;
    }

    // The ids and is_file are recorded but do not affect the answer: API_OK comes with "/path",
    // another scripted code with an empty path.
    std::pair<std::string, ApiResponse> object_path(std::int64_t root_id, std::int64_t object_id,
                                                    bool is_file) override {
        std::lock_guard<std::mutex> lock(doubles().mutex);
        doubles().object_requests.push_back({root_id, object_id, is_file});
        const auto code = static_cast<ApiResponse>(doubles().object_path_code);
        return {code == API_OK ? std::string("/path") : std::string(), code};
    }
};

}  // namespace

namespace db2_doubles {

void install() {
    {
        // The inner block releases the mutex before the seams are touched. Doubles from an earlier
        // install() share this state, so a call reaching them between the two steps would be
        // recorded for the new test.
        std::lock_guard<std::mutex> lock(doubles().mutex);
        doubles().event_calls.clear();
        doubles().helper_calls.clear();
        doubles().helper_action = nullptr;
        doubles().folder_paths.clear();
        doubles().object_path_code = 0;
        doubles().object_requests.clear();
        doubles().folder_requests.clear();
    }
    seam<task_event_queues>::install(std::make_shared<queues_double>());
    seam<shell_helpers>::install(std::make_shared<helpers_double>());
    seam<remote_folder_paths>::install(std::make_shared<paths_double>());
}

}  // namespace db2_doubles
