// The setup's sign-in page against the emulator: the address typed becomes the platform host,
// the browser sign-in runs through a browser that follows the authorize page, the account is
// stored only once it was read, every failure stays on the page with its text, and the
// button cancels a sign-in in progress.

#include "api/support/call_support.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/registry_utils.h"
#include "core/seam.h"
#include "core/translations.h"
#include "gui/foundation/appfonts.h"
#include "gui/foundation/gui_text.h"
#include "gui/foundation/gui_windows.h"
#include "gui/settings/settingcontroller.h"
#include "api/plain_http.h"
#include "gui/setup/platform_address.h"
#include "gui/setup/platformcontroller.h"
#include "gui/setup/platformwidget.h"
#include "gui/setup/setupcontroller.h"
#include "setup_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

using api_test::pump_while_not;

TEST(PlatformAddress, TypedAddressesGiveSchemeHostAndPort) {
    struct row {
        const char* typed;
        bool valid;
        bool ssl;
        bool scheme_given;
        const char* host_text;
        int port;
    };
    const row rows[] = {
        {"  https://files.example.com/  ", true, true, true, "files.example.com", 443},
        {"http://files.example.com", true, false, true, "files.example.com", 80},
        {"files.example.com///", true, true, false, "files.example.com", 443},
        {"HTTPS://files.example.com", true, true, true, "files.example.com", 443},
        {"Http://files.example.com:8080", true, false, true, "files.example.com", 8080},
        {"127.0.0.1:18443", true, true, false, "127.0.0.1", 18443},
        {"http://127.0.0.1:18443/", true, false, true, "127.0.0.1", 18443},
        {"[::1]:8080", true, true, false, "[::1]", 8080},
        // A path stays in the host text, with a port of its own before it.
        {"https://files.example.com:8443/kv/", true, true, true, "files.example.com:8443/kv", 443},
        {"files.example.com/kv", true, true, false, "files.example.com/kv", 443},
        {"ftp://files.example.com/", false, true, false, "", 443},
        {"https://", false, true, true, "", 443},
        {"", false, true, false, "", 443},
        {"files.example.com:0", false, true, false, "", 443},
        {"files.example.com:70000", false, true, false, "", 443},
        {"alice@files.example.com", false, true, false, "", 443},
        {"https://https://files.example.com", false, true, true, "", 443},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed);
        const platform_address address = parse_platform_address(QString::fromUtf8(r.typed));
        EXPECT_EQ(address.valid, r.valid);
        // For a refused address the other columns are not compared, so a caller must not rely on
        // the remaining fields when valid is false.
        if (!r.valid) continue;
        EXPECT_EQ(address.use_ssl, r.ssl);
        EXPECT_EQ(address.scheme_given, r.scheme_given);
        EXPECT_EQ(address.host_text, r.host_text);
        EXPECT_EQ(address.port, r.port);
    }
    for (const char* local : {"localhost", "LOCALHOST", "127.0.0.1", "127.8.9.1", "[::1]"})
        EXPECT_TRUE(is_loopback_host(local)) << local;
    for (const char* other : {"files.example.com", "10.0.0.1", "localhost.example.com", "[::2]", ""})
        EXPECT_FALSE(is_loopback_host(other)) << other;
}

// The emulator's settings with its usual public configuration, the watermark option on or off.
std::string public_config(bool watermark) {
    // The pieces join into one JSON object, and the last one closes config, publicconfig and the
    // root. The version, 7.2.0, lies above the 7.1 limit, so with the watermark off the platform
    // is accepted.
    return std::string(R"({"version_header":"7.2.0","publicconfig":{"features":{"lock_read":true,"watermark":)") +
           (watermark ? "true" : "false") +
           R"(},"tessaly":{"init_thread":2,"presync_thread":2,"sync_thread":2,"server":true,"rights":true,)"
           R"("forced_depth":-1},"config":{"dlink_min_length":32}}})";
}

// Each test gets its own emulator and reset client state. The launcher, the relay port and the
// message queue are global to the process, so SetUp and TearDown bring them to a known state.
class PlatformPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load();
        emulator = std::make_unique<kestro_test::Emulator>(api_test::emulator_options(true));
        setup_test::reset_client_state();
        browser = std::make_unique<setup_test::following_browser>(*emulator);
        plat::set_launcher(browser.get());
        // Fetched and dropped, so that messages left by an earlier test are not taken for this
        // one's.
        msgdispatch::instance()->fetch_group(GUI_MSGS);
    }
    // The browser's pending work is awaited first, then the launcher is unset, since it is a bare
    // pointer to an object that dies with the fixture.
    void TearDown() override {
        browser->wait();
        plat::set_launcher(nullptr);
        set_oauth_relay_port(0);
    }

    // Has no scheme, so the page reads it as https, which this emulator serves.
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(emulator->port()); }

    // The same button connects and cancels, so this starts a sign-in only while none is running;
    // called during one, it would abandon it.
    void press(PlatformController& page, const QString& typed) {
        page.form()->addressField()->setText(typed);
        QTest::mouseClick(page.form()->connectButton(), Qt::LeftButton);
    }
    // Waits until the page has no sign-in in progress.
    bool settled(PlatformController& page) {
        // Relies on the page being in its signing-in state as soon as press returns. A refusal
        // made within the click leaves nothing to wait for, and this returns at once.
        return pump_while_not([&] { return !page.signingIn(); });
    }
    static QString error(PlatformController& page) { return page.form()->errorLabel()->text(); }
    static QString button(PlatformController& page) { return page.form()->connectButton()->text(); }

    // Drops the database manager first, so the configuration is read through a new instance and
    // not from what the old one held. Gives null when nothing is stored, which the failure tests
    // check.
    std::unique_ptr<serverconfig> stored() {
        databasemanager::destroy_instance();
        return databasemanager::instance()->getConfig();
    }

    // Declared before the browser, which refers to it: members are destroyed in reverse order, so
    // the browser goes first.
    std::unique_ptr<kestro_test::Emulator> emulator;
    std::unique_ptr<setup_test::following_browser> browser;
};

TEST_F(PlatformPageTest, BrowserSignInStoresTheAccountAndMovesOn) {
    // A separate client reads the account, so the id expected later does not come from the page
    // under test.
    const auto alice = api_test::signed_in_client(*emulator, "alice").get_account_infos();
    ASSERT_TRUE(alice.first);
    PlatformController page(nullptr);
    QSignalSpy connected(&page, &PlatformController::connected);

    press(page, QStringLiteral("  https://%1/ ").arg(address()));
    // Checked before any event is pumped: the button has to turn into Cancel within the click
    // itself.
    EXPECT_EQ(button(page), gui_text("WIZZARD_PLATFORM_CANCEL"));
    ASSERT_TRUE(pump_while_not([&] { return connected.count() == 1; }));

    EXPECT_EQ(page.settings().apiHost, "127.0.0.1");
    EXPECT_EQ(page.settings().port, emulator->port());
    EXPECT_EQ(button(page), gui_text("WIZZARD_PLATFORM_CONNECT"));
    EXPECT_TRUE(page.form()->connectButton()->isEnabled());
    EXPECT_TRUE(error(page).isEmpty());
    ASSERT_EQ(browser->opened().size(), 1u);
    // The browser is sent to the local relay, not straight to the platform; the platform's
    // authorize address appears only once the browser follows that page. Finding the prefix at
    // position 0 means the address starts with it.
    EXPECT_EQ(browser->opened()[0].rfind("http://127.0.0.1:" + std::to_string(oauth_relay_port()) + "/sign-in/", 0), 0u)
        << browser->opened()[0];
    ASSERT_EQ(browser->authorize_urls().size(), 1u);
    EXPECT_EQ(browser->authorize_urls()[0].rfind("https://" + address().toStdString() + "/oauth2/authorize?", 0), 0u);

    const auto config = stored();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->apiHost, "127.0.0.1");
    EXPECT_TRUE(config->useSsl);
    EXPECT_EQ(config->port, emulator->port());
    EXPECT_EQ(config->accountid, alice.first->id);
    EXPECT_EQ(config->username, "alice");
    EXPECT_FALSE(config->access_token.empty());
    EXPECT_FALSE(config->refresh_token.empty());
    // The tokens are protected on disk, never in clear.
    std::string raw;
    {
        // Opens the file through a second SQLite connection, past the program's own reading, and
        // joins the first settings row's columns as text. NULL columns give a null pointer and are
        // skipped.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(get_config_db_path().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT * FROM settings", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            if (const unsigned char* text = sqlite3_column_text(st, i)) raw += reinterpret_cast<const char*>(text);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    // The tokens were checked to be non-empty first: searching for an empty string succeeds at
    // position 0, so these checks would fail for the wrong reason.
    EXPECT_EQ(raw.find(config->access_token), std::string::npos);
    EXPECT_EQ(raw.find(config->refresh_token), std::string::npos);
    EXPECT_TRUE(is_autostart_enabled());
    // The session took over the signed-in client (no task is configured yet).
    EXPECT_EQ(apimanager::instance()->get_connection_state(), kestro::connectionstate::connected_no_task);
    EXPECT_EQ(apimanager::instance()->get_api().get_account_infos().first->id, alice.first->id);
}

// One page serves all the rows, so each refusal must also leave it ready for another press.
// Version 7.0.9 falls just under the 7.1 limit; the first row has no public configuration at all.
TEST_F(PlatformPageTest, RefusedPlatformsShowTheirTextAndStoreNothing) {
    struct row {
        const char* name;
        std::string settings;
        QString typed;
        const char* key;
    };
    const std::vector<row> rows{
        {"not a platform", R"({"version_header":"7"})", address(), "TL_ERROR_INVALID_HOST"},
        {"older than 7.1", R"({"version_header":"7.0.9"})", address(), "TL_ERROR_OUTDATED_HOST_7_1"},
        {"watermark", public_config(true), address(), "TL_ERROR_WATERMARK_ENABLED"},
    };
    PlatformController page(nullptr);
    QSignalSpy connected(&page, &PlatformController::connected);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        api_test::set_settings(*emulator, r.settings);
        press(page, r.typed);
        ASSERT_TRUE(settled(page));
        EXPECT_EQ(error(page), gui_text(r.key));
        EXPECT_EQ(button(page), gui_text("WIZZARD_PLATFORM_CONNECT"));
    }
    EXPECT_EQ(connected.count(), 0);
    // These refusals come from the platform's settings alone, so the user is not sent to a browser
    // for a platform that cannot be used.
    EXPECT_TRUE(browser->opened().empty());
    EXPECT_FALSE(stored());

    // One press after a failure starts a new sign-in, which now succeeds.
    api_test::set_settings(*emulator, public_config(false));
    press(page, address());
    ASSERT_TRUE(pump_while_not([&] { return connected.count() == 1; }));
    // The watermark text of the last row must be gone, as a successful sign-in clears the label.
    EXPECT_TRUE(error(page).isEmpty());
}

TEST_F(PlatformPageTest, EverySignInResultHasItsText) {
    struct row {
        OAuth::Result result;
        const char* key;  // null: the label is cleared
    };
    const row rows[] = {
        {OAuth::AddressNotFound, "TL_ERROR_HOST_NOT_FOUND"},
        {OAuth::NotAPlatform, "TL_ERROR_INVALID_HOST"},
        {OAuth::OAuth2NotSupported, "TL_ERROR_OUTDATED_HOST_7_1"},
        {OAuth::InvalidToken, "TL_ERROR_UNKWON"},
        {OAuth::TimeOut, "TL_ERROR_TIME_OUT"},
        {OAuth::PaymentRequired, "TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED"},
        {OAuth::WatermarkEnabled, "TL_ERROR_WATERMARK_ENABLED"},
        {OAuth::UnknownError, "TL_ERROR_UNKWON"},
        {OAuth::Interrupted, nullptr},
    };
    PlatformController page(nullptr);
    QSignalSpy connected(&page, &PlatformController::connected);
    for (const row& r : rows) {
        // The label and the button are given wrong texts before each result, so a result that
        // leaves either untouched is noticed. For Interrupted the label must end empty, since the
        // user needs no error for it.
        page.form()->setErrorMessage(QStringLiteral("earlier"));
        page.form()->setConnectButtonText(QStringLiteral("x"));
        // Calls the slot by name and yields false if no slot matches the name and argument type,
        // so a renamed slot stops the test here.
        ASSERT_TRUE(QMetaObject::invokeMethod(&page, "handleConnectionResult", Q_ARG(OAuth::Result, r.result)));
        EXPECT_EQ(error(page), r.key ? gui_text(r.key) : QString()) << r.result;
        EXPECT_EQ(button(page), gui_text("WIZZARD_PLATFORM_CONNECT"));
    }
    // Undefined or unknown results change nothing more.
    page.form()->setErrorMessage(QStringLiteral("earlier"));
    // Undefined is no outcome of a sign-in: the earlier message stays, nothing is announced and
    // nothing is stored.
    ASSERT_TRUE(QMetaObject::invokeMethod(&page, "handleConnectionResult", Q_ARG(OAuth::Result, OAuth::Undefined)));
    EXPECT_EQ(error(page), QStringLiteral("earlier"));
    EXPECT_EQ(connected.count(), 0);
    EXPECT_FALSE(stored());
}

TEST_F(PlatformPageTest, TheButtonAbandonsASignInInProgress) {
    // The browser notes the address but does not follow it, which holds the sign-in open until the
    // test acts.
    browser->set_follow(false);
    PlatformController page(nullptr);
    QSignalSpy connected(&page, &PlatformController::connected);
    page.form()->setErrorMessage(QStringLiteral("earlier"));
    press(page, address());
    ASSERT_TRUE(pump_while_not([&] { return browser->opened().size() == 1; }));
    EXPECT_TRUE(page.signingIn());
    EXPECT_TRUE(error(page).isEmpty());

    // The second click on the same button cancels. The state is checked without pumping events, so
    // the cancel must take effect inside the click, and it must not show up as an error.
    QTest::mouseClick(page.form()->connectButton(), Qt::LeftButton);
    EXPECT_FALSE(page.signingIn());
    EXPECT_EQ(button(page), gui_text("WIZZARD_PLATFORM_CONNECT"));
    EXPECT_TRUE(error(page).isEmpty());

    // The abandoned sign-in's redirect comes late: it reaches nobody.
    const std::string late = api_test::follow_authorize(*emulator, browser->opened()[0]);
    ASSERT_FALSE(late.empty());
    QTest::qWait(200);
    // The redirect is delivered from another thread while this one keeps handling events.
    // Delivered from here, it would hold up the page, whose work runs in this thread's event loop.
    auto sent = std::async(std::launch::async, [late] { return relay_oauth_redirect(late); });
    api_test::pump_until(sent);
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a wrong
    // reaction the time to appear before the checks.
    QTest::qWait(200);
    EXPECT_EQ(connected.count(), 0);
    EXPECT_FALSE(stored());

    browser->set_follow(true);
    press(page, address());
    ASSERT_TRUE(pump_while_not([&] { return connected.count() == 1; }));
    // One opening belongs to the abandoned sign-in and one to the new one, so the late redirect
    // did not set off a third.
    EXPECT_EQ(browser->opened().size(), 2u);
}

// The proxy dialog edits the page's record; closing it while a sign-in runs writes back what
// the user changed in it, never its opening copy over the address and the account.
TEST_F(PlatformPageTest, ClosingTheProxyDialogDuringASignInKeepsTheAddress) {
    browser->set_follow(false);
    PlatformController page(nullptr);
    QSignalSpy connected(&page, &PlatformController::connected);
    // Opened before the address is typed, so the dialog's copy of the settings has no host yet.
    // Writing that copy back whole on closing would wipe the host set by the sign-in.
    QTest::mouseClick(page.form()->proxyButton(), Qt::LeftButton);
    ASSERT_TRUE(SettingController::isOpen());
    QWidget* dialog = nullptr;
    // The page offers no access to the dialog, so it is found among the visible top-level windows
    // by the object name of the widget inside it.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->findChild<QWidget*>("SettingWidget")) dialog = top;
    ASSERT_NE(dialog, nullptr);

    press(page, address());
    ASSERT_TRUE(pump_while_not([&] { return browser->opened().size() == 1; }));
    dialog->close();
    // Deferred deletions normally wait for the event loop. Handling them here completes the
    // dialog's removal before the test asks whether it is still open.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(SettingController::isOpen());
    EXPECT_EQ(page.settings().apiHost, "127.0.0.1");

    const std::string redirect = api_test::follow_authorize(*emulator, browser->opened()[0]);
    ASSERT_FALSE(redirect.empty());
    auto sent = std::async(std::launch::async, [redirect] { return relay_oauth_redirect(redirect); });
    api_test::pump_until(sent);
    ASSERT_TRUE(pump_while_not([&] { return connected.count() == 1; }));

    // Checked a second time, because the end of the sign-in writes the settings again; the stored
    // record must agree with them.
    EXPECT_EQ(page.settings().apiHost, "127.0.0.1");
    EXPECT_EQ(page.settings().port, emulator->port());
    const auto config = stored();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->apiHost, "127.0.0.1");
    EXPECT_EQ(config->port, emulator->port());
    EXPECT_TRUE(config->useSsl);
    EXPECT_EQ(config->username, "alice");
    EXPECT_FALSE(config->access_token.empty());
}

// Without a browser the page tells so and shows the sign-in link; the sign-in goes on, and the
// link opened by hand in a browser completes it.
TEST_F(PlatformPageTest, WithoutABrowserThePageGivesTheLinkAndTheSignInWaits) {
    // The launcher still notes the address it was given but reports that no browser could be
    // started.
    browser->set_missing(true);
    PlatformController page(nullptr);
    QSignalSpy connected(&page, &PlatformController::connected);
    press(page, address());
    ASSERT_TRUE(pump_while_not([&] { return !error(page).isEmpty(); }));
    ASSERT_EQ(browser->opened().size(), 1u);
    const QString link = QString::fromStdString(browser->opened()[0]);
    QLabel* label = page.form()->errorLabel();
    EXPECT_EQ(label->textFormat(), Qt::RichText);
    // The label holds rich text. Reading it through a document gives what the user sees, so the
    // hint and the link can be checked without the markup.
    QTextDocument shown;
    shown.setHtml(label->text());
    EXPECT_TRUE(shown.toPlainText().startsWith(gui_text("WIZZARD_PLATFORM_NO_BROWSER"))) << shown.toPlainText().toStdString();
    EXPECT_TRUE(shown.toPlainText().contains("/sign-in/")) << shown.toPlainText().toStdString();
    // The link stands in the markup in escaped form, where a raw ampersand or quote could break
    // the attribute.
    EXPECT_TRUE(label->text().contains("href=\"" + link.toHtmlEscaped() + "\"")) << label->text().toStdString();
    // Time for a wrong ending to show: the missing browser must not finish the sign-in, so the
    // button still offers to cancel.
    QTest::qWait(300);
    EXPECT_TRUE(page.signingIn());
    EXPECT_EQ(button(page), gui_text("WIZZARD_PLATFORM_CANCEL"));
    EXPECT_EQ(connected.count(), 0);

    // A click on the link copies it whole.
    QApplication::clipboard()->clear();
    // Sends the label's signal directly, which avoids having to find the link's position on
    // screen. The clipboard was cleared, so an older copy cannot satisfy the check.
    emit label->linkActivated(link);
    EXPECT_EQ(QApplication::clipboard()->text(), link);

    const std::string redirect = api_test::follow_authorize(*emulator, link.toStdString());
    ASSERT_FALSE(redirect.empty());
    auto sent = std::async(std::launch::async, [redirect] { return relay_oauth_redirect(redirect); });
    EXPECT_TRUE(api_test::pump_until(sent));
    ASSERT_TRUE(pump_while_not([&] { return connected.count() == 1; }));
    // The label goes back to plain text with the link gone, so a later message is not read as
    // markup.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(error(page).isEmpty());
    EXPECT_TRUE(stored());
}

// In the setup window, in every language, the hint and its link are shown whole above the
// button (the link is what the user needs), and the page's description stays whole above it.
TEST(PlatformPageLayout, TheNoBrowserHintFitsTheSetupWindowInEveryLanguage) {
    // The program's faces, whose sizes the layout is made for.
    AppFonts::instance();
    const QString link = "https://files.example.org/oauth2/authorize?client_id=a1b2&response_type=code&state=c3d4";
    for (const char* code : {"en", "fr", "de", "es", "pt", "cn"}) {
        SCOPED_TRACE(code);
        // Loaded before the window is built, so that its widgets take their texts in this
        // language.
        translations::instance()->load_language(code);
        SetupController setup(nullptr);
        PlatformWidget* page = setup.platformPage()->form();
        page->addressField()->setText("files.example.org");
        page->showSignInLink(gui_text("WIZZARD_PLATFORM_NO_BROWSER"), link);
        setup.dialog()->show();
        QTest::qWait(50);
        const QLabel* label = page->errorLabel();
        // For a wrapped label, heightForWidth is the height its text needs at the present width.
        // If that exceeds the label's real height, the last lines are cut off.
        EXPECT_LE(label->heightForWidth(label->width()), label->height());
        // The two widgets are compared in the page's coordinates, since their own positions may
        // refer to different parents.
        EXPECT_LT(label->mapTo(page, label->rect().bottomLeft()).y(),
                  page->connectButton()->mapTo(page, QPoint(0, 0)).y());
        const QLabel* description = page->findChild<QLabel*>("desc");
        ASSERT_NE(description, nullptr);
        EXPECT_LE(description->heightForWidth(description->width()), description->height());
        setup.dialog()->close();
    }
    // The translations are shared by the whole process, so later tests would otherwise see the
    // last language of the list.
    translations::instance()->load_language("en");
}

TEST_F(PlatformPageTest, EnterInTheSetupDialogPressesConnect) {
    PlatformController page(nullptr);
    QSignalSpy connected(&page, &PlatformController::connected);
    QDialog* dialog = page.dialog();
    ASSERT_TRUE(dialog);
    dialog->show();
    page.form()->addressField()->setText(address());
    // The key goes to the field, not to the button: the dialog has to pass Return on to Connect.
    page.form()->addressField()->setFocus();
    QTest::keyClick(page.form()->addressField(), Qt::Key_Return);
    ASSERT_TRUE(pump_while_not([&] { return connected.count() == 1; }));
    // One opening means that Enter counted as one press. A second would have cancelled the
    // sign-in, since the button changes its meaning while one runs.
    EXPECT_EQ(browser->opened().size(), 1u);
    dialog->close();
}

TEST_F(PlatformPageTest, AClientTheAccountMayNotUseStaysOnThePage) {
    // The platform still works, but the account is switched off, so the refusal comes for the user
    // and not for the address.
    api_test::control_json(*emulator, "PUT", "users/alice", R"({"active":false})");
    PlatformController page(nullptr);
    QSignalSpy connected(&page, &PlatformController::connected);
    press(page, address());
    ASSERT_TRUE(pump_while_not([&] { return !error(page).isEmpty(); }));
    EXPECT_EQ(error(page), gui_text("TL_ERROR_TESSALY_DISABLED"));
    EXPECT_EQ(connected.count(), 0);
    EXPECT_FALSE(stored());
    // Autostart belongs to a completed setup: it is on after a stored sign-in and must stay off
    // after a refused one.
    EXPECT_FALSE(is_autostart_enabled());
}

TEST_F(PlatformPageTest, AnAccountThatCannotBeReadIsReportedAndNotStored) {
    PlatformController page(nullptr);
    QSignalSpy connected(&page, &PlatformController::connected);
    // The sign-in reads the account once itself; the page's own reading then fails.
    api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/account","status":503})");
    press(page, address());
    ASSERT_TRUE(pump_while_not([&] { return !error(page).isEmpty(); }));
    EXPECT_EQ(error(page), gui_text("TL_ERROR_UNKWON"));
    EXPECT_EQ(connected.count(), 0);
    EXPECT_FALSE(stored());
    bool logged = false;
    // SetUp emptied this group, so a match can only come from this sign-in. Besides the general
    // error on the page, the user gets a message that names the account.
    for (const auto& message : msgdispatch::instance()->fetch_group(GUI_MSGS))
        logged = logged || message->get<std::string>(GUI_MSG_MESSAGE) ==
                               translations::instance()->tr("TL_GUI_CONFLOCK_ACCOUNT_ERROR");
    EXPECT_TRUE(logged);
}

TEST_F(PlatformPageTest, AFailedWriteKeepsThePageWithAnError) {
    std::string value;
    bool found = false;
    // The answer is not used. The call brings the database manager up before the triggers are laid
    // on its settings table, which SQLite requires to exist.
    databasemanager::instance()->getProperty("disconnectmode", value, found);
    // Both kinds of write are blocked, so the save fails whether it adds the row or changes it.
    // ABORT undoes the statement and returns an error to the program.
    ASSERT_TRUE(setup_test::on_config_db(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    PlatformController page(nullptr);
    QSignalSpy connected(&page, &PlatformController::connected);
    press(page, address());
    ASSERT_TRUE(pump_while_not([&] { return !error(page).isEmpty(); }));
    EXPECT_EQ(error(page), gui_text("TL_GUI_SETUP_SAVE_ERROR"));
    EXPECT_EQ(connected.count(), 0);
    EXPECT_FALSE(is_autostart_enabled());

    // Once the disk takes writes again, the next press goes through.
    ASSERT_TRUE(setup_test::on_config_db("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;"));
    // The same page is used again, so the failed save must have left it able to start a complete
    // new sign-in.
    press(page, address());
    ASSERT_TRUE(pump_while_not([&] { return connected.count() == 1; }));
    EXPECT_TRUE(stored());
}

// An explicit "http://" to another computer would send the password and the tokens in clear:
// the sign-in starts only once the user has confirmed it, and not at all without a way to ask.
// A platform on this computer, or an address without the scheme, asks nothing.
TEST_F(PlatformPageTest, PlainHttpToAnotherComputerAsksFirst) {
    // Stands in for the message boxes: it keeps each request and returns a fixed answer without
    // opening a window, so the test can check both what was asked and what follows from the
    // answer.
    struct answering_boxes : message_boxes {
        explicit answering_boxes(bool answer) : answer(answer) {}
        bool run(const message_box_request& request) override {
            asked.push_back(request);
            return answer;
        }
        bool answer;
        std::vector<message_box_request> asked;
    };
    browser->set_follow(false);
    struct row {
        const char* name;
        std::shared_ptr<answering_boxes> boxes;  // null: no way to ask
        bool signs_in;
    };
    const row rows[] = {
        {"refused", std::make_shared<answering_boxes>(false), false},
        {"confirmed", std::make_shared<answering_boxes>(true), true},
        {"no way to ask", nullptr, false},
    };
    // Names under .invalid are reserved and do not resolve, so a confirmed sign-in ends quickly
    // with an error and reaches no real computer.
    const QString typed = QStringLiteral("http://files.example.invalid:8080/");
    const std::string address = "http://files.example.invalid:8080";
    // Nobody has agreed yet. The yes from the "confirmed" row is kept, so this has to be checked
    // before the rows run.
    EXPECT_FALSE(plain_http_permitted(address));
    // The last row comes after the confirmed one and still must not sign in: typing the address
    // again needs a new answer, even though an earlier yes is kept.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.boxes)
            seam<message_boxes>::install(r.boxes);
        else
            seam<message_boxes>::clear();
        PlatformController page(nullptr);
        press(page, typed);
        ASSERT_TRUE(settled(page));
        // The address does not resolve: a sign-in that started ends with its error.
        EXPECT_EQ(!error(page).isEmpty(), r.signs_in) << error(page).toStdString();
        if (r.boxes) {
            ASSERT_EQ(r.boxes->asked.size(), 1u);
            const message_box_request& question = r.boxes->asked[0];
            EXPECT_EQ(question.title, gui_text("TL_GUI_PLAIN_HTTP_TITLE"));
            EXPECT_EQ(question.text,
                      gui_text("TL_GUI_PLAIN_HTTP_CONFIRM", "http://files.example.invalid:8080"));
            // The box must offer a way out, and its accept button carries its own wording. The
            // text names the address without the trailing slash that was typed.
            EXPECT_FALSE(question.no_cancel);
            EXPECT_EQ(question.accept_text, gui_text("TL_GUI_PLAIN_HTTP_ACCEPT"));
        }
        // The yes is kept for that address, for the platform client and the later starts.
        if (r.signs_in) {
            EXPECT_TRUE(plain_http_permitted(address));
            EXPECT_EQ(page.settings().apiHost, "files.example.invalid");
            EXPECT_EQ(page.settings().port, 8080);
            EXPECT_FALSE(page.settings().useSsl);
        } else {
            // Without consent the typed address must not reach the page's settings either.
            EXPECT_TRUE(page.settings().apiHost.empty());
        }
    }
    // Would refuse if asked, so a needless question shows twice: in the recorded requests and in
    // the missing error. The third address sends plain HTTP to the emulator's TLS port, which
    // fails without leaving this computer.
    auto boxes = std::make_shared<answering_boxes>(false);
    seam<message_boxes>::install(boxes);
    for (const QString& other :
         {QStringLiteral("https://files.example.invalid"), QStringLiteral("files.example.invalid"),
          "http://127.0.0.1:" + QString::number(emulator->port())}) {
        PlatformController page(nullptr);
        press(page, other);
        ASSERT_TRUE(settled(page));
        EXPECT_FALSE(error(page).isEmpty()) << other.toStdString();
    }
    EXPECT_TRUE(boxes->asked.empty());
    seam<message_boxes>::clear();
}

// What a user types reaches the platform over the protocol it speaks: a bare address or one
// with "http://" signs in to a local platform on plain HTTP (the demo platform of scripts/run),
// the scheme's letter case aside, and the host and port are stored apart.
TEST_F(PlatformPageTest, TypedAddressesReachAPlatformOnPlainHttp) {
    // A second emulator, without TLS, runs beside the fixture's, with a browser of its own that
    // follows its pages.
    kestro_test::Emulator plain(api_test::emulator_options(false));
    setup_test::following_browser plain_browser(plain);
    plat::set_launcher(&plain_browser);
    struct row {
        QString typed;
        const char* host;
    };
    const QString port = QString::number(plain.port());
    const row rows[] = {
        {"127.0.0.1:" + port, "127.0.0.1"},
        {"http://127.0.0.1:" + port, "127.0.0.1"},
        {"  HTTP://localhost:" + port + "//  ", "localhost"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed.toStdString());
        // Removes the account stored by the row before, so each address is tried on a client that
        // has not been set up.
        setup_test::reset_client_state();
        // The browser's lists keep growing over the rows, so each row compares with the count from
        // before its own press.
        const std::size_t opened = plain_browser.opened().size();
        PlatformController page(nullptr);
        QSignalSpy connected(&page, &PlatformController::connected);
        press(page, r.typed);
        // Ends on an error too, so a failed sign-in is reported at once with its text instead of
        // running into the time limit.
        ASSERT_TRUE(pump_while_not([&] { return connected.count() == 1 || !error(page).isEmpty(); }));
        ASSERT_EQ(connected.count(), 1) << error(page).toStdString();
        ASSERT_EQ(plain_browser.opened().size(), opened + 1);
        ASSERT_EQ(plain_browser.authorize_urls().size(), opened + 1);
        EXPECT_EQ(plain_browser.authorize_urls().back().rfind("http://" + std::string(r.host) + ":" +
                                                                  port.toStdString() + "/oauth2/authorize?",
                                                              0),
                  0u)
            << plain_browser.authorize_urls().back();
        const auto config = stored();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->apiHost, r.host);
        EXPECT_EQ(config->port, plain.port());
        // A bare address parses as https with scheme_given false, yet plain HTTP is stored here:
        // without a typed scheme, the page settles on the protocol the platform really speaks.
        EXPECT_FALSE(config->useSsl);
    }
    // The local browser dies at the end of this test. Its work is awaited and the launcher is
    // pointed back at the fixture's browser, so no dangling pointer remains.
    plain_browser.wait();
    plat::set_launcher(browser.get());
}

// An address that cannot be one is refused on the page, before any request.
TEST_F(PlatformPageTest, AnAddressThatIsNoneIsRefusedWithoutARequest) {
    PlatformController page(nullptr);
    QSignalSpy connected(&page, &PlatformController::connected);
    for (const QString& typed : {QStringLiteral(""), QStringLiteral("   "), QStringLiteral("https://"),
                                 QStringLiteral("127.0.0.1:99999"), QStringLiteral("127.0.0.1:0"),
                                 QStringLiteral("ftp://127.0.0.1"), QStringLiteral("http://[::1")}) {
        SCOPED_TRACE(typed.toStdString());
        // Emptied before each press, so that a request found afterwards belongs to this address.
        api_test::clear_requests(*emulator);
        press(page, typed);
        // There is no waiting here: the refusal has to be complete when the click returns, with no
        // sign-in started and the button still reading Connect.
        EXPECT_FALSE(page.signingIn());
        EXPECT_EQ(error(page), gui_text("TL_GUI_INVALID_URL"));
        EXPECT_EQ(button(page), gui_text("WIZZARD_PLATFORM_CONNECT"));
        EXPECT_TRUE(api_test::requests(*emulator).empty());
    }
    EXPECT_EQ(connected.count(), 0);
    EXPECT_TRUE(browser->opened().empty());
    EXPECT_FALSE(stored());
}

}  // namespace
