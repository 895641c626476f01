/*
 * Answers two file-system seams from tables that a test fills: folder rights by remote id, task
 * roots, and remote folders by task and local path. The scripting functions and both double
 * classes share one process-wide state behind a mutex, so what a test sets after install() shows
 * in the next answer. install() empties the tables first, so it has to come before the scripting.
 */
#include "support/doubles/fs_doubles.h"

#include "api/model/apiresponse.h"
#include "core/seam.h"
#include "filesystem/platform_folder_rights.h"
#include "filesystem/task_tree_lookup.h"

#include <algorithm>

#include <map>
#include <mutex>

namespace {

struct remote_folder {
    std::int64_t id;
    std::int64_t parent_id;
};

struct state {
    std::mutex mutex;
    std::optional<bool> rights_enforced;
    // The pair is can_write, then can_delete; folder_fields relies on that order.
    std::map<std::int64_t, std::pair<bool, bool>> rights;
    std::vector<fs_doubles::folder_fields_request> requests;
    std::vector<std::pair<int, std::string>> roots;  // in the order the test set them
    // Keyed by task and the exact path text. Nothing is normalised, so "/a" and "/a/" are
    // different folders.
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
    doubles().rights_enforced = rights;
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
    auto& roots = doubles().roots;
    // A new root for a known task replaces the old one in place, keeping its position. Setting
    // tasks 7, 3 and then 7 again still makes task_ids() return 7, 3.
    const auto it = std::find_if(roots.begin(), roots.end(), [&](const auto& r) { return r.first == task_id; });
    if (it != roots.end())
        it->second = root;
    else
        roots.emplace_back(task_id, root);
}

void add_remote_folder(int task_id, const std::string& local_path, std::int64_t id,
                       std::int64_t parent_id) {
    std::lock_guard<std::mutex> lock(doubles().mutex);
    doubles().folders[{task_id, local_path}] = {id, parent_id};
}

}  // namespace fs_doubles

// --- The doubles themselves. --------------------------------------------------------------

namespace {

class rights_double : public platform_folder_rights {
public:
    std::optional<bool> rights_enforced() override {
        std::lock_guard<std::mutex> lock(doubles().mutex);
        return doubles().rights_enforced;
    }

    // Answers the requested fields it knows and leaves others unset. With rights {true, false} and
    // fields {"can_delete"}, the answer holds can_delete = false and return_value = API_OK, but no
    // can_write. A folder without scripted rights gets return_value alone, and its request is
    // recorded as well.
    genericcontainer<std::string> folder_fields(std::int64_t folder_id, int depth,
                                                const std::vector<std::string>& fields) override {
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
};

class tree_double : public task_tree_lookup {
public:
    std::vector<int> task_ids() override {
        std::lock_guard<std::mutex> lock(doubles().mutex);
        std::vector<int> ids;
        for (const auto& root : doubles().roots) ids.push_back(root.first);
        return ids;
    }

    // Forwards without locking, because root_path_unlocked takes the mutex here despite its name.
    // Locking in both would deadlock, as std::mutex is not recursive.
    std::string root_path(int task_id) override { return root_path_unlocked(task_id); }

    std::string root_path_unlocked(int task_id) override {
        std::lock_guard<std::mutex> lock(doubles().mutex);
        for (const auto& root : doubles().roots) {
            if (root.first == task_id) return root.second;
        }
        // An unknown task gets an empty path.
        return std::string();
    }

    std::int64_t id_by_path_unlocked(int task_id, const std::string& local_path, bool, bool accept_folder,
                                     int tree) override {
        std::lock_guard<std::mutex> lock(doubles().mutex);
        // Scripted folders are found just when folders are accepted and tree is 1; otherwise the
        // answer is 0, the same as for an unknown path.
        if (!accept_folder || tree != 1) return 0;
        const auto it = doubles().folders.find({task_id, local_path});
        return it == doubles().folders.end() ? 0 : it->second.id;
    }

    // The map is keyed by path, so finding an id takes a walk over the entries. If a task has the
    // same id under two paths, the path that sorts first decides. The local tree has no scripted
    // parents and answers 0.
    std::int64_t parent_id_unlocked(int task_id, std::int64_t id, bool local_tree) override {
        std::lock_guard<std::mutex> lock(doubles().mutex);
        if (local_tree) return 0;
        for (const auto& folder : doubles().folders) {
            if (folder.first.first == task_id && folder.second.id == id) return folder.second.parent_id;
        }
        return 0;
    }
};

}  // namespace

namespace fs_doubles {

void install() {
    {
        // Locked in a block of its own, so the mutex is free again when the seams are changed.
        std::lock_guard<std::mutex> lock(doubles().mutex);
        doubles().rights_enforced.reset();
        doubles().rights.clear();
        doubles().requests.clear();
        doubles().roots.clear();
        doubles().folders.clear();
    }
    seam<platform_folder_rights>::install(std::make_shared<rights_double>());
    seam<task_tree_lookup>::install(std::make_shared<tree_double>());
}

}  // namespace fs_doubles
