#pragma once

// Doubles of the engine's seams that the block transfers call: the own-change list, the
// folder trees, the lock holds and the remote event queue. Each records what it was asked and
// answers from what the test scripted; install() puts them in their seams (the test main
// removes them after each test).

#include "api/lock_holds.h"
#include "api/model/remoteevententity.h"
#include "api/own_changes.h"
#include "api/remote_event_intake.h"
#include "api/task_trees.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace api_test {

class recording_own_changes : public own_changes {
public:
    struct record {
        int task_id;
        int kind;
        std::string path;
        bool operator==(const record& o) const { return task_id == o.task_id && kind == o.kind && path == o.path; }
    };
    void add_ignored_local_change(int task_id, int kind, const std::string& path,
                                  const std::optional<written_content>& written) override;
    void remove_ignored_local_change(int task_id, int kind, const std::string& path) override;

    // What is listed now, in the order it was added.
    std::vector<record> listed();
    // The content the latest announcement of the path said was written; none when it said nothing.
    std::optional<written_content> written_to(const std::string& path);
    int additions();
    int removals();
    // Forgets what is listed.
    void clear();

private:
    std::mutex mutex_;
    std::vector<record> listed_;
    std::map<std::string, std::optional<written_content>> written_;
    int additions_ = 0;
    int removals_ = 0;
};

// One task: its root, the files its local and remote trees know (path -> MD5), and the remote
// ids of local folders. `failing` makes every look-up throw as a broken registry does.
class scripted_task_trees : public task_trees {
public:
    int task_id = 1;
    std::string root;
    std::int64_t remote_root_id = 0;
    std::map<std::string, std::string> local_files;
    std::map<std::string, std::string> remote_files;
    std::map<std::string, std::int64_t> folder_ids;
    bool failing = false;
    // Called at the start of every look-up (for instance to cancel the transfer meanwhile).
    std::function<void()> on_lookup;

    tree_path_info conflict_path_info(int task_id, const std::string& local_path, bool remote) override;
    std::vector<std::string> files_like(int task_id, const std::string& md5) override;
    std::int64_t id_by_path(int task_id, const std::string& local_path, bool accept_files, bool accept_folders,
                            int tree) override;
    std::string root_path(int task_id) override;
    std::int64_t root_id(int task_id, bool remote) override;
    void remove_by_path(int task_id, const std::string& local_path) override;

    std::vector<std::string> removed;

private:
    void look_up(int task);
};

class recording_lock_holds : public lock_holds {
public:
    bool release_or_reacquire(const std::string& path, bool release) override;
    // "release <path>" / "reacquire <path>", in order.
    std::vector<std::string> calls;
};

class recording_event_intake : public remote_event_intake {
public:
    bool add_remote_event(const RemoteEventEntity& event, bool check) override;
    bool push_front_remote_event(const RemoteEventEntity& event) override;
    std::vector<RemoteEventEntity> added;
    std::vector<bool> checks;
    std::vector<RemoteEventEntity> pushed_front;
};

struct transfer_doubles {
    std::shared_ptr<recording_own_changes> changes = std::make_shared<recording_own_changes>();
    std::shared_ptr<scripted_task_trees> trees = std::make_shared<scripted_task_trees>();
    std::shared_ptr<recording_lock_holds> holds = std::make_shared<recording_lock_holds>();
    std::shared_ptr<recording_event_intake> events = std::make_shared<recording_event_intake>();
    void install();
};

}  // namespace api_test
