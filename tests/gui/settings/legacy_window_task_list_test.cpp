// The older settings window's folders tab end to end: the saved task listed with its remote
// name from the emulator, removed from the list, a new row filled through the folder dialog and
// the remote folder chooser, then the window's save: config.db, the first-synchronisation
// records and the task manager follow the list, and the tab lists the result again.

#include "legacy_tasks_support.h"
#include "legacy_test_texts.h"

#include "engine/startup_support.h"

#include "core/seam.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/messages/messages_services.h"
#include "gui/settings/folderstabsettings.h"
#include "gui/settings/tasklist.h"
#include "gui/settings/taskwidget.h"
#include "gui/settings/tessalysettingswindow.h"
#include "gui/settings/tessalytabmenu.h"

#include <QApplication>
#include <QTest>

namespace {

using legacy_tasks_test::folder_answer;
using legacy_tasks_test::scripted_chooser;

class LegacyWindowTaskListTest : public enginetest::StartupTest {
protected:
    void SetUp() override {
        enginetest::StartupTest::SetUp();
        install_messages_services();
    }
    static serverconfig current() {
        serverconfig c;
        configurationmanager::instance()->get_config(&c);
        return c;
    }
    static std::vector<std::string> shown(FoldersTabSettings* tab) {
        std::vector<std::string> rows;
        for (TaskWidget* row : tab->taskList()->rows())
            rows.push_back(row->localFolder() + " -> " + row->remoteFolderEdit()->text().toStdString());
        return rows;
    }
};

TEST_P(LegacyWindowTaskListTest, TheSaveWritesWhatTheListShows) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    const std::int64_t other = make_folder(root, "other");
    const std::string new_local = kestro_test::make_temp_dir("new-task");

    TessalySettingsWindow window(nullptr);
    window.getInitialisationDone();
    window.show();
    FoldersTabSettings* tab = window.foldersTab();
    window.tabMenu()->selectTab(window.tabIndex(TessalySettingsWindow::tab::folders), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->loaded(); }, 20000));
    ASSERT_EQ(shown(tab), std::vector<std::string>{task_root + " -> top"});

    // The saved task goes; a new one is filled in.
    emit tab->taskList()->rows().front()->deleteButton()->clicked();
    QCoreApplication::processEvents();
    emit tab->addButton()->clicked();
    TaskWidget* fresh = tab->taskList()->rows().back();
    {
        folder_answer dialog(QString::fromStdString(new_local));
        emit fresh->localFolderButton()->clicked();
    }
    auto chooser = std::make_shared<scripted_chooser>();
    chooser->answers = {remote_folder_choice{other, "/other"}};
    seam<remote_folder_chooser>::install(chooser);
    emit fresh->remoteFolderButton()->clicked();
    ASSERT_EQ(fresh->localFolder(), new_local);
    ASSERT_EQ(fresh->remoteFolderId(), other);

    int questions = 0;
    window.setDirectionQuestion([&questions](const std::string&) {
        ++questions;
        return 0;
    });
    emit window.saveButton()->clicked();
    EXPECT_EQ(questions, 0);  // both sides empty: nothing to ask
    ASSERT_TRUE(window.saveRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.saveRunning(); }, 60000));

    configurationmanager::instance()->reload();
    const serverconfig after = current();
    ASSERT_EQ(after.tasks.size(), 1u);
    const synctask& made = after.tasks[0];
    EXPECT_EQ(made.local_folder, new_local);
    EXPECT_EQ(made.remote_folder_Id, other);
    EXPECT_EQ(TaskManager::instance()->getTask(task_id), nullptr);
    ASSERT_NE(TaskManager::instance()->getTask(made.id), nullptr);
    std::string priority;
    bool synced = false;
    EXPECT_EQ(databasemanager::instance()->getTaskSync(task_id, priority, synced), -1);
    EXPECT_EQ(databasemanager::instance()->getTaskSync(made.id, priority, synced), 1);
    EXPECT_EQ(priority, "none");

    // The tab starts over from the saved configuration and lists the new task.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab->loaded(); }, 20000));
    EXPECT_EQ(shown(tab), std::vector<std::string>{new_local + " -> other"});
    EXPECT_TRUE(tab->removedTasks().empty());
    // The new task's first synchronisation ends before the engine stops.
    EXPECT_TRUE(settle_work(30000));
}

INSTANTIATE_TEST_SUITE_P(Http, LegacyWindowTaskListTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
