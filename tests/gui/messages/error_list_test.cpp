// The error rows and the error list: each kind's texts, button and element click, the left
// elision of a long element, retry status, the empty-list notice, a failing callback, and the
// list driven by the real error manager, which adds, merges and withdraws its notifications.

#include "core/error_manager.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/translations.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/messages/error_notification_feed.h"
#include "gui/messages/error_rows.h"
#include "gui/messages/tessalyerrorslist.h"
#include "platform/launcher.h"
#include "support/log_capture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

// Builds callbacks that only count their calls. They hold the counters by reference, so the
// counters must outlive the rows; the fixture's fields do, since a test's local rows are destroyed
// before the fixture.
error_callback counting(std::atomic<int>& retries, std::atomic<int>& hides) {
    error_callback callbacks;
    callbacks.retry = std::make_shared<const std::function<void()>>([&retries] { ++retries; });
    callbacks.hide = std::make_shared<const std::function<void()>>([&hides] { ++hides; });
    return callbacks;
}

// Sends a simulated mouse click, which a disabled button ignores; the tests rely on this to show
// that a second click calls nothing.
void click_button(ErrorBaseWidget* row) { QTest::mouseClick(row->actionButton(), Qt::LeftButton); }

struct ErrorListTest : ::testing::Test {
    void SetUp() override {
        translations::instance()->load();
        translations::instance()->set_language("en");
        plat::set_launcher(&launcher);
        // The manager is destroyed first and the group emptied afterwards, so nothing an earlier
        // test left queued reaches the list. A fresh manager numbers its errors from 0, and the
        // tests below look rows up by those numbers.
        error_manager::destroy_instance();
        msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP);
    }
    void TearDown() override {
        // The platform layer holds a plain pointer to the launcher field, so it is taken back
        // before the fixture is destroyed.
        plat::set_launcher(nullptr);
        error_manager::destroy_instance();
    }
    // Records what would have been opened, so a click on an element can be checked without
    // starting a program.
    plat::recording_launcher launcher;
    std::atomic<int> retries{0};
    std::atomic<int> hides{0};
};

TEST_F(ErrorListTest, RemoteStorageRowsNameTheQuotaAndOnlyAFolderOpensItsPage) {
    using namespace remote_storage_error_type;
    // One GB counts as 1073741824 bytes here: 1610612736 / 1073741824 = 1.5 and 2147483648 /
    // 1073741824 = 2.0, the figures the texts below must show.
    const std::uint64_t used = 1610612736, total = 2147483648;
    struct row {
        remote_storage_error_type::remote_storage_error_type type;
        std::string element;
        std::string problem_start;
        // How many launches a click on the element must cause.
        std::size_t opened;
    };
    const std::vector<row> rows = {
        {folder_quota, "Projects", "You have reached the disk space limit in this folder (1.5 GB of 2.0 GB used)", 1},
        {user_quota, "User quota", "You have reached the limit of disk space allocated to your account (1.5 GB of 2.0 GB", 0},
        {platform_quota, "Platform disk space", "You have reached the disk space limit of your platform (1.5 GB used on 2.0 GB)", 0},
    };
    for (const auto& r : rows) {
        // Launches add up in the recorder, so they are cleared to count only this row's click.
        launcher.reset();
        InsufficientRemoteStorageErrorWidget widget(4, r.type, "https://files.example/#docs/12", "Projects", used,
                                                    total, counting(retries, hides), nullptr);
        EXPECT_EQ(widget.elementText()->text().toStdString(), r.element);
        // rfind with position 0 can match only at the very start, so this asks whether the text
        // begins with problem_start; whatever follows is left open.
        EXPECT_EQ(widget.problemText()->text().toStdString().rfind(r.problem_start, 0), 0u)
            << widget.problemText()->text().toStdString();
        EXPECT_TRUE(widget.retryMode());
        EXPECT_EQ(widget.actionButton()->objectName(), "bRetry");
        EXPECT_EQ(widget.size(), QSize(400, 175));
        // The three kinds get the same address, but only the folder row may open it; the account
        // and platform rows must ignore the click.
        widget.elementText()->click();
        const auto launches = launcher.launches();
        // Stops the test on a wrong count, so launches[0] below is read only when it exists.
        ASSERT_EQ(launches.size(), r.opened) << r.element;
        if (r.opened) {
            EXPECT_EQ(launches[0].target, "https://files.example/#docs/12");
        }
    }
}

TEST_F(ErrorListTest, PathRowsShowTheirElementAndShowItInTheFileManager) {
    const std::string deep = "/home/user/Sync/projects/2026/reports/quarterly/summary draft.odt";
    InvalidRemoteNameErrorWidget name(1, deep, counting(retries, hides), nullptr);
    // The element shows just the last part of the path; the tooltip carries the whole of it.
    EXPECT_EQ(name.elementText()->text().toStdString(), "summary draft.odt");
    EXPECT_EQ(name.elementText()->toolTip().toStdString(), deep);
    EXPECT_FALSE(name.retryMode());
    EXPECT_EQ(name.actionButton()->objectName(), "bHide");
    name.elementText()->click();
    ASSERT_EQ(launcher.launches().size(), 1u);
    // A click shows the entry in the file manager and does not open the document itself.
    EXPECT_EQ(launcher.launches()[0].what, plat::recording_launcher::kind::show_in_file_manager);
    EXPECT_EQ(launcher.launches()[0].target, deep);

    // A path wider than its place keeps its end behind "...".
    const std::string wide = "/home/user/Sync/" + std::string(200, 'x') + "/the end.txt";
    // This kind shows the path and not only the file name, so it can outgrow its place: 16 + 200 +
    // 12 = 228 characters here.
    InvalidCaseErrorWidget long_path(2, wide, counting(retries, hides), nullptr);
    const QString shown = long_path.elementText()->text();
    EXPECT_TRUE(shown.startsWith("...")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("/the end.txt"));
    // The dots must stand for more characters than they add, so the shown text has to be shorter
    // than the path.
    EXPECT_LT(shown.size(), static_cast<int>(wide.size()));

    InsufficientLocalStorageErrorWidget local(3, counting(retries, hides), nullptr);
    EXPECT_EQ(local.elementText()->text().toStdString(), "Low disk space");
    // This row concerns the disk and has no path, so its element is a fixed text with nothing to
    // open.
    EXPECT_FALSE(local.elementClickable());
    // The click on the name row is still recorded; without the reset the check for no launches
    // would fail because of it.
    launcher.reset();
    local.elementText()->click();
    EXPECT_TRUE(launcher.launches().empty());
}

TEST_F(ErrorListTest, TheButtonCallsBackOnceUntilAFailedRetryEnablesItAgain) {
    TessalyErrorsList list;
    // The two rows cover both modes: low disk space has a RETRY button, the name case error a HIDE
    // button. The ids 5 and 6 are the test's own choice, as no error manager takes part.
    list.add_insufficient_local_storage(5, counting(retries, hides));
    list.add_invalid_case_error(6, "/data/Readme", counting(retries, hides));
    ErrorBaseWidget* retry_row = list.rowOf(5);
    ErrorBaseWidget* hide_row = list.rowOf(6);
    // click_button does not check its row, so the test stops here if either one is missing.
    ASSERT_TRUE(retry_row && hide_row);
    click_button(retry_row);
    // The first click disables the button, so this one has no effect and retries stays at 1.
    click_button(retry_row);
    EXPECT_EQ(retries.load(), 1);
    EXPECT_FALSE(retry_row->actionButton()->isEnabled());
    // A retry that worked leaves the button disabled; only a reported failure, as two lines below,
    // lets the user try again.
    list.notify_error_retry_status(5, true);
    EXPECT_FALSE(retry_row->actionButton()->isEnabled());
    list.notify_error_retry_status(5, false);
    EXPECT_TRUE(retry_row->actionButton()->isEnabled());
    click_button(retry_row);
    EXPECT_EQ(retries.load(), 2);
    click_button(hide_row);
    EXPECT_EQ(hides.load(), 1);
    EXPECT_FALSE(hide_row->actionButton()->isEnabled());
    list.notify_error_retry_status(99, false);  // unknown ids change nothing
    list.remove_error(99);
    EXPECT_EQ(list.count(), 2);
}

TEST_F(ErrorListTest, AFailingCallbackIsLoggedAndNeverLeavesTheClick) {
    kestro_test::log_capture log(0);
    error_callback callbacks;
    // Qt does not support exceptions that leave an event handler, so the row has to catch this one
    // itself while the click is being delivered.
    callbacks.hide = std::make_shared<const std::function<void()>>([] { throw std::runtime_error("gone"); });
    TessalyErrorsList list;
    list.addInsufficientRemoteRight(3, "/data/locked", callbacks);
    list.add_path2long_error(4, "/data/deep", "", error_callback());  // no callback at all
    EXPECT_NO_THROW(click_button(list.rowOf(3)));
    EXPECT_NO_THROW(click_button(list.rowOf(4)));
    // The text of the exception must reach the log, since the user sees nothing of the failure.
    EXPECT_NE(log.text().find("gone"), std::string::npos);
}

TEST_F(ErrorListTest, TheEmptyNoticeShowsExactlyWhenNoRowIsLeft) {
    TessalyErrorsView view;
    // isVisible is true only when the parents are shown too, so without this call the first check
    // of the notice would fail even on an empty list.
    view.show();
    TessalyErrorsList* list = view.list();
    EXPECT_TRUE(view.emptyNotice()->isVisible());
    list->add_invalid_remote_name_error(1, "/a/b", {});
    list->add_invalid_remote_name_error(2, "/a/c", {});
    EXPECT_FALSE(view.emptyNotice()->isVisible());
    // One of two rows goes, so the notice must still be hidden; it may return only with the last
    // row.
    list->remove_error(1);
    EXPECT_FALSE(view.emptyNotice()->isVisible());
    EXPECT_EQ(list->rowOf(1), nullptr);
    list->remove_error(2);
    EXPECT_TRUE(view.emptyNotice()->isVisible());
    EXPECT_EQ(list->count(), 0);
}

// The real error manager posts to the dispatcher; the list follows what it posts.
TEST_F(ErrorListTest, TheListShowsMergesAndWithdrawsTheErrorManagersNotifications) {
    TessalyErrorsView view;
    TessalyErrorsList* list = view.list();
    error_manager* manager = error_manager::instance();

    manager->add_invalid_remote_name_error("/data/task/a/b/bad name ", 1);
    manager->add_insufficient_remote_right_error("/data/task/locked", 1);
    // The manager only posts messages; rows appear when they are fed to the list, which the test
    // does by hand. Two new errors give 2, with ids 0 and 1 in the order they were added.
    EXPECT_EQ(feed_error_notifications(*list), 2);
    ASSERT_EQ(list->count(), 2);
    auto* name_row = qobject_cast<InvalidRemoteNameErrorWidget*>(list->rowOf(0));
    ASSERT_NE(name_row, nullptr);
    EXPECT_EQ(name_row->path(), "/data/task/a/b/bad name ");
    ASSERT_NE(qobject_cast<InsufficientRemoteRightWidget*>(list->rowOf(1)), nullptr);

    // A refused name in a folder above replaces the one inside it: one row for the folder.
    manager->add_invalid_remote_name_error("/data/task/a", 1);
    // Covered by the folder's error: nothing new.
    manager->add_invalid_remote_name_error("/data/task/a/other", 1);
    // The folder's error gets id 2 and row 0 is withdrawn, so the count stays at 2 with rows 1 and
    // 2.
    feed_error_notifications(*list);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->rowOf(0), nullptr);
    auto* merged = qobject_cast<InvalidRemoteNameErrorWidget*>(list->rowOf(2));
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->path(), "/data/task/a");

    // HIDE asks the manager to forget the error, which withdraws its notification.
    click_button(list->rowOf(1));
    feed_error_notifications(*list);
    EXPECT_EQ(list->rowOf(1), nullptr);
    // Only the merged folder row, id 2, is left.
    EXPECT_EQ(list->count(), 1);

    manager->add_insufficient_local_storage_error();
    feed_error_notifications(*list);
    ASSERT_EQ(list->count(), 2);
    // The id is 3 and not 4, which shows that the error covered by its folder used up no number.
    EXPECT_NE(qobject_cast<InsufficientLocalStorageErrorWidget*>(list->rowOf(3)), nullptr);

    manager->remove_error(2, true);
    manager->remove_error(3, true);
    feed_error_notifications(*list);
    EXPECT_EQ(list->count(), 0);
    // The view was hidden during the changes above, so its notice has to be right the first time
    // it is shown.
    view.show();
    EXPECT_TRUE(view.emptyNotice()->isVisible());

    // A first synchronisation's long-path report is not a row.
    manager->add_path_too_long_at_init_errors("/data/task", {"/data/task/x"});
    EXPECT_EQ(feed_error_notifications(*list), 0);
    EXPECT_EQ(list->count(), 0);
}

// A refused secure connection shows the server and libcurl's reason, and goes when the server
// is trusted again.
TEST_F(ErrorListTest, ARefusedSecureConnectionShowsTheServerAndWhy) {
    TessalyErrorsView view;
    TessalyErrorsList* list = view.list();
    error_manager* manager = error_manager::instance();
    const std::string reason = "SSL certificate problem: certificate has expired";
    manager->add_secure_connection_error("https://files.example.com:443", reason);
    EXPECT_EQ(feed_error_notifications(*list), 1);
    auto* row = qobject_cast<SecureConnectionErrorWidget*>(list->rowOf(0));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->elementText()->text().toStdString(), "https://files.example.com:443");
    // The row must show the translated sentence with the reason put into it, compared as a whole.
    EXPECT_EQ(row->problemText()->text().toStdString(),
              translations::instance()->tr("TL_GUI_ERROR_SECURE_CONNECTION_PROBLEM", reason));
    // The comparison above would also hold if the translation dropped its argument, as both sides
    // would lack it; this check makes sure the reason is really there.
    EXPECT_NE(row->problemText()->text().toStdString().find(reason), std::string::npos);
    EXPECT_EQ(row->solutionText()->text().toStdString(),
              translations::instance()->tr("TL_GUI_ERROR_SECURE_CONNECTION_SOLUTION"));
    EXPECT_EQ(row->actionButton()->objectName(), "bHide");
    // The element looks like a web address but only names the server, so a click must not open it.
    EXPECT_FALSE(row->elementClickable());

    // The error is found again by the server address, so the same text is used to add and to
    // remove it.
    manager->remove_secure_connection_error("https://files.example.com:443");
    feed_error_notifications(*list);
    EXPECT_EQ(list->count(), 0);
}

// Local entries left alone to keep data safe: one row per reason and path, its text naming the
// reason (and the count of held deletions); a new count replaces the row, and the manager
// withdraws it once the cause went away.
TEST_F(ErrorListTest, LocalSafetyRowsTellWhyAndGoWhenTheCauseDoes) {
    TessalyErrorsView view;
    TessalyErrorsList* list = view.list();
    error_manager* manager = error_manager::instance();
    struct row {
        local_safety_reason::local_safety_reason reason;
        std::string path;
        std::uint64_t count;
        const char* problem_key;
    };
    // The position in this table is also the id of the error, because the rows are added in this
    // order to a fresh manager; the loop over ids depends on that. Only the mass deletion carries
    // a count.
    const row rows[] = {{local_safety_reason::symbolic_link, "/data/task/link", 0, "TL_GUI_ERROR_SYMLINK_PROBLEM"},
                        {local_safety_reason::mass_deletion, "/data/task", 300, "TL_GUI_ERROR_MASS_DELETION_PROBLEM"},
                        {local_safety_reason::task_folder_missing, "/data/task", 0,
                         "TL_GUI_ERROR_TASK_FOLDER_MISSING_PROBLEM"},
                        {local_safety_reason::not_replaceable, "/data/task/locked.txt", 0,
                         "TL_GUI_ERROR_NOT_REPLACEABLE_PROBLEM"}};
    for (const row& r : rows) manager->add_local_safety_error(r.reason, r.path, r.count);
    // Reported again: nothing new.
    manager->add_local_safety_error(local_safety_reason::symbolic_link, "/data/task//link");
    // The repeated report has a doubled slash, yet it counts as the same path, so there are 4
    // notifications and not 5.
    EXPECT_EQ(feed_error_notifications(*list), 4);
    ASSERT_EQ(list->count(), 4);
    for (std::uint32_t id = 0; id < 4; ++id) {
        auto* shown = qobject_cast<LocalSafetyErrorWidget*>(list->rowOf(id));
        ASSERT_NE(shown, nullptr) << id;
        EXPECT_EQ(shown->path(), rows[id].path);
        // The count goes into the text only where there is one; the other reasons have sentences
        // without a number.
        const std::string expected = rows[id].count ? translations::instance()->tr(rows[id].problem_key, "300")
                                                    : translations::instance()->tr(rows[id].problem_key);
        EXPECT_EQ(shown->problemText()->text().toStdString(), expected);
        EXPECT_FALSE(shown->retryMode());
    }
    // The comparison in the loop would also hold for a translation without the number, so it is
    // looked for separately.
    EXPECT_NE(list->rowOf(1)->problemText()->text().indexOf("300"), -1);

    // A new count withdraws id 1 and adds the error again under id 4, so the row cannot keep the
    // old 300.
    manager->add_local_safety_error(local_safety_reason::mass_deletion, "/data/task", 320);
    // The slash at the end makes no difference: the error stored as "/data/task" is found and row
    // 2 goes.
    manager->remove_local_safety_error(local_safety_reason::task_folder_missing, "/data/task/");
    // No error was reported for this path, so the call changes nothing and row 3 for locked.txt
    // stays.
    manager->remove_local_safety_error(local_safety_reason::not_replaceable, "/data/task/other.txt");
    feed_error_notifications(*list);
    // From four rows, the new count takes one and adds one, and the missing folder takes one: ids
    // 0, 3 and 4 remain.
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(list->rowOf(1), nullptr);
    EXPECT_EQ(list->rowOf(2), nullptr);
    ASSERT_NE(list->rowOf(4), nullptr);
    EXPECT_NE(list->rowOf(4)->problemText()->text().indexOf("320"), -1);
    EXPECT_NE(list->rowOf(3), nullptr);
}

}  // namespace
