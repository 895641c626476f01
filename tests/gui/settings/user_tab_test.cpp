// The user tab against the emulator and the application's databases: which page it shows for
// the connection state, the account shown, and the reset, repair and quit actions with what
// they leave in config.db.

#include "legacy_tasks_support.h"
#include "legacy_test_texts.h"

#include "api/apimanager.h"
#include "api/support/call_support.h"
#include "app/helper_setup.h"
#include "core/seam.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/messages/messages_services.h"
#include "gui/settings/connection_panel_factory.h"
#include "gui/settings/syncdirectiondialog.h"
#include "gui/settings/userinfospanel.h"
#include "gui/settings/usertabsettings.h"
#include "platform/launcher.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <map>

namespace {

using legacy_tasks_test::box_answer;
using legacy_tasks_test::modal_poll;

// Stands for the sign-in form of the setup windows.
class plain_panel_factory : public connection_panel_factory {
public:
    // The parent owns the panel, as usual in Qt, so the caller does not delete it.
    QWidget* create(QWidget* parent) override {
        auto* panel = new QWidget(parent);
        panel->setObjectName(QStringLiteral("ConnectionPanel"));
        return panel;
    }
};

// Signs alice in against the emulator before each test. The configuration, the databases, the task
// manager and the connection are shared by the whole process, so SetUp clears what an earlier test
// may have left there, and TearDown undoes the settings made here.
class UserTabTest : public api_test::CallTest {
protected:
    void SetUp() override {
        // The base class goes first, because the emulator's port and the client's token are read
        // below.
        api_test::CallTest::SetUp();
        // The message boxes are the only windows here: closing one must not end the loop.
        QApplication::setQuitOnLastWindowClosed(false);
        install_messages_services();
        // Restarts are recorded instead of run, so the tests can check what would have been
        // started.
        plat::set_launcher(&launcher);
        set_program_folder(kestro_test::make_temp_dir("program"));
        configurationmanager* holder = configurationmanager::instance();
        // The lock is lifted before the settings are written, as one of the tests below switches
        // it on.
        holder->set_config_locked(false);
        holder->set_login_settings("127.0.0.1", emulator->port(), GetParam(), "", "alice", client.get_token(), "",
                                   true, "", proxyconfig(), false, true);
        holder->save();
        serverconfig configured;
        holder->get_config(&configured);
        // The loop walks the local record, so removing tasks from the manager does not disturb it.
        for (const synctask& task : configured.tasks) holder->remove_task(task.id);
        databasemanager* db = databasemanager::instance();
        for (const tasksync_entry& row : db->getTaskSyncs()) db->deleteTaskSync(row.task_id);
        // An accepted reset stores this property. Left in place, it would spoil the tests that
        // expect "(none)".
        db->deleteProperty("disconnectmode");
        for (TaskInfo* task : TaskManager::instance()->getTasks())
            if (task) TaskManager::instance()->removeTask(task->task_id);
        // The tests start connected. Those about offline states leave the connection themselves.
        ASSERT_EQ(apimanager::instance()->connect_from_config(holder, false), connect_ok);
    }
    void TearDown() override {
        for (TaskInfo* task : TaskManager::instance()->getTasks())
            if (task) TaskManager::instance()->removeTask(task->task_id);
        configurationmanager::instance()->set_config_locked(false);
        set_program_folder("");
        // The launcher is a member of the fixture and dies with it, so the process must stop
        // pointing to it.
        plat::set_launcher(nullptr);
        // Drops the connection together with its offline state, so the next test connects afresh.
        apimanager::destroy_instance();
        QApplication::setQuitOnLastWindowClosed(true);
    }

    // A configured task with its first-synchronisation record, listed by the task manager.
    int add_task(const std::string& name) {
        const std::string local = kestro_test::make_temp_dir(name);
        const int id = configurationmanager::instance()->add_task(local, make_folder(root, name), TwoWays, NoOverride);
        // These checks are EXPECT rather than ASSERT because ASSERT returns without a value, which
        // a function returning an int does not allow.
        EXPECT_NE(id, 0);
        // Every task starts as already synchronised with priority "none". The repair tests compare
        // against this pair to tell an untouched task from a repaired one.
        EXPECT_TRUE(databasemanager::instance()->addTaskSync(id, "none", true));
        auto info = std::make_unique<TaskInfo>();
        info->local_path = local;
        info->task_id = id;
        info->remote_root_id = id;
        info->already_synced = true;
        // The task manager takes ownership of the record, so only the id is handed back to the
        // test.
        EXPECT_NE(TaskManager::instance()->addTask(std::move(info)), nullptr);
        return id;
    }
    // Reads the records afresh, keyed by task id, each as the already-synchronised flag and the
    // priority. In the result, `count` tells whether a record survived, while `at` throws if it is
    // gone.
    static std::map<int, std::pair<bool, std::string>> task_syncs() {
        std::map<int, std::pair<bool, std::string>> rows;
        for (const tasksync_entry& row : databasemanager::instance()->getTaskSyncs())
            rows[row.task_id] = {row.already_synced, row.priority};
        return rows;
    }
    static std::string disconnect_mode() {
        std::string value;
        bool found = false;
        databasemanager::instance()->getProperty("disconnectmode", value, found);
        // Tells a property that was never stored from one stored with an empty value.
        return found ? value : "(none)";
    }
    // Runs the action inside the application's event loop; true when it asked the application
    // to quit within the time given.
    static bool quits(const std::function<void()>& action, int wait_ms = 1500) {
        QTimer fallback;
        fallback.setSingleShot(true);
        // Leaving with 7 tells the timeout from a real quit, which ends the loop with 0. A test
        // that expects false therefore waits the full time.
        QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        fallback.start(wait_ms);
        // Queued rather than called, because a quit requested before the loop runs has no effect
        // in Qt.
        QTimer::singleShot(0, action);
        return QCoreApplication::exec() == 0;
    }

    plat::recording_launcher launcher;
};

TEST_P(UserTabTest, OfflineByChoiceShowsTheSignInFormAndOtherwiseTheAccount) {
    // Installed before the tab is built, so that the tab finds a factory for its sign-in form.
    seam<connection_panel_factory>::install(std::make_shared<plain_panel_factory>());
    UserTabSettings tab(nullptr);
    tab.show();
    ASSERT_NE(tab.connectionPanel(), nullptr);
    EXPECT_EQ(tab.connectionPanel()->geometry(), QRect(0, 0, 280, 325));
    EXPECT_FALSE(tab.connectionPanel()->isVisible());  // nothing before the first refresh
    EXPECT_FALSE(tab.accountPanel()->isVisible());

    tab.refresh();  // connected
    EXPECT_FALSE(tab.connectionPanel()->isVisible());
    ASSERT_TRUE(tab.accountPanel()->isVisible());
    EXPECT_EQ(tab.accountPanel()->infosLabel()->text().toStdString(), "Plateform:\t127.0.0.1\nUsername:\talice");

    // Offline by the user's choice is the one state here that brings up the sign-in form.
    apimanager::instance()->set_disconnect_mode();
    tab.refresh();
    EXPECT_TRUE(tab.connectionPanel()->isVisible());
    EXPECT_FALSE(tab.accountPanel()->isVisible());

    // Without a connection object the client is merely disconnected, not offline by choice, so the
    // account stays on show.
    apimanager::destroy_instance();  // disconnected
    tab.refresh();
    EXPECT_FALSE(tab.connectionPanel()->isVisible());
    EXPECT_TRUE(tab.accountPanel()->isVisible());
}

TEST_P(UserTabTest, WithoutTheSignInFormOfflineShowsAnEmptyPage) {
    UserTabSettings tab(nullptr);
    tab.show();
    EXPECT_EQ(tab.connectionPanel(), nullptr);
    apimanager::instance()->set_disconnect_mode();
    tab.refresh();
    // There is no form to show instead, and the account must still give way, which leaves the page
    // empty.
    EXPECT_FALSE(tab.accountPanel()->isVisible());
}

TEST_P(UserTabTest, TheAccountTextIsPlainAndALongAddressShrinksItsFont) {
    UserInfosPanel panel(nullptr);
    // Until a configuration is given, dashes hold the places of the address and the name.
    EXPECT_EQ(panel.infosLabel()->text().toStdString(), "Plateform:\t-\nUsername:\t-");
    const int start = panel.infosLabel()->font().pointSize();
    serverconfig settings;
    // One address tests two things: its tags must appear as typed, and its length must force a
    // smaller font.
    settings.apiHost = "<b>files</b>.a-very-long-platform-address.example.com";
    settings.username = "alice";
    panel.setInfos(settings);
    EXPECT_EQ(panel.infosLabel()->textFormat(), Qt::PlainText);
    const QLabel* label = panel.infosLabel();
    const QString longer = QStringLiteral("Plateform:\t") + QString::fromStdString(settings.apiHost);
    EXPECT_LT(label->font().pointSize(), start);
    // Measured with the font the label ended up with: the address line must fit the label's width
    // less 40 pixels.
    EXPECT_LT(QFontMetrics(label->font()).horizontalAdvance(longer), label->width() - 40);
    // A short address later does not enlarge the font again.
    const int shrunk = label->font().pointSize();
    settings.apiHost = "a";
    panel.setInfos(settings);
    EXPECT_EQ(label->font().pointSize(), shrunk);
}

TEST_P(UserTabTest, ResetRefusedOrLockedChangesNothing) {
    const int task = add_task("kept");
    UserInfosPanel panel(nullptr);
    {
        // The block ends this answer before the accepting one below is set up.
        box_answer cancel(false);
        EXPECT_FALSE(quits([&] { emit panel.resetButton()->clicked(); }));
        EXPECT_EQ(cancel.texts.size(), 1u);
    }
    EXPECT_EQ(disconnect_mode(), "(none)");
    EXPECT_EQ(task_syncs().count(task), 1u);

    configurationmanager::instance()->set_config_locked(true);
    kestro_test::log_capture log;
    // Set to accept on purpose: if the locked reset did ask, it would go ahead and the checks
    // below would show it. The lock must stop it before any question.
    box_answer accept(true);
    EXPECT_FALSE(quits([&] { emit panel.resetButton()->clicked(); }));
    EXPECT_TRUE(accept.texts.empty());
    EXPECT_TRUE(api_test::has_line(log.text(), "ERROR", "The configuration of the application is locked"));
    EXPECT_EQ(disconnect_mode(), "(none)");
    EXPECT_EQ(task_syncs().count(task), 1u);
}

TEST_P(UserTabTest, ResetAcceptedMarksTheNextStartForSetupAndQuits) {
    // Two tasks, to show that the reset drops the record of each and not just the first.
    const int first = add_task("first");
    const int second = add_task("second");
    UserInfosPanel panel(nullptr);
    box_answer accept(true);
    EXPECT_TRUE(quits([&] { emit panel.resetButton()->clicked(); }));
    ASSERT_EQ(accept.texts.size(), 1u);
    EXPECT_TRUE(accept.texts[0].startsWith("To reset the configuration, the application must be closed."));
    EXPECT_EQ(disconnect_mode(), "true");
    EXPECT_EQ(task_syncs().count(first), 0u);
    EXPECT_EQ(task_syncs().count(second), 0u);
    EXPECT_TRUE(launcher.launches().empty());  // quits, no restart
}

TEST_P(UserTabTest, RepairChangesOnlyTheTasksTheUserRepairsAndRestarts) {
    const int skipped = add_task("skipped");
    const int repaired = add_task("repaired");
    UserInfosPanel panel(nullptr);
    box_answer confirm(true);
    std::vector<std::string> asked;
    // The handler is offered modal dialogs and returns false for those it does not know, which
    // leaves the confirmation to `confirm`. The first task asked about is skipped; the second is
    // repaired from the local side.
    modal_poll directions([&](QDialog* dialog) {
        auto* direction = qobject_cast<SyncDirectionDialog*>(dialog);
        if (!direction) return false;
        asked.push_back(direction->cancelButton()->text().toStdString());
        if (asked.size() == 1) {
            direction->cancelButton()->click();
        } else {
            // The side is chosen before accepting, and it becomes the priority stored for the
            // task.
            direction->localChoice()->click();
            direction->acceptButton()->click();
        }
        return true;
    });
    // A longer wait than usual, since a confirmation and two direction dialogs have to pass before
    // the quit.
    EXPECT_TRUE(quits([&] { emit panel.repairButton()->clicked(); }, 5000));
    EXPECT_EQ(asked, (std::vector<std::string>{"DO NOT REPAIR THIS TASK", "DO NOT REPAIR THIS TASK"}));
    const auto rows = task_syncs();
    EXPECT_EQ(rows.at(skipped), std::make_pair(true, std::string("none")));
    // The cleared flag has the task synchronised again, with "local" as the side chosen in the
    // dialog. The skipped task keeps the pair it was created with.
    EXPECT_EQ(rows.at(repaired), std::make_pair(false, std::string("local")));
    const auto launches = launcher.launches();
    // One restart serves the whole repair, however many tasks were asked about.
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].verb, "open");
    EXPECT_EQ(launches[0].target, exe_directory() + "reboot.sh");
    EXPECT_EQ(launches[0].parameters, "");
    EXPECT_FALSE(launches[0].waited);
}

TEST_P(UserTabTest, RepairWithNoTaskRepairedKeepsTheClientRunning) {
    const int first = add_task("first");
    const int second = add_task("second");
    UserInfosPanel panel(nullptr);
    box_answer confirm(true);
    modal_poll directions([](QDialog* dialog) {
        auto* direction = qobject_cast<SyncDirectionDialog*>(dialog);
        if (!direction) return false;
        direction->reject();  // closed: not repaired either
        return true;
    });
    EXPECT_FALSE(quits([&] { emit panel.repairButton()->clicked(); }, 2500));
    // Closing the dialog for the first task does not end the repair: the second is still asked
    // about.
    EXPECT_EQ(directions.handled(), 2);
    const auto rows = task_syncs();
    EXPECT_EQ(rows.at(first), std::make_pair(true, std::string("none")));
    EXPECT_EQ(rows.at(second), std::make_pair(true, std::string("none")));
    EXPECT_TRUE(launcher.launches().empty());
}

TEST_P(UserTabTest, RepairCancelledAsksNoTask) {
    add_task("only");
    UserInfosPanel panel(nullptr);
    box_answer cancel(false);
    // Only counts direction dialogs. The expected count is 0, because refusing the confirmation
    // must end the repair before any task is asked about.
    modal_poll directions([](QDialog* dialog) { return qobject_cast<SyncDirectionDialog*>(dialog) != nullptr; });
    EXPECT_FALSE(quits([&] { emit panel.repairButton()->clicked(); }));
    EXPECT_EQ(cancel.texts.size(), 1u);
    EXPECT_EQ(directions.handled(), 0);
    EXPECT_TRUE(launcher.launches().empty());
}

TEST_P(UserTabTest, QuitAsksFirst) {
    UserInfosPanel panel(nullptr);
    {
        box_answer cancel(false);
        EXPECT_FALSE(quits([&] { emit panel.quitButton()->clicked(); }));
        ASSERT_EQ(cancel.texts.size(), 1u);
        EXPECT_EQ(cancel.texts[0].toStdString(), "Do you want to quit Kestrova Derav ?");
    }
    box_answer accept(true);
    // A quit gives exit code 0, which `quits` reports as true. The refused question above ran into
    // the timeout instead.
    EXPECT_TRUE(quits([&] { emit panel.quitButton()->clicked(); }));
}

// The parameter chooses the scheme for the emulator's address, and the suite runs with the one
// value false.
INSTANTIATE_TEST_SUITE_P(Http, UserTabTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
