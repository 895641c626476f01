// The direction of a task, changed where the user configures the task: the settings dialog's
// Folders page shows it, a new one takes the user's word (the folder is synchronised again in it
// and the client restarts), and the engine started again against the emulator keeps to it: from
// the platform only, nothing made here goes up while the platform's files still come down.

#include "engine/startup_support.h"

#include "app/helper_setup.h"
#include "gui/settings/settingcontroller.h"
#include "gui/settings/settingwidget.h"
#include "platform/launcher.h"
#include "settings_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QStackedWidget>

#include <stdexcept>

namespace enginetest {
namespace {

void flush_deletions() { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

template <class T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    if (!found) throw std::runtime_error(std::string("no widget ") + name);
    return found;
}

class TaskDirectionTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        plat::set_launcher(&launcher);
    }
    void TearDown() override {
        plat::set_launcher(nullptr);
        StartupTest::TearDown();
    }

    // The dialog as the tray menu opens it, its Folders page; `answer` accepts or refuses the
    // question a new direction asks.
    std::vector<QString> choose_direction(SyncMode mode, bool answer) {
        SettingController* dialog = SettingController::open(nullptr, 255, nullptr);
        if (!dialog) throw std::runtime_error("no dialog");
        dialog->show();
        QWidget* page = dialog->settingWidget()->pages()->widget(2);
        auto* directions = child<QComboBox>(page, "syncDirectionCombo");
        EXPECT_TRUE(directions->isEnabled());
        EXPECT_EQ(directions->currentData().toInt(), static_cast<int>(stored_mode()));
        settings_test::message_answer reply(answer);
        const int index = directions->findData(static_cast<int>(mode));
        directions->setCurrentIndex(index);
        emit directions->activated(index);
        std::vector<QString> asked = reply.texts;
        if (!answer) {
            EXPECT_EQ(directions->currentData().toInt(), static_cast<int>(stored_mode()));
        }
        dialog->settingWidget()->window()->close();
        flush_deletions();
        return asked;
    }

    SyncMode stored_mode() {
        configurationmanager::instance()->reload();
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        for (const synctask& task : config.tasks)
            if (task.id == task_id) return task.sync_mode;
        return TwoWays;
    }

    plat::recording_launcher launcher;
};

TEST_P(TaskDirectionTest, AnotherDirectionTakesTheUsersWordAndHoldsAfterTheRestart) {
    add_task(TwoWays);
    ASSERT_NE(remote_file("from-the-platform.txt", "the platform's", top), 0);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    ASSERT_EQ(local_state().count("from-the-platform.txt"), 1u);

    // Refused: nothing changes and nothing restarts.
    std::vector<QString> asked = choose_direction(OneWayFromServer, false);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].contains(QString::fromStdString(task_root))) << asked[0].toStdString();
    EXPECT_EQ(stored_mode(), TwoWays);
    EXPECT_TRUE(launcher.launches().empty());

    // Accepted: stored, the task synchronised again with the platform's side winning, and the
    // client restarted.
    asked = choose_direction(OneWayFromServer, true);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].contains(QString::fromStdString(translations::instance()->tr("TL_GUI_NEW_SYNC_REMOTE"))))
        << asked[0].toStdString();
    EXPECT_EQ(stored_mode(), OneWayFromServer);
    std::string priority;
    bool synced = true;
    ASSERT_EQ(databasemanager::instance()->getTaskSync(task_id, priority, synced), 1);
    EXPECT_FALSE(synced);
    EXPECT_EQ(priority, "remote");
    const auto launches = launcher.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].target, exe_directory() + "reboot.sh");

    // The next start keeps to it: the platform's new file comes down, the one made here does
    // not go up.
    stop_engine();
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    ASSERT_NE(remote_file("later-from-the-platform.txt", "later", top), 0);
    local_file("made-here.txt", "made on this computer");
    EXPECT_TRUE(api_test::pump_while_not([&] { return local_state().count("later-from-the-platform.txt") != 0; },
                                         60000));
    ASSERT_TRUE(settle());
    EXPECT_EQ(remote_state().count("made-here.txt"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Emulator, TaskDirectionTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
