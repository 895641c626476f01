// The older settings window's save with added sync tasks, against the emulator through the
// connected platform client: a cancelled direction question abandons the whole save, and a save
// the task check refuses leaves the task manager and the configuration as they were.

#include "legacy_test_texts.h"

#include "engine/startup_support.h"

#include "core/seam.h"
#include "database/configurationmanager.h"
#include "database/taskmanager.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/settings/tessalysettingswindow.h"

#include <QDir>
#include <QTest>

#include <fstream>

namespace {

class LegacyWindowTasksTest : public enginetest::StartupTest {
protected:
    // A local folder holding one file.
    std::string full_local(const std::string& name) {
        const std::string path = kestro_test::make_temp_dir(name);
        std::ofstream(path + "/local.txt") << "local";
        return path;
    }
    TaskListEntry entry(const std::string& local, std::int64_t remote) {
        TaskListEntry e;
        e.local_folder = local;
        e.remote_folder_id = remote;
        e.remote_folder_name = "remote";
        return e;
    }
    static bool listed(const std::string& local) {
        for (TaskInfo* task : TaskManager::instance()->getTasks())
            if (task->local_path == local) return true;
        return false;
    }
    static std::size_t configured_tasks() {
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        return config.tasks.size();
    }
};

TEST_P(LegacyWindowTasksTest, ACancelledDirectionAbandonsTheWholeSave) {
    const std::int64_t full_remote = make_folder(root, "full");
    ASSERT_TRUE(upload_from_elsewhere("a.txt", "content", full_remote));
    const std::string first = full_local("first");
    const std::string second = full_local("second");
    TessalySettingsWindow window(nullptr);
    window.setTaskChangesSource([&] {
        TaskChanges changes;
        changes.added = {entry(first, full_remote), entry(second, top)};
        return changes;
    });
    std::vector<std::string> asked;
    window.setDirectionQuestion([&asked](const std::string& path) {
        asked.push_back(path);
        return 0;  // closed
    });
    const std::size_t before = configured_tasks();
    emit window.saveButton()->clicked();
    EXPECT_EQ(asked, std::vector<std::string>{first});
    EXPECT_FALSE(window.saveRunning());
    EXPECT_FALSE(listed(first));
    EXPECT_FALSE(listed(second));
    EXPECT_EQ(configured_tasks(), before);
}

TEST_P(LegacyWindowTasksTest, ARefusedTaskCheckLeavesTasksAsTheyWere) {
    const std::string local = full_local("kept");
    TessalySettingsWindow window(nullptr);
    window.setTaskChangesSource([&] {
        TaskChanges changes;
        // The second one has no local folder: the check refuses the save, the first one included.
        changes.added = {entry(local, top), entry("", top)};
        return changes;
    });
    int questions = 0;
    window.setDirectionQuestion([&questions](const std::string&) {
        ++questions;
        return 1;
    });
    const std::size_t before = configured_tasks();
    emit window.saveButton()->clicked();
    EXPECT_EQ(questions, 0);  // an empty remote folder needs no question
    ASSERT_TRUE(window.saveRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.saveRunning(); }, 20000));
    EXPECT_FALSE(listed(local));
    EXPECT_EQ(configured_tasks(), before);
}

INSTANTIATE_TEST_SUITE_P(Http, LegacyWindowTasksTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
