// The folders tab against the emulator, through the connected platform client: the remote
// folder names of the configured tasks, folders the platform no longer gives, a platform that
// stops answering, and the states in which the tab asks nothing.

#include "legacy_test_texts.h"

#include "api/apimanager.h"
#include "api/support/call_support.h"
#include "database/configurationmanager.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/settings/folderstabsettings.h"
#include "gui/settings/tasklist.h"
#include "gui/settings/taskwidget.h"
#include "support/sandbox.h"

#include <QLabel>
#include <QTest>

#include <algorithm>

namespace {

// The tests build folders in the emulator, register tasks that point at them, hand a copy of the
// stored configuration to a FoldersTabSettings and compare its rows and message with the requests
// the emulator logged. SetUp connects the apimanager singleton with the token of the fixture's
// client, and the tab loads over that connection. Tests that count listings clear the request log
// just before the load they measure. Tasks have to be stored before config() is called, because
// the tab is given a copy.
class FoldersTabTest : public api_test::CallTest {
protected:
    void SetUp() override {
        // The emulator and client read below belong to the base fixture, so its SetUp runs first.
        api_test::CallTest::SetUp();
        configurationmanager* holder = configurationmanager::instance();
        holder->set_login_settings("127.0.0.1", emulator->port(), GetParam(), "", "alice", client.get_token(), "",
                                   true, "", proxyconfig(), false, true);
        holder->save();
        // The database outlives the singletons within a process: every test starts without tasks.
        serverconfig configured;
        holder->get_config(&configured);
        // The loop walks the local copy, so removing tasks from the holder does not disturb the
        // iteration.
        for (const synctask& task : configured.tasks) holder->remove_task(task.id);
        // Connecting comes last because it reads the login just stored. A failure here is fatal in
        // SetUp, so the test body is skipped.
        ASSERT_EQ(apimanager::instance()->connect_from_config(holder, false), connect_ok);
    }
    // The next instance() call then starts disconnected, and the following SetUp connects it to
    // its own emulator.
    void TearDown() override { apimanager::destroy_instance(); }

    int add_task(const std::string& name, std::int64_t remote) {
        // Every task gets a new temporary directory as its local side. An id of 0 means the task
        // was not added.
        const int id = configurationmanager::instance()->add_task(kestro_test::make_temp_dir(name), remote, TwoWays,
                                                                   NoOverride);
        EXPECT_NE(id, 0);
        return id;
    }
    static serverconfig config() {
        serverconfig c;
        configurationmanager::instance()->get_config(&c);
        return c;
    }
    // Shows the tab as the tab menu does and waits for its load.
    void show_and_wait(FoldersTabSettings& tab) {
        tab.show();
        tab.refresh();
        // qWaitFor keeps the event loop running so the load can proceed, and returns as soon as
        // loading ends; 20 seconds is just the upper bound. A failed ASSERT leaves this helper,
        // not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.loading(); }, 20000));
    }
    int listings() {
        const auto log = api_test::requests(*emulator);
        // rfind with position 0 is a prefix test: a GET of /api/folder/12 counts, a DELETE of the
        // same path does not.
        return static_cast<int>(std::count_if(log.begin(), log.end(), [](const api_test::logged_request& r) {
            return r.method == "GET" && r.target.rfind("/api/folder/", 0) == 0;
        }));
    }
    static std::vector<std::string> shown_names(FoldersTabSettings& tab) {
        std::vector<std::string> names;
        for (TaskWidget* row : tab.taskList()->rows()) names.push_back(row->remoteFolderEdit()->text().toStdString());
        return names;
    }
};

TEST_P(FoldersTabTest, ShowsTheRemoteNameOfEveryTask) {
    const std::int64_t photos = make_folder(root, "Photos");
    const std::int64_t gone = make_folder(root, "Gone");
    const std::int64_t work = make_folder(root, "Work é");
    const int first = add_task("photos", photos);
    add_task("gone", gone);
    add_task("work", work);
    // The folder goes after its task was stored, so the task keeps an id the platform no longer
    // knows. Dividing by 100 accepts any 2xx status, for example 204 / 100 = 2.
    ASSERT_EQ(emulator->as_user("alice", "DELETE", "/api/folder/" + std::to_string(gone)).status / 100, 2);

    FoldersTabSettings tab(nullptr);
    tab.setSettings(config(), false);
    EXPECT_EQ(tab.messageLabel()->text().toStdString(), "Loading remote data...");
    EXPECT_FALSE(tab.addButton()->isVisible());
    api_test::clear_requests(*emulator);
    show_and_wait(tab);

    // The missing folder keeps its row in the middle, so rows stay in task order and none is left
    // out.
    EXPECT_EQ(shown_names(tab), (std::vector<std::string>{"Photos", "[Folder not found]", "Work é"}));
    EXPECT_EQ(listings(), 3);
    EXPECT_FALSE(tab.messageLabel()->isVisible());
    EXPECT_TRUE(tab.taskList()->isVisible());
    EXPECT_TRUE(tab.addButton()->isVisible());
    TaskWidget* row = tab.taskList()->rows().front();
    EXPECT_TRUE(row->isSaved());
    EXPECT_EQ(row->taskId(), first);
    EXPECT_EQ(row->remoteFolderId(), photos);
    EXPECT_EQ(row->localFolder(), config().tasks.front().local_folder);

    // Shown again: nothing is asked, nothing is added twice.
    tab.refresh();
    // The log was not cleared since the first load, so a count still at 3 proves that a loaded tab
    // sends nothing more.
    EXPECT_FALSE(tab.loading());
    EXPECT_EQ(listings(), 3);
    EXPECT_EQ(tab.taskList()->count(), 3);
}

TEST_P(FoldersTabTest, APlatformThatStopsAnsweringShowsNoRowAndTheNextShowAsksAgain) {
    const std::int64_t a = make_folder(root, "A");
    const std::int64_t b = make_folder(root, "B");
    const std::int64_t c = make_folder(root, "C");
    add_task("a", a);
    add_task("b", b);
    add_task("c", c);
    FoldersTabSettings tab(nullptr);
    tab.setSettings(config(), false);
    // The fault hits the second of three tasks, so a load that kept partial results would show at
    // least row A. With b = 7 the text is {"path":"/api/folder/7","close":true}.
    api_test::add_fault(*emulator, R"({"path":"/api/folder/)" + std::to_string(b) + R"(","close":true})");
    api_test::clear_requests(*emulator);
    show_and_wait(tab);

    EXPECT_EQ(tab.taskList()->count(), 0);
    EXPECT_FALSE(tab.taskList()->isVisible());
    EXPECT_FALSE(tab.addButton()->isVisible());
    EXPECT_EQ(tab.messageLabel()->text().toStdString(),
              "An error occurred while connecting to the platform.\nPlease try again.");
    // Staying not loaded is what lets the next show start a new load.
    EXPECT_FALSE(tab.loaded());

    api_test::clear_faults(*emulator);
    api_test::clear_requests(*emulator);
    show_and_wait(tab);
    EXPECT_EQ(shown_names(tab), (std::vector<std::string>{"A", "B", "C"}));
    // The folders are all asked for again, including the one whose listing was not disturbed the
    // first time.
    EXPECT_EQ(listings(), 3);
}

TEST_P(FoldersTabTest, RefusalsOfOneFolderLeaveTheOthersShown) {
    const std::int64_t kept = make_folder(root, "Kept");
    const std::int64_t refused = make_folder(root, "Refused");
    add_task("kept", kept);
    add_task("refused", refused);
    FoldersTabSettings tab(nullptr);
    tab.setSettings(config(), false);
    // Unlike a closed connection, an HTTP refusal costs one row its name and the load still
    // succeeds. Both statuses give the same placeholder.
    for (const char* status : {"403", "404"}) {
        SCOPED_TRACE(status);
        // With times 1 the fault is spent within its own pass, so the 403 does not reach the 404
        // round.
        api_test::add_fault(*emulator, R"({"path":"/api/folder/)" + std::to_string(refused) + R"(","times":1,"status":)" +
                                           status + "}");
        // Setting the settings again makes the tab load anew; without it the second pass would
        // find a loaded tab that asks nothing.
        tab.setSettings(config(), false);
        show_and_wait(tab);
        EXPECT_EQ(shown_names(tab), (std::vector<std::string>{"Kept", "[Folder not found]"}));
    }
}

TEST_P(FoldersTabTest, NoTaskShowsAnEmptyListWithTheAddButton) {
    FoldersTabSettings tab(nullptr);
    tab.setSettings(config(), false);
    api_test::clear_requests(*emulator);
    show_and_wait(tab);
    EXPECT_EQ(listings(), 0);
    // With no tasks the load still completes and counts as loaded, though it sent no request.
    EXPECT_TRUE(tab.loaded());
    EXPECT_FALSE(tab.messageLabel()->isVisible());
    EXPECT_TRUE(tab.taskList()->isVisible());
    EXPECT_TRUE(tab.addButton()->isVisible());
    emit tab.addButton()->clicked();
    EXPECT_EQ(tab.taskList()->count(), 1);
}

TEST_P(FoldersTabTest, PendingTasksAndADisconnectedClientAskNothing) {
    // A task exists, so the silence checked below cannot come from an empty list.
    add_task("one", make_folder(root, "One"));
    FoldersTabSettings tab(nullptr);
    tab.show();
    tab.setSettings(config(), true);
    EXPECT_EQ(tab.messageLabel()->text().toStdString(),
              "Synchronization tasks have not been saved yet. Please wait...");
    api_test::clear_requests(*emulator);
    // Repeated refreshes while the tasks are pending must not start a load either.
    for (int i = 0; i < 3; ++i) tab.refresh();
    EXPECT_FALSE(tab.loading());
    EXPECT_EQ(listings(), 0);

    // Disconnected: the tab says so and asks nothing.
    tab.setSettings(config(), false);
    // The pending flag is cleared just above, so the missing connection is the one remaining
    // reason to ask nothing. The new instance made by the next call is disconnected.
    apimanager::destroy_instance();
    ASSERT_EQ(apimanager::instance()->get_connection_state(), kestro::connectionstate::disconnected);
    tab.refresh();
    EXPECT_FALSE(tab.loading());
    EXPECT_EQ(tab.messageLabel()->text().toStdString(), "You must login first.");
    EXPECT_EQ(listings(), 0);
}

TEST_P(FoldersTabTest, RowsLoadedForReplacedSettingsAreDropped) {
    const std::int64_t old_folder = make_folder(root, "Old");
    add_task("old", old_folder);
    FoldersTabSettings tab(nullptr);
    tab.setSettings(config(), false);
    // The listing waits long enough for the settings to be replaced meanwhile.
    api_test::add_fault(*emulator,
                        R"({"path":"/api/folder/)" + std::to_string(old_folder) + R"(","times":1,"stall":0.5})");
    tab.show();
    tab.refresh();
    // The load must be under way at this point, or replacing the settings would test nothing. That
    // is why show_and_wait is not used here.
    ASSERT_TRUE(tab.loading());
    serverconfig empty = config();
    // Tasks are removed from the copy alone; the database still holds the old one.
    empty.tasks.clear();
    tab.setSettings(empty, false);
    // Both conditions are needed: the end of the old load is not enough, the tab must also count
    // as loaded for the new settings.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.loading() && tab.loaded(); }, 20000));
    EXPECT_EQ(tab.taskList()->count(), 0);
}

// The parameter reaches set_login_settings through GetParam(); the suite runs with the single
// value false.
INSTANTIATE_TEST_SUITE_P(Http, FoldersTabTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
