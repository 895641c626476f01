// The change-password dialog: the accept button follows the field, a password the platform
// takes replaces the stored session (checked against the emulator), a wrong one keeps the
// dialog open, Escape answers no, and changing user needs a confirmation before the next start
// is marked offline and the application asked to quit.

#include "api/apifunctions.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "gui/foundation/gui_windows.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/messages/changepasswordmodal.h"
#include "gui/messages/modal_answer.h"
#include "gui/messages/password_dialog_service.h"
#include "support/emulator_fixture.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using messages_test::when_modal_shown;

// Answers confirmation boxes without showing any: run returns the preset answer at once and keeps
// a copy of the request, so a test can choose the reply first and check afterwards how many boxes
// were asked for and what they said.
struct scripted_boxes : message_boxes {
    bool answer = false;
    std::vector<message_box_request> asked;
    bool run(const message_box_request& request) override {
        asked.push_back(request);
        return answer;
    }
};

// A failed lookup, a missing property and a value other than "true" all count as not set.
bool offline_mark_set() {
    std::string value;
    bool found = false;
    return databasemanager::instance()->getProperty("disconnectmode", value, found) && found && value == "true";
}

struct ChangePasswordTest : ::testing::Test {
    void SetUp() override {
        translations::instance()->load();
        translations::instance()->set_language("en");
        boxes = std::make_shared<scripted_boxes>();
        // The fixture keeps its own pointer to the installed boxes, so a test can change the
        // answer between two clicks and read the recorded requests.
        seam<message_boxes>::install(boxes);
    }
    void TearDown() override {
        // The installed boxes and the quit action are held statically and would outlive the test;
        // a quit action that captures a test's local by reference must not be left behind.
        seam<message_boxes>::install(nullptr);
        ChangePasswordModal::setQuitAction(nullptr);
    }

    // Saves a session for the given port and token. ASSERT_TRUE leaves only this helper, so a
    // failed save marks the test as failed but the caller goes on.
    void sign_in_settings(int port, const std::string& token) {
        configurationmanager::instance()->set_login_settings("127.0.0.1", port, false, "", "alice", token, "stale", true,
                                                            "", proxyconfig(), false, true);
        ASSERT_TRUE(configurationmanager::instance()->save());
    }

    std::shared_ptr<scripted_boxes> boxes;
};

TEST_F(ChangePasswordTest, TheAcceptButtonFollowsThePasswordField) {
    ChangePasswordModal dialog(configurationmanager::instance());
    EXPECT_FALSE(dialog.acceptButton()->isEnabled());
    // One typed character is enough to enable the button and erasing it disables it again, so the
    // rule is a field that is not empty.
    QTest::keyClick(dialog.passwordField(), Qt::Key_S);
    EXPECT_TRUE(dialog.acceptButton()->isEnabled());
    QTest::keyClick(dialog.passwordField(), Qt::Key_Backspace);
    EXPECT_FALSE(dialog.acceptButton()->isEnabled());
    EXPECT_EQ(dialog.passwordField()->echoMode(), QLineEdit::Password);
    // Return in an empty field does nothing.
    QTest::keyClick(dialog.passwordField(), Qt::Key_Return);
    EXPECT_FALSE(dialog.signInRunning());
}

TEST_F(ChangePasswordTest, ThePlatformDecidesWhetherTheDialogEndsAccepted) {
    kestro_test::Emulator emulator;
    sign_in_settings(emulator.port(), "refused-token");
    ChangePasswordModal dialog(configurationmanager::instance());
    EXPECT_NE(dialog.findChild<QLabel*>("MessageBoxText")->text().indexOf("127.0.0.1"), -1);
    // Created before the dialog runs, so no signal is missed; wait runs the event loop until a new
    // signal comes or 15 seconds pass.
    QSignalSpy finished(&dialog, &ChangePasswordModal::signInFinished);
    int result = -1;
    // exec blocks, so the user's steps are registered first and run once the dialog is up.
    when_modal_shown([&](QDialog*) {
        QTest::keyClicks(dialog.passwordField(), "wrong");
        QTest::keyClick(dialog.passwordField(), Qt::Key_Return);
        // Return only starts the sign-in. These two checks come before the wait because they
        // describe the time in between: the button is off although the field has text, which keeps
        // a second sign-in from starting.
        EXPECT_TRUE(dialog.signInRunning());
        EXPECT_FALSE(dialog.acceptButton()->isEnabled());
        ASSERT_TRUE(finished.wait(15000));
        // Refused: the dialog stays open and says why.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(dialog.statusLabel()->text().isEmpty());
        serverconfig unchanged;
        configurationmanager::instance()->get_config(&unchanged);
        EXPECT_EQ(unchanged.access_token, "refused-token");
        // setText replaces the wrong password instead of adding to it. This attempt uses the
        // button where the first used Return, so both ways in are covered.
        dialog.passwordField()->setText("secret");
        QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
        ASSERT_TRUE(finished.wait(15000));
    });
    result = dialog.exec();
    EXPECT_EQ(result, QDialog::Accepted);
    serverconfig stored;
    configurationmanager::instance()->get_config(&stored);
    EXPECT_FALSE(stored.access_token.empty());
    EXPECT_NE(stored.access_token, "refused-token");
    // The old session is replaced as a whole: another access token, and no refresh token kept.
    EXPECT_TRUE(stored.refresh_token.empty());
    // The new session works on the platform.
    apifunctions client(false, "127.0.0.1", emulator.port());
    client.set_token(stored.access_token);
    EXPECT_EQ(client.get_account_infos().second, account_ok);
}

TEST_F(ChangePasswordTest, EscapeAnswersNo) {
    ChangePasswordModal dialog(configurationmanager::instance());
    when_modal_shown([](QDialog* shown) { QTest::keyClick(shown, Qt::Key_Escape); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_FALSE(dialog.changeUserChosen());

    // The same through the hub's seam, which answers the engine.
    install_password_dialog_service();
    const auto service = seam<password_dialog>::get();
    ASSERT_NE(service, nullptr);
    bool shown_by_service = false;
    // run blocks like exec, so the handler notes in a flag which dialog class the service opened,
    // and the flag is checked once run has returned.
    when_modal_shown([&](QDialog* shown) {
        shown_by_service = qobject_cast<ChangePasswordModal*>(shown) != nullptr;
        QTest::keyClick(shown, Qt::Key_Escape);
    });
    EXPECT_FALSE(service->run());
    EXPECT_TRUE(shown_by_service);
    seam<password_dialog>::install(nullptr);
}

TEST_F(ChangePasswordTest, ChangingUserNeedsConfirmationBeforeTheOfflineMarkAndTheQuit) {
    // The property is stored in the database, so a value from an earlier run is removed first;
    // otherwise the mark could be found without this dialog having set it.
    databasemanager::instance()->deleteProperty("disconnectmode");
    ChangePasswordModal dialog(configurationmanager::instance());
    // show is used instead of exec, so control returns here after each click and the state between
    // the refused and the confirmed click can be checked.
    dialog.show();
    boxes->answer = false;
    int early_quits = 0;
    ChangePasswordModal::setQuitAction([&early_quits] { ++early_quits; });
    QTest::mouseClick(dialog.changeUserButton(), Qt::LeftButton);
    EXPECT_EQ(early_quits, 0);
    ASSERT_EQ(boxes->asked.size(), 1u);
    EXPECT_EQ(boxes->asked[0].title.toStdString(), "Warning");
    EXPECT_FALSE(boxes->asked[0].no_cancel);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(offline_mark_set());

    boxes->answer = true;
    int quits = 0;
    // The new action replaces the first one, so a quit caused by the confirmed click is counted
    // here and not in early_quits.
    ChangePasswordModal::setQuitAction([&quits] { ++quits; });
    QTest::mouseClick(dialog.changeUserButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.changeUserChosen());
    EXPECT_TRUE(offline_mark_set());
    // Changing user ends the dialog as rejected because no new password was accepted;
    // changeUserChosen is what tells this apart from a plain Escape.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(quits, 1);
    ChangePasswordModal::setQuitAction(nullptr);
    databasemanager::instance()->deleteProperty("disconnectmode");
}

}  // namespace
