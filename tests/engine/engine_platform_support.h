#pragma once

// Engine tests that talk to the platform: a fresh emulator with a client signed in as alice,
// fresh engine singletons and databases, and one sync task whose top folder "top" exists both
// on the emulator and in a temporary folder.

#include "api/support/call_support.h"
#include "engine_test_support.h"

#include <QDir>

namespace enginetest {

class PlatformEngineTest : public api_test::CallTest {
protected:
    void SetUp() override {
        translations::instance()->load();
        reset_engine();
        shorten_settle_time();
        api_test::CallTest::SetUp();
        top = make_folder(root, "top");
        task_root = kestro_test::make_temp_dir("sync") + "/top";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(task_root)));
        api_test::clear_requests(*emulator);
    }
    void TearDown() override {
        reset_engine();
        restore_settle_time();
    }

    // The task's trees as a test builds them: both tops carry the platform's id.
    FolderInfo* new_local_tree() { return folder_node(top, "top", 7); }
    FolderInfo* new_remote_tree() { return folder_node(top, "top", 7); }
    void install(FolderInfo* local, FolderInfo* remote) { install_task(1, task_root, local, remote); }

    // The requests of that method whose target starts with the prefix, oldest first.
    std::vector<api_test::logged_request> requests_to(const std::string& method, const std::string& prefix) {
        std::vector<api_test::logged_request> found;
        for (const auto& request : api_test::requests(*emulator))
            if (request.method == method && request.target.rfind(prefix, 0) == 0) found.push_back(request);
        return found;
    }

    std::int64_t top = 0;
    std::string task_root;
};

}  // namespace enginetest
