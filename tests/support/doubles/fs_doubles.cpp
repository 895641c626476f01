#include "support/doubles/fs_doubles.h"

#include "api/apimanager.h"
#include "engine/folder_tree_registry.h"

#include <map>
#include <mutex>

namespace {

struct remote_folder {
    std::int64_t id;
    std::int64_t parent_id;
};

struct state {
    std::mutex mutex;
    std::optional<publicconfig> config;
    std::map<std::int64_t, std::pair<bool, bool>> rights;
    std::vector<fs_doubles::folder_fields_request> requests;
    std::map<int, std::string> roots;
    std::map<std::pair<int, std::string>, remote_folder> folders;
};

state& doubles() {
    static state s;
    return s;
}

}  // namespace

namespace fs_doubles {

void set_public_config(std::optional<bool> rights) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    if (rights) {
        publicconfig config;
        config.rights = *rights;
        doubles().config = config;
    } else {
        doubles().config.reset();
    }
}

void set_remote_rights(std::int64_t folder_id, bool can_write, bool can_delete) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().rights[folder_id] = {can_write, can_delete};
}

std::vector<folder_fields_request> folder_fields_requests() {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    return doubles().requests;
}

void set_task_root(int task_id, const std::string& root) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().roots[task_id] = root;
}

void add_remote_folder(int task_id, const std::string& local_path, std::int64_t id,
                       std::int64_t parent_id) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().folders[{task_id, local_path}] = {id, parent_id};
}

void reset() {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().config.reset();
    doubles().rights.clear();
    doubles().requests.clear();
    doubles().roots.clear();
    doubles().folders.clear();
}

}  // namespace fs_doubles

// --- The doubles themselves. --------------------------------------------------------------

const publicconfig* get_public_config() {
    // A copy that outlives the lock; tests change the configuration between operations only.
    static thread_local publicconfig copy;
    std::lock_guard<std::mutex> lock(doubles().mutex);
    if (!doubles().config) return nullptr;
    copy = *doubles().config;
    return &copy;
}

apimanager* apimanager::instance() {
    static apimanager manager;
    return &manager;
}

void apimanager::get_api(apifunctions&) {}
void apimanager::set_paused(bool) {}
void apimanager::reset(bool) {}

genericcontainer<std::string> apifunctions::get_folder_fields(std::int64_t folder_id, int depth,
                                                              const std::vector<std::string>& fields) {
    genericcontainer<std::string> answer;
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().requests.push_back({folder_id, depth, fields});
    const auto it = doubles().rights.find(folder_id);
    if (it == doubles().rights.end()) {
        answer.set("return_value", static_cast<int>(API_NOT_FOUND));
        return answer;
    }
    for (const auto& field : fields) {
        if (field == "can_write") answer.set(field, it->second.first);
        if (field == "can_delete") answer.set(field, it->second.second);
    }
    answer.set("return_value", static_cast<int>(API_OK));
    return answer;
}

folder_tree_registry* folder_tree_registry::instance() {
    static folder_tree_registry registry;
    return &registry;
}

std::string folder_tree_registry::root_path(int task_id) { return root_path_unlocked(task_id); }

std::string folder_tree_registry::root_path_unlocked(int task_id) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    const auto it = doubles().roots.find(task_id);
    return it == doubles().roots.end() ? std::string() : it->second;
}

std::int64_t folder_tree_registry::id_by_path_unlocked(int task_id, const std::string& local_path,
                                                       bool, bool accept_folder, int tree) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    if (!accept_folder || tree != 1) return 0;
    const auto it = doubles().folders.find({task_id, local_path});
    return it == doubles().folders.end() ? 0 : it->second.id;
}

std::int64_t folder_tree_registry::parent_id_unlocked(int task_id, std::int64_t id, bool local_tree) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    if (local_tree) return 0;
    for (const auto& folder : doubles().folders) {
        if (folder.first.first == task_id && folder.second.id == id) return folder.second.parent_id;
    }
    return 0;
}
