#pragma once

// Shared pieces of the engine tests: fresh engine singletons and databases for every test,
// trees built in memory and written to the real cache file, a recorder of the overlay states
// the engine shows, and look-ups in folderscache.db through a connection of the test's own.

#include "core/digests.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/db_test_support.h"
#include "database/tree_builders.h"
#include "engine/event_queue.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/lock_manager.h"
#include "engine/mass_deletion_hold.h"
#include "engine/mass_deletion_question.h"
#include "engine/path_state_store.h"
#include "engine/raw_event_queue.h"
#include "engine/suspended_tasks.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "transfers/settled_content.h"

#include <gtest/gtest.h>

#include <QDir>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace enginetest {

using dbtest::add;
using dbtest::file_node;
using dbtest::folder_node;

inline void reset_engine() {
    EventManager::destroy_instance();
    mass_deletion_hold::instance().forget_all();
    suspended_tasks::instance().forget_all();
    folder_tree_registry::destroy_instance();
    lock_manager::destroy_instance();
    event_queue::destroy_instance();
    raw_event_queue::destroy_instance();
    databasemanager::destroy_instance();
}

// The files a test has just written are read for sending without waiting for them to stand still
// for the whole settle time; the tests of that wait ask for it again. The fixtures that shorten it
// put it back when their test ends.
inline void shorten_settle_time() { settled_content::set_settle_time(std::chrono::milliseconds(100)); }
inline void restore_settle_time() { settled_content::set_settle_time(settled_content::default_settle_time); }

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load();
        reset_engine();
    }
    void TearDown() override { reset_engine(); }
};

// The user as the mass-deletion question meets them: every question is recorded and answered
// at once with the given answer, or kept for answer() when there is none.
class deletion_question_double : public mass_deletion_question {
public:
    explicit deletion_question_double(std::optional<bool> answer) : answer_(answer) {}
    bool ask(const std::string& folder, std::uint64_t count, std::function<void(bool)> answered) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_.push_back({folder, count});
            if (!answer_) {
                pending_ = std::move(answered);
                return true;
            }
        }
        answered(*answer_);
        return true;
    }
    // Gives the answer to the question that waits.
    void answer(bool delete_them) {
        std::function<void(bool)> pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending.swap(pending_);
        }
        ASSERT_TRUE(pending) << "no question waits";
        pending(delete_them);
    }
    struct question {
        std::string folder;
        std::uint64_t count;
    };
    std::vector<question> asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::optional<bool> answer_;
    std::function<void(bool)> pending_;
    std::vector<question> asked_;
};

inline std::shared_ptr<deletion_question_double> install_deletion_question(std::optional<bool> answer) {
    auto question = std::make_shared<deletion_question_double>(answer);
    seam<mass_deletion_question>::install(question);
    return question;
}

// Every state the engine shows, in order, as "task|path|state" or "task|path|lock:N".
class state_recorder : public path_state_store {
public:
    void set_path_state(int task_id, const std::string& path, int state, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::to_string(task_id) + "|" + path + "|" + std::to_string(state));
    }
    void remove_path(int task_id, const std::string& path, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::to_string(task_id) + "|" + path + "|removed");
    }
    void set_path_lockstate(int task_id, const std::string& path, int lock_state, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::to_string(task_id) + "|" + path + "|lock:" + std::to_string(lock_state));
    }
    void move_path(int task_id, const std::string& old_path, const std::string& new_path, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::to_string(task_id) + "|" + old_path + "|moved:" + new_path);
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

private:
    std::mutex mutex;
    std::vector<std::string> calls;
};

inline std::shared_ptr<state_recorder> install_state_recorder() {
    auto recorder = std::make_shared<state_recorder>();
    seam<path_state_store>::install(recorder);
    return recorder;
}

// Rows of folderscache.db.
inline std::vector<std::vector<std::string>> cache_rows(const std::string& sql) {
    dbtest::connection db(databasemanager::instance()->folderscache_path());
    return dbtest::rows(db, sql);
}
inline std::string cache_value(const std::string& sql) {
    dbtest::connection db(databasemanager::instance()->folderscache_path());
    return dbtest::value(db, sql);
}

inline folder_tree_registry& registry() { return *folder_tree_registry::instance(); }

// The paths of the client's own changes of that type that the event manager waits to swallow.
inline std::vector<std::string> own_changes(int type) {
    std::vector<std::string> paths;
    for (const LocalEventEntity& e : EventManager::instance()->ignoredLocalChangesCopy())
        if (e.type == type) paths.push_back(e.path);
    return paths;
}

// Writes both trees to the caches and hands them to the registry.
inline void install_task(int task_id, const std::string& root, FolderInfo* local, FolderInfo* remote) {
    if (local) {
        EXPECT_TRUE(databasemanager::instance()->addFolder(local, task_id, true, true, false));
    }
    if (remote) {
        EXPECT_TRUE(databasemanager::instance()->addFolder(remote, task_id, false, true, false));
    }
    folder_tree_registry::instance()->add(task_id, root, std::unique_ptr<FolderInfo>(local),
                                          std::unique_ptr<FolderInfo>(remote));
}

// Whether an entry of that name sits in the sandbox's freedesktop trash.
inline bool in_trash(const std::string& name) {
    const QDir files(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files");
    return !files.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                .filter(QString::fromStdString(name))
                .isEmpty();
}

inline std::string md5_text(const std::string& content) { return md5_hex(content.data(), content.size()); }

}  // namespace enginetest
