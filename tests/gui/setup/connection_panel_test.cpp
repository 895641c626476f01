// The older window's sign-in form and its proxy dialog: Return in any field starts the check,
// the button cancels a check in progress, an empty form is reported at once with the example
// address back in place, and the proxy dialog gives back its record only when accepted.

#include "core/translations.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/tessalybutton.h"
#include "gui/foundation/tessalylineedit.h"
#include "gui/settings/proxypanel.h"
#include "gui/setup/configureproxymodal.h"
#include "gui/setup/connectionpanel.h"
#include "setup_test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using api_test::pump_while_not;

// Gives the translated text as a std::string, to compare with label texts converted the same way.
std::string tr(const char* key) { return translations::instance()->tr(key); }

// Starts each test from a reset client state. The launcher, the relay port and the sign-in time
// limit belong to the process, so TearDown sets them back for the tests that follow.
class ConnectionPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loaded before a panel is built, since its labels and messages are compared with these
        // texts.
        translations::instance()->load();
        setup_test::reset_client_state();
    }
    void TearDown() override {
        // A test may have installed a launcher that lives on its own stack, so the pointer must
        // not outlast it.
        plat::set_launcher(nullptr);
        set_oauth_relay_port(0);
        GuiConnection::setSignInTimeLimit(0);
    }
};

TEST_F(ConnectionPanelTest, ReturnInAnyFieldChecksAndAnEmptyFormIsReported) {
    ConnectionPanel panel(nullptr);
    panel.resize(280, 325);
    panel.show();
    EXPECT_TRUE(panel.addressField()->isShowingPlaceholder());
    // The example stands in the field as real text, so `text()` alone cannot tell it from an
    // address the user typed.
    EXPECT_EQ(panel.addressField()->text(), gui_text("TL_GUI_PLATFORM_URL_EXAMPLE"));
    QSignalSpy done(&panel.serverCheck(), &GuiConnection::finished);
    int expected = 0;
    // The casts give the three fields one common type, which the braced list needs.
    for (QLineEdit* field : {static_cast<QLineEdit*>(panel.addressField()), static_cast<QLineEdit*>(panel.loginField()),
                             static_cast<QLineEdit*>(panel.passwordField())}) {
        SCOPED_TRACE(field->objectName().toStdString());
        // Emptied on each turn, so the message checked below comes from this key press and not
        // from the one before.
        panel.statusLabel()->clear();
        QTest::keyClick(field, Qt::Key_Return);
        // No events are pumped in between: an empty form must be reported before the key press
        // returns. The count goes 1, 2, 3 over the three fields.
        ASSERT_EQ(done.count(), ++expected);
        EXPECT_FALSE(done.last().at(0).toBool());
        // The example address was not read as an address.
        EXPECT_EQ(panel.statusLabel()->text().toStdString(), tr("TL_GUI_MISSINGFIELD_IN_CONNECTION_FORM"));
        EXPECT_EQ(panel.addressField()->text(), gui_text("TL_GUI_PLATFORM_URL_EXAMPLE"));
        EXPECT_EQ(panel.connectButton()->textLabel()->text(), gui_text("TL_GUI_CONNECT_BUTTON"));
        EXPECT_TRUE(panel.connectButton()->isEnabled());
    }
}

TEST_F(ConnectionPanelTest, TheButtonCancelsACheckWaitingForTheBrowser) {
    kestro_test::Emulator emulator(api_test::emulator_options(false));
    setup_test::following_browser browser(emulator);
    // The page is opened but the sign-in is never carried through, which keeps the check waiting
    // until it is cancelled.
    browser.set_follow(false);
    plat::set_launcher(&browser);
    ConnectionPanel panel(nullptr);
    panel.resize(280, 325);
    panel.show();
    QSignalSpy done(&panel.serverCheck(), &GuiConnection::finished);
    panel.addressField()->setText(QStringLiteral("http://127.0.0.1:%1").arg(emulator.port()));
    panel.loginField()->setText("alice");
    panel.passwordField()->setText("secret");
    QTest::mouseClick(panel.connectButton(), Qt::LeftButton);
    // Only once the browser has been opened is the check sure to be in its waiting state, with the
    // fields locked and the button offering to cancel.
    ASSERT_TRUE(pump_while_not([&] { return browser.opened().size() == 1; }));
    EXPECT_FALSE(panel.loginField()->isEnabled());
    EXPECT_FALSE(panel.passwordField()->isEnabled());
    EXPECT_FALSE(panel.addressField()->isEnabled());
    EXPECT_EQ(panel.connectButton()->textLabel()->text(), gui_text("WIZZARD_PLATFORM_CANCEL"));
    // Return in a disabled field starts nothing; the button ends the wait.
    QTest::mouseClick(panel.connectButton(), Qt::LeftButton);
    // The cancelled check ends through the event loop, so its signal has to be waited for.
    ASSERT_TRUE(pump_while_not([&] { return done.count() == 1; }, 10000));
    EXPECT_FALSE(done.at(0).at(0).toBool());
    // A cancel is the user's own wish and leaves no error message, although the check finishes as
    // failed.
    EXPECT_TRUE(panel.statusLabel()->text().isEmpty());
    EXPECT_TRUE(panel.loginField()->isEnabled());
    EXPECT_EQ(panel.connectButton()->textLabel()->text(), gui_text("TL_GUI_CONNECT_BUTTON"));
    // Nothing of the abandoned attempt may reach the configuration.
    EXPECT_TRUE(configurationmanager::instance()->is_default_config());
    browser.wait();
}

TEST_F(ConnectionPanelTest, TheProxyDialogChangesTheSettingsOnlyWhenAccepted) {
    ConnectionPanel panel(nullptr);
    panel.show();
    int opened = 0;
    {
        // Cancelled, after a change in the form: nothing changes.
        setup_test::modal_answer<ConfigureProxyModal> cancel(false, [&](ConfigureProxyModal* d) {
            ++opened;
            d->panel()->manualChoice()->setChecked(true);
            d->panel()->serverField()->setText("proxy.example.com:3128");
            // A second press while the dialog is open opens nothing more.
            QTest::mouseClick(panel.proxyButton(), Qt::LeftButton);
        });
        QTest::mouseClick(panel.proxyButton(), Qt::LeftButton);
        ASSERT_TRUE(cancel.seen());
    }
    // Had the nested press opened a second dialog, the callback would have counted 2.
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(panel.proxySettings().useproxy);
    // The panel must not keep a pointer to a dialog that has closed, or the next press could not
    // open a new one.
    EXPECT_EQ(panel.proxyDialog(), nullptr);
    {
        setup_test::modal_answer<ConfigureProxyModal> accept(true, [&](ConfigureProxyModal* d) {
            d->panel()->manualChoice()->setChecked(true);
            d->panel()->serverField()->setText("proxy.example.com:3128");
        });
        QTest::mouseClick(panel.proxyButton(), Qt::LeftButton);
        ASSERT_TRUE(accept.seen());
    }
    EXPECT_TRUE(panel.proxySettings().useproxy);
    // The single field holds both parts: "proxy.example.com:3128" is split at the colon into the
    // host and port 3128.
    EXPECT_EQ(panel.proxySettings().host, "proxy.example.com");
    EXPECT_EQ(panel.proxySettings().port, 3128);

    // The next check uses it: a bare address is not probed but taken as HTTPS on 443.
    GuiConnection::setSignInTimeLimit(500);
    QSignalSpy done(&panel.serverCheck(), &GuiConnection::finished);
    panel.addressField()->setText("files.example.com");
    panel.loginField()->setText("alice");
    panel.passwordField()->setText("secret");
    QTest::mouseClick(panel.connectButton(), Qt::LeftButton);
    ASSERT_TRUE(pump_while_not([&] { return done.count() == 1; }, 30000));
    EXPECT_TRUE(panel.serverCheck().useSsl());
    EXPECT_EQ(panel.serverCheck().port(), 443);
}

// Puts a record into the dialog and reads it straight back without showing it. Whatever differs
// comes from the form's own rules.
TEST(ProxyDialog, GivesBackTheRecordItWasGivenUpToTheFormsRules) {
    translations::instance()->load();
    struct row {
        const char* name;
        proxyconfig given;
        proxyconfig expected;
    };
    proxyconfig none;
    proxyconfig manual_no_port;
    manual_no_port.useproxy = true;
    manual_no_port.host = "proxy.example.com";
    // A manual proxy with port 0 comes back with 1080, the port the form fills in.
    manual_no_port.port = 0;
    manual_no_port.type = 1;
    proxyconfig manual_default = manual_no_port;
    manual_default.port = 1080;
    // Differs from the manual record in its type and credentials. The form returns the type, host
    // and port 1080 but clears the user and password.
    proxyconfig socks4 = manual_default;
    socks4.type = ProxyPanel::socks4_type;
    socks4.user = "bob";
    socks4.password = "pw";
    proxyconfig socks4_back = socks4;
    socks4_back.user.clear();
    socks4_back.password.clear();
    const std::vector<row> rows{
        {"no proxy", none, none},
        {"manual port 0", manual_no_port, manual_default},
        {"socks4 drops its credentials", socks4, socks4_back},
    };
    // Compares all the fields the records here differ in, along with the automatic flag, so a
    // change to one the form should leave alone is noticed too.
    auto same = [](const proxyconfig& a, const proxyconfig& b) {
        return a.useproxy == b.useproxy && a.proxyauto == b.proxyauto && a.host == b.host && a.port == b.port &&
               a.type == b.type && a.user == b.user && a.password == b.password;
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ConfigureProxyModal dialog(nullptr, r.given);
        EXPECT_EQ(dialog.objectName(), "ConfigureProxyModal");
        EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
        // Starts from the defaults, so the values compared were written by the dialog.
        proxyconfig back;
        dialog.proxyConfig(back);
        EXPECT_TRUE(same(back, r.expected)) << back.host << ":" << back.port << " type " << back.type << " user "
                                            << back.user;
    }
    // Escape and the cancel button reject; the accept button accepts.
    ConfigureProxyModal dialog(nullptr, none);
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    dialog.show();
    QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The last result was Accepted, so Rejected can only come from this press of the cancel
    // button.
    dialog.show();
    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
