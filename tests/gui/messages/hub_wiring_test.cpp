// The running client's wiring of the message windows: the engine's move requests left for the
// GUI reach the hub through the GUI updater and open the window of their kind on their own
// paths; the error manager's notifications reach the hub's error list; the hub's own dialogs
// (long paths, shell helpers, files set aside by a reset, a new password) do what their answer
// asks and nothing more.

#include "core/error_manager.h"
#include "core/logger.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/guiupdater.h"
#include "gui/foundation/tessalymainwindow.h"
#include "gui/foundation/mainmenucontextwidget.h"
#include "gui/foundation/mainmenucontroller.h"
#include "gui/foundation/mainmenuwidget.h"
#include "gui/foundation/mainwindowcontroller.h"
#include "gui/foundation/trayicon.h"
#include "gui/messages/error_rows.h"
#include "gui/messages/errorbasewidget.h"
#include "gui/messages/hub_windows_services.h"
#include "gui/messages/imovewindow.h"
#include "gui/messages/messages_services.h"
#include "gui/messages/password_dialog_service.h"
#include "gui/messages/modal_answer.h"
#include "gui/messages/omovewindow.h"
#include "gui/messages/tessalyerrorslist.h"
#include "platform/clock.h"
#include "platform/launcher.h"
#include "platform/private_folder.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <boost/filesystem.hpp>

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = boost::filesystem;
using messages_test::when_modal_shown;

// Creates the missing parent folders and replaces an existing file. The stream is a temporary,
// closed at the end of the statement, so the content is written out before the function returns.
void write_file(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
}

// Gives each test its own hub joined to its own updater. A test posts what the engine would post
// and calls refresh to carry it to the hub.
struct HubWiringTest : ::testing::Test {
    void SetUp() override {
        translations::instance()->load();
        translations::instance()->set_language("en");
        // These request lists are static and would carry an earlier test's moves into this one.
        IMoveWindow::requests().clear();
        OMoveWindow::requests().clear();
        plat::reset_monotonic_clock();
        // The old manager goes before the groups are emptied, so anything it has posted is thrown
        // away as well; the next instance numbers its errors from 0.
        error_manager::destroy_instance();
        // Fetching a group also takes its messages out, so calling this and dropping the result
        // empties the queue.
        for (const auto* group : {&IMOVE_GROUP, &OMOVE_GROUP, &RMOVE_GROUP, &ERROR_NOTIF_GROUP, &GUI_MSGS})
            msgdispatch::instance()->fetch_group(*group);
        install_hub_windows_services();
        hub.listenTo(&updater);
        // The engine is not started here: only the dialogs' signals matter.
        QObject::disconnect(&updater, &GuiUpdater::sendConnexionState, &hub, nullptr);
        dir = kestro_test::make_temp_dir("hubwiring");
    }
    void TearDown() override {
        error_manager::destroy_instance();
        plat::reset_monotonic_clock();
    }

    // One refresh of the updater, then the hub's queued slots run (and their dialogs with them).
    void refresh() {
        updater.guiRefresh();
        // A modal dialog opened by a slot blocks inside this call, so a test that expects one must
        // set its handler with when_modal_shown before it calls refresh.
        QApplication::processEvents();
    }

    GuiUpdater updater;
    // Declared after the updater and therefore destroyed before it, so the updater exists for as
    // long as the hub listens to it.
    TessalyMainWindow hub;
    std::string dir;
};

// Posts a move request as the engine would. The field names are parameters because each kind of
// move has its own; the message is handed over to the dispatcher.
void post_move(const std::string& group, const std::string& paths_field, const std::string& task_field,
               std::vector<std::string> paths, int task_id) {
    auto message = std::make_unique<msgdispatch::message>();
    message->set(paths_field, std::move(paths));
    message->set(task_field, task_id);
    msgdispatch::instance()->post(std::move(message), group);
}

TEST_F(HubWiringTest, EachMoveRequestOpensTheWindowOfItsKindOnItsPaths) {
    struct row {
        const std::string& group;
        const std::string& paths_field;
        const std::string& task_field;
        // The class name expected of the opened window, followed by the object name of the button
        // to click in it.
        const char* window;
        const char* button;
        bool moved;        // the source's content is found at the destination
        bool source_kept;  // the source is still there
    };
    // The three buttons differ in what they do on disk: the first moves, so the source is gone;
    // the second copies, so both places have the file; the third only acknowledges and touches
    // nothing.
    const std::vector<row> rows = {
        {IMOVE_GROUP, IMOVE_PATHS, IMOVE_TASKID, "IMoveWindow", "move_pbutton", true, false},
        {OMOVE_GROUP, OMOVE_PATHS, OMOVE_TASKID, "OMoveWindow", "duplicate_pbutton", true, true},
        {RMOVE_GROUP, RMOVE_PATHS, RMOVE_TASKID, "RMoveWindow", "okButton", false, true},
    };
    int n = 0;
    for (const auto& r : rows) {
        // A folder of its own for each row, case0 to case2, so a file one window moved or copied
        // cannot pass for the result of the next.
        const std::string base = dir + "/case" + std::to_string(n++);
        write_file(base + "/from/a.txt", "a");
        fs::create_directories(base + "/to");
        // The source comes first and the destination second. Only the parent "to" exists so far;
        // "to/from" has to be made by the window.
        post_move(r.group, r.paths_field, r.task_field, {base + "/from", base + "/to/from"}, 3);
        std::string opened;
        // Set up before refresh, because the window blocks there until this handler answers it.
        auto watcher = when_modal_shown([&](QDialog* dialog) {
            opened = dialog->metaObject()->className();
            auto* button = dialog->findChild<QPushButton*>(r.button);
            // If the expected button is missing the window is rejected, so the checks below report
            // the failure and the test does not hang.
            if (button)
                button->click();
            else
                dialog->reject();
        });
        refresh();
        // If no window opened, the watcher would still be waiting and would answer the next row's
        // window. The pointer is null if the watcher is already gone, and deleting null does
        // nothing.
        delete watcher.data();
        EXPECT_EQ(opened, r.window);
        EXPECT_EQ(fs::exists(base + "/to/from/a.txt"), r.moved) << r.window;
        EXPECT_EQ(fs::exists(base + "/from/a.txt"), r.source_kept) << r.window;
        // The request has to be used up by the refresh, or a later one would open the same window
        // again.
        EXPECT_TRUE(msgdispatch::instance()->fetch_group(r.group).empty());
    }
}

TEST_F(HubWiringTest, AMoveRequestWithoutItsTwoPathsOpensNothing) {
    // Two ways to be incomplete: this request has a source but no destination, and the next one
    // has no path field at all.
    post_move(IMOVE_GROUP, IMOVE_PATHS, IMOVE_TASKID, {dir + "/only"}, 3);
    auto* message = new msgdispatch::message();
    message->set(OMOVE_TASKID, 3);
    msgdispatch::instance()->post(std::unique_ptr<msgdispatch::message>(message), OMOVE_GROUP);
    bool opened = false;
    auto watcher = when_modal_shown([&](QDialog* dialog) {
        opened = true;
        // A window opened by mistake is closed at once, so the test fails on the flag and does not
        // block.
        dialog->reject();
    });
    refresh();
    // A second turn of the event loop gives a window that opens late the chance to be noticed.
    QApplication::processEvents();
    delete watcher.data();
    EXPECT_FALSE(opened);
}

TEST_F(HubWiringTest, TheErrorManagersNotificationsShowAndLeaveTheHubsList) {
    const auto errors = seam<error_list_window>::get();
    ASSERT_NE(errors, nullptr);
    // The list is looked up by its type inside the window the seam hands out, so the test watches
    // the list the hub fills and not one of its own.
    auto* list = errors->widget()->findChild<TessalyErrorsList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 0);

    error_manager* manager = error_manager::instance();
    manager->add_insufficient_remote_right_error("/data/task/locked", 1);
    manager->add_invalid_remote_name_error("/data/task/bad name ", 1);
    refresh();
    ASSERT_EQ(list->count(), 2);
    // Ids follow the order of the two reports: the missing right is 0, the refused name 1.
    ASSERT_NE(qobject_cast<InsufficientRemoteRightWidget*>(list->rowOf(0)), nullptr);
    auto* name_row = qobject_cast<InvalidRemoteNameErrorWidget*>(list->rowOf(1));
    ASSERT_NE(name_row, nullptr);
    EXPECT_EQ(name_row->path(), "/data/task/bad name ");

    // HIDE makes the manager withdraw its notification; the next refresh removes the row.
    QTest::mouseClick(list->rowOf(1)->actionButton(), Qt::LeftButton);
    refresh();
    EXPECT_EQ(list->rowOf(1), nullptr);
    EXPECT_EQ(list->count(), 1);
    // The hub has taken the withdrawal out of the queue as well, so no message is left over for a
    // later refresh.
    EXPECT_TRUE(msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP).empty());
}

// The tray menu and the popup's user panel both open the error list, where the rows the engine
// reported wait with their buttons: a skipped link with HIDE, which takes its row away.
TEST_F(HubWiringTest, TheTrayMenuAndThePopupOpenTheErrorListWithTheReportedRows) {
    // The tray icon is shared by the whole process, so it is made anew and not used as an earlier
    // test left it.
    TrayIcon::recreate();
    MainWindowController popup(nullptr);
    popup.show();
    MainMenuWidget* page = popup.menuController()->page();
    struct way {
        const char* name;
        std::function<void()> open;
    };
    const std::vector<way> ways = {
        {"tray menu",
         [] {
             // The entry is found by its text. The ampersand is Qt's mark for the keyboard
             // shortcut, which is why the popup's button reads "Errors" without it.
             for (QAction* action : trayIcon()->contextMenu()->actions())
                 if (action->text() == "&Errors") action->trigger();
         }},
        {"popup's user panel",
         [page] {
             page->userButton()->click();
             // The click on the user button opens a panel; the event loop runs here so the panel
             // and its button are up before they are checked.
             QApplication::processEvents();
             ASSERT_TRUE(page->contextWidget()->isVisible());
             QPushButton* entry = page->contextWidget()->errorsButton();
             ASSERT_TRUE(entry->isVisible());
             EXPECT_EQ(entry->text(), "Errors");
             QTest::mouseClick(entry, Qt::LeftButton);
         }},
    };
    int n = 0;
    for (const way& w : ways) {
        SCOPED_TRACE(w.name);
        // Both ways report to the same manager, so each gets its own path, link0 or link1, and a
        // row left over from the first could not pass for the second.
        const std::string link = dir + "/link" + std::to_string(n++);
        error_manager::instance()->add_local_safety_error(local_safety_reason::symbolic_link, link);
        // The row is delivered before any window is open, so the list must already hold it when
        // the user opens it.
        refresh();
        w.open();
        QWidget* window = nullptr;
        // The error window is recognised by what it contains: a visible top-level window with an
        // error list inside. This works the same whichever way opened it.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->findChild<TessalyErrorsList*>()) window = top;
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), "Errors");
        auto* list = window->findChild<TessalyErrorsList*>();
        ASSERT_EQ(list->count(), 1);
        // The row is taken by position and not by id, because the manager keeps counting over both
        // passes: the first link has id 0, the second id 1.
        auto* row = qobject_cast<LocalSafetyErrorWidget*>(list->itemWidget(list->item(0)));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->path(), link);
        EXPECT_EQ(row->problemText()->text().toStdString(),
                  translations::instance()->tr("TL_GUI_ERROR_SYMLINK_PROBLEM"));
        EXPECT_FALSE(row->retryMode());

        QTest::mouseClick(row->actionButton(), Qt::LeftButton);
        refresh();
        EXPECT_EQ(list->count(), 0);
        EXPECT_FALSE(window->findChild<QWidget*>("TessalyErrorsEmptyNotice")->isHidden());
        // The search above takes a visible window, so this one is closed; otherwise the second way
        // would seem to work even if it opened nothing.
        window->close();
    }
}

// A row in RETRY mode, from the window the tray menu opens: the low disk space row's RETRY
// resumes the transfers and the row leaves the list.
TEST_F(HubWiringTest, ALowDiskSpaceRowRetriesFromTheWindowTheTrayMenuOpens) {
    // Reported before the tray menu is used, so the row waits in the list until the window opens.
    error_manager::instance()->add_insufficient_local_storage_error();
    refresh();
    TrayIcon::recreate();
    for (QAction* action : trayIcon()->contextMenu()->actions())
        if (action->text() == "&Errors") action->trigger();
    QWidget* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->findChild<TessalyErrorsList*>()) window = top;
    ASSERT_NE(window, nullptr);
    auto* list = window->findChild<TessalyErrorsList*>();
    ASSERT_EQ(list->count(), 1);
    auto* row = qobject_cast<ErrorBaseWidget*>(list->itemWidget(list->item(0)));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->retryMode());
    EXPECT_EQ(row->actionButton()->textLabel()->text().toStdString(), translations::instance()->tr("TL_GUI_RETRY_BUTTON"));

    QTest::mouseClick(row->actionButton(), Qt::LeftButton);
    // The row is not expected to go at once: the condition is tried again and again for up to 5
    // seconds, and every try refreshes the hub so that a withdrawal posted in the meantime is
    // applied.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            refresh();
            return list->count() == 0;
        },
        5000));
    window->close();
}

// Takes the place of the real helper installer: it changes nothing on the system, notes the calls
// in order and reports the result the test has set.
class recording_helper_setup : public helper_setup {
public:
    bool install_helpers(bool installation) override {
        calls.push_back(installation ? "install" : "update");
        return succeeds;
    }
    void unregister_helpers() override { calls.push_back("unregister"); }
    bool succeeds = false;
    std::vector<std::string> calls;
};

// Adds what the hub's own dialogs act on: a recorded installer, a recorded launcher, a saved
// account and one task.
class HubDialogsTest : public HubWiringTest {
protected:
    void SetUp() override {
        // Comes first because the lines below need the temporary folder it creates.
        HubWiringTest::SetUp();
        install_messages_services();
        // Installed after install_messages_services, so the recorder is the one in place whatever
        // that call sets up.
        seam<helper_setup>::install(helpers);
        plat::set_launcher(&launcher);
        configurationmanager* holder = configurationmanager::instance();
        holder->set_login_settings("platform.example", 443, true, "7", "alice", "t", "", true, "", proxyconfig(),
                                   false, true);
        ASSERT_TRUE(holder->save());
        // add_task gives 0 when nothing was stored; the task is part of the setting, so this
        // counts as a test failure.
        if (holder->add_task(dir + "/Sync", 10, TwoWays, NoOverride) == 0) ADD_FAILURE() << "no task stored";
    }
    void TearDown() override {
        // The launcher is a field of this fixture, so the platform layer must let go of it before
        // it is destroyed.
        plat::set_launcher(nullptr);
        HubWiringTest::TearDown();
    }
    // Runs the slot with every box it opens answered in turn (true: accepted); the boxes'
    // texts come back in order.
    std::vector<std::string> answering(std::vector<bool> answers, const std::function<void()>& slot) {
        std::vector<std::string> texts;
        QPointer<QTimer> watcher;
        // Calls itself from its own handler, so a chain of boxes can be answered however long it
        // is. It is captured by reference, which works because answering does not return before
        // the slot is done.
        std::function<void()> arm = [&] {
            watcher = when_modal_shown([&](QDialog* dialog) {
                QStringList shown;
                // Only labels with a text count; they are joined with " | " so one search covers
                // everything the box says.
                for (const QLabel* label : dialog->findChildren<QLabel*>())
                    if (!label->text().isEmpty()) shown << label->text();
                texts.push_back(shown.join(" | ").toStdString());
                // The first box takes answers[0], the second answers[1], and a box beyond the list
                // is refused. With {true} and two boxes, the second finds size 2 > 1 and is
                // rejected, which is enough to close a result message.
                const bool accept = texts.size() <= answers.size() && answers[texts.size() - 1];
                // The next watcher has to be ready before this box is answered, because closing it
                // may lead straight to another box that blocks.
                arm();
                if (accept)
                    dialog->accept();
                else
                    dialog->reject();
            });
        };
        arm();
        slot();
        // Lets work the slot has queued run while the watcher is still there to answer it.
        QApplication::processEvents();
        delete watcher.data();  // no box left open for the next case
        return texts;
    }
    // Reads the setting from the database and not from the manager in memory, so it shows what was
    // really saved. A missing configuration counts as off.
    bool stored_helper() {
        const std::unique_ptr<serverconfig> config = databasemanager::instance()->getConfig();
        return config && config->helper;
    }
    std::vector<std::string> opened() {
        std::vector<std::string> files;
        for (const auto& launch : launcher.launches()) files.push_back(launch.target);
        return files;
    }

    // Shared with the seam, so the test can read the recorded calls while the hub uses the same
    // object.
    std::shared_ptr<recording_helper_setup> helpers = std::make_shared<recording_helper_setup>();
    plat::recording_launcher launcher;
};

TEST_F(HubDialogsTest, EachDialogDoesWhatItsAnswerAsksAndNothingMore) {
    std::string refusal;
    // The file the long-path dialog writes its list to; it lies in the program's private area and
    // not in the test's folder.
    const std::string report = plat::private_working_area(refusal) + "/rapport.txt";
    const std::string deleted_list = dir + "/deleted files.txt";
    write_file(deleted_list, "/home/alice/Sync/only-here.txt\n");
    struct dialog_case {
        const char* name;
        std::function<void(TessalyMainWindow&)> slot;
        std::vector<bool> answers;
        // What the recorded installer will report; it matters only in the cases where the user
        // accepts an installation or update.
        bool installer_succeeds;
        int boxes;
        std::vector<std::string> helper_calls;
        int helper_setting;  // stored afterwards: 1 on, 0 off, -1 as before (on)
        bool report_written;
        std::vector<std::string> opened;
        std::vector<std::string> logged = {};  // message keys whose texts are logged, in order
        std::string shown = "";                // a text of the first box
    };
    // The helper cases differ in what a refusal means: refusing the first installation switches
    // the stored setting off, while refusing an update leaves it on. An installation that fails
    // also leaves it on and adds a second box with the error.
    const std::vector<dialog_case> cases = {
        {"error message", [](TessalyMainWindow& h) { h.getErrorMessage("The file is locked by bob."); }, {true}, true,
         1, {}, -1, false, {}, {}, "The file is locked by bob."},
        {"long paths, cancelled", [](TessalyMainWindow& h) { h.pathTooLongAtInit("/home/alice/Sync", {"/a/x", "/a/y"}); },
         {false}, false, 1, {}, -1, false, {}},
        {"long paths, shown", [](TessalyMainWindow& h) { h.pathTooLongAtInit("/home/alice/Sync", {"/a/x", "/a/y"}); },
         {true}, false, 1, {}, -1, true, {report}},
        {"helpers offered, refused", [](TessalyMainWindow& h) { h.helperInstallationNeeded(true); }, {false}, true, 1,
         {}, 0, false, {}, {"TL_GUI_HELPER_INSTALLATION_NEEDED"}},
        {"helpers offered, installer fails", [](TessalyMainWindow& h) { h.helperInstallationNeeded(true); }, {true},
         false, 2, {"install"}, 1, false, {}, {"TL_GUI_HELPER_INSTALLATION_NEEDED", "TL_GUI_HELPER_INSTALLATION_ERROR"}},
        {"helper update, refused", [](TessalyMainWindow& h) { h.helperInstallationNeeded(false); }, {false}, true, 1,
         {}, -1, false, {}, {"TL_GUI_HELPER_UPDATE_NEEDED"}},
        {"helper update, accepted", [](TessalyMainWindow& h) { h.helperInstallationNeeded(false); }, {true}, true, 2,
         {"update"}, -1, false, {}, {"TL_GUI_HELPER_UPDATE_NEEDED", "TL_GUI_HELPER_INSTALLATION_OK"}},
        {"system not supported", [](TessalyMainWindow& h) { h.helperWrongOsUninstall(); }, {true}, true, 1,
         {"unregister"}, -1, false, {}, {}, translations::instance()->tr("TL_GUI_HELPER_OS_NOT_SUPPORTED2")},
        {"files set aside by a reset", [&](TessalyMainWindow& h) { h.showDeletedFilesAfterReinit(deleted_list); },
         {true}, true, 1, {}, -1, false, {deleted_list}},
    };
    // Only these four texts are looked for in the log; other lines may appear there without
    // failing a case.
    const std::vector<std::string> helper_keys = {"TL_GUI_HELPER_INSTALLATION_NEEDED", "TL_GUI_HELPER_UPDATE_NEEDED",
                                                  "TL_GUI_HELPER_INSTALLATION_OK", "TL_GUI_HELPER_INSTALLATION_ERROR"};
    for (const dialog_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The report has the same path in every case, so an old one is removed; finding it
        // afterwards then proves that this case wrote it.
        std::remove(report.c_str());
        launcher.reset();
        helpers->calls.clear();
        helpers->succeeds = c.installer_succeeds;
        // Each case starts with the helper saved as on, so an off setting afterwards can only come
        // from the dialog under test.
        configurationmanager::instance()->set_helper(true, false);
        ASSERT_TRUE(configurationmanager::instance()->save());

        kestro_test::log_capture log(loglevel::debug);
        const std::vector<std::string> texts = answering(c.answers, [&] { c.slot(hub); });
        EXPECT_EQ(static_cast<int>(texts.size()), c.boxes);
        if (!c.shown.empty() && !texts.empty()) {
            EXPECT_NE(texts[0].find(c.shown), std::string::npos) << texts[0];
        }
        // The helper texts that reach the log, in order.
        const std::string logged_text = log.text();
        std::vector<std::pair<std::size_t, std::string>> found;
        // The keys are searched in the order of the list and not of the log, so the position of
        // each find is kept with it. Sorting the pairs by position gives the order of logging:
        // finds at 90 and 20 become 20 and 90.
        for (const std::string& key : helper_keys) {
            const std::size_t at = logged_text.find(translations::instance()->tr(key));
            if (at != std::string::npos) found.emplace_back(at, key);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> logged;
        for (const auto& entry : found) logged.push_back(entry.second);
        EXPECT_EQ(logged, c.logged) << logged_text;
        EXPECT_EQ(helpers->calls, c.helper_calls);
        // Both 1 and -1 mean on, because the setting was on before the case; only 0 expects it
        // off.
        EXPECT_EQ(stored_helper(), c.helper_setting != 0);
        EXPECT_EQ(fs::exists(report), c.report_written);
        if (c.report_written) {
            // The report is a text file that starts with the UTF-8 byte order mark and has one
            // path per line, each ended by a carriage return and a line feed, the last one too.
            EXPECT_EQ(kestro_test::read_file(report), "\xEF\xBB\xBF/a/x\r\n/a/y\r\n");
        }
        EXPECT_EQ(opened(), c.opened);
        // The list of what a reset set aside is only shown, never removed.
        EXPECT_TRUE(fs::exists(deleted_list));
        // Two boxes come up only after an accepted installation or update, and the second must
        // tell how it went.
        if (c.boxes == 2) {
            const std::string result = translations::instance()->tr(
                c.installer_succeeds ? "TL_GUI_HELPER_INSTALLATION_OK" : "TL_GUI_HELPER_INSTALLATION_ERROR");
            EXPECT_NE(texts[1].find(result), std::string::npos) << texts[1];
        }
    }
}

// The engine waits for the answer to its password request: one answer, false when the dialog
// is closed without a change.
TEST_F(HubDialogsTest, AClosedPasswordDialogStillAnswersTheEngineOnce) {
    // Takes out answers left by earlier tests, so the count of one below belongs to this dialog
    // alone.
    msgdispatch::instance()->fetch_messages(MSG_RESET_PASSWD_RESP);
    install_password_dialog_service();
    // The single false closes the password dialog without a new password; askUsrPasswordReset
    // returns only after that.
    const std::vector<std::string> texts = answering({false}, [&] { hub.askUsrPasswordReset(); });
    EXPECT_EQ(texts.size(), 1u);
    const auto answers = msgdispatch::instance()->fetch_messages(MSG_RESET_PASSWD_RESP);
    // None would leave the engine waiting and two would answer a request it has not made; the
    // check also guards front below.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers.front()->get<bool>(MSG_RESET_PASSWD_RESP));
}

}  // namespace
