// The server check against the emulator: the form's validation and the fields it marks, the
// values derived from the address, the sign-in through a browser that follows the authorize
// page, what is stored (and what is kept, the configuration lock included), the texts of the
// failures, and a wait for the browser that is bounded, cancellable and safe to abandon.

#include "api/support/call_support.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "gui/setup/guiconnection.h"
#include "setup_test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using api_test::pump_while_not;

// Runs GuiConnection's server check against an emulator created for each test, with plain widgets
// as the form and a launcher in place of the user's browser. check() reads the fields and answers
// an unusable form before it returns; otherwise the work goes on while the event loop turns, the
// launcher receives the authorize page, and finished(bool) gives the outcome. The tests then
// compare the status text, the marked fields, the values derived from the address and the stored
// configuration. The launcher, the relay port, the time limit and both managers are shared by the
// whole process, so the fixture resets state around each test.
std::string tr(const char* key) { return translations::instance()->tr(key); }

// A connection form: the panel, the three fields and the status label.
struct form {
    // Declared first because the initialisers below take its address. As their parent it also
    // deletes the fields and the label. The tests create the form before the GuiConnection, so the
    // widgets outlive the check that points to them.
    QWidget panel;
    QLineEdit* login = new QLineEdit(&panel);
    QLineEdit* password = new QLineEdit(&panel);
    QLineEdit* address = new QLineEdit(&panel);
    QLabel* status = new QLabel(&panel);

    void fill(const QString& l, const QString& p, const QString& a) {
        login->setText(l);
        password->setText(p);
        address->setText(a);
    }
    // The mark is a dynamic property holding the text "true". A field that was never marked has no
    // such property, which reads as an empty string and so as unmarked.
    static bool marked(const QWidget* w) { return w->property("InputError").toString() == QLatin1String("true"); }
    bool red() const { return status->property("TextColor").toString() == QLatin1String("red"); }
    bool fieldsEnabled() const { return login->isEnabled() && password->isEnabled() && address->isEnabled(); }
};

class ServerCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load();
        emulator = std::make_unique<kestro_test::Emulator>(api_test::emulator_options(false));
        setup_test::reset_client_state();
        browser = std::make_unique<setup_test::following_browser>(*emulator);
        // The launcher is registered as a raw pointer, so it must be unregistered before the
        // fixture releases the browser.
        plat::set_launcher(browser.get());
    }
    void TearDown() override {
        // Lets the browser finish before it is unregistered, so nothing it started is still
        // running when the emulator goes away.
        browser->wait();
        plat::set_launcher(nullptr);
        set_oauth_relay_port(0);
        // The limit is static and would otherwise carry over from the tests that shorten it.
        GuiConnection::setSignInTimeLimit(0);
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(emulator->port()); }

    // Starts a check and waits for its one answer.
    bool run(GuiConnection& check, QSignalSpy& done) {
        // Counting from the current number of answers lets one spy serve several runs: after two
        // answers, the wait is for the third. Waiting for running() to drop as well means the
        // caller can start another check straight away.
        const int before = done.count();
        check.check();
        return pump_while_not([&] { return done.count() > before && !check.running(); });
    }
    std::size_t platform_requests() {
        std::size_t n = 0;
        // Adds 1 for each request outside /_control, which leaves out the test's own calls that
        // steer the emulator.
        for (const auto& r : api_test::requests(*emulator)) n += r.target.find("/_control") == std::string::npos;
        return n;
    }

    std::unique_ptr<kestro_test::Emulator> emulator;
    // Declared after the emulator, so it is destroyed first: it was built with a reference to the
    // emulator.
    std::unique_ptr<setup_test::following_browser> browser;
};

TEST_F(ServerCheckTest, AnIncompleteOrInvalidFormIsRefusedAtOnce) {
    struct row {
        const char* name;
        QString login, password, address;
        // There is no flag for the address, because it is marked in every row.
        bool loginMarked, passwordMarked;
        const char* key;
    };
    // A scheme with nothing after it counts as an empty address and gives the missing field text,
    // whereas port 0 or an absent host gives the invalid address text. Login and password are
    // marked only when they are empty.
    const std::vector<row> rows{
        {"all empty", "", "", "", true, true, "TL_GUI_MISSINGFIELD_IN_CONNECTION_FORM"},
        {"only the scheme, http", "alice", "secret", "http://", false, false, "TL_GUI_MISSINGFIELD_IN_CONNECTION_FORM"},
        {"only the scheme, https", "alice", "", "https://", false, true, "TL_GUI_MISSINGFIELD_IN_CONNECTION_FORM"},
        {"port 0", "alice", "secret", "https://files.example.com:0", false, false, "TL_GUI_INVALID_URL"},
        {"no host", "alice", "secret", "https:///api", false, false, "TL_GUI_INVALID_URL"},
    };
    api_test::clear_requests(*emulator);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new form for each row, so that marks left by one row cannot satisfy the next.
        form f;
        GuiConnection check(false);
        check.setWidgets(&f.panel, f.login, f.password, f.address, f.status);
        QSignalSpy done(&check, &GuiConnection::finished);
        f.fill(r.login, r.password, r.address);
        // Called directly and not through run(): the answer must already be there when check()
        // returns, without a turn of the event loop.
        check.check();
        ASSERT_EQ(done.count(), 1);
        EXPECT_FALSE(done.at(0).at(0).toBool());
        EXPECT_FALSE(check.running());
        EXPECT_EQ(f.status->text().toStdString(), tr(r.key));
        EXPECT_TRUE(f.red());
        EXPECT_EQ(form::marked(f.login), r.loginMarked);
        EXPECT_EQ(form::marked(f.password), r.passwordMarked);
        EXPECT_TRUE(form::marked(f.address));
        EXPECT_TRUE(f.fieldsEnabled());
    }
    // Without widgets nothing is checked.
    GuiConnection bare(false);
    QSignalSpy done(&bare, &GuiConnection::finished);
    bare.check();
    ASSERT_EQ(done.count(), 1);
    EXPECT_FALSE(done.at(0).at(0).toBool());
    // Covers all the rows as well as the check without widgets: no refused form may cause a
    // request.
    EXPECT_EQ(platform_requests(), 0u);
}

TEST_F(ServerCheckTest, SignsInStoresTheConnectionAndLeavesOfflineMode) {
    // A separate client reads the account first, so that the stored account id can be compared
    // with a value the check did not supply.
    const auto alice = api_test::signed_in_client(*emulator, "alice").get_account_infos();
    ASSERT_TRUE(alice.first);
    configurationmanager* holder = configurationmanager::instance();
    // Saves a connection to another host under another user, so the end of the test can tell what
    // the sign-in replaced from what it kept.
    holder->set_login_settings("old.example.com", 443, true, "", "someone", "", "", false, "", proxyconfig(), true,
                               false);
    ASSERT_TRUE(holder->save());
    ASSERT_TRUE(databasemanager::instance()->addProperty("disconnectmode", "true"));
    // The client above has already talked to the emulator; its requests must not be taken for the
    // check's own.
    api_test::clear_requests(*emulator);

    form f;
    GuiConnection check(false);
    check.setWidgets(&f.panel, f.login, f.password, f.address, f.status);
    QSignalSpy done(&check, &GuiConnection::finished);
    // The capital letter and the final slash test the clean-up of the input: the login ends as
    // "alice", and the slash does not double in the path, which becomes "/api".
    f.fill("Alice", "secret", address() + "/");
    check.check();
    // The form is usable, so check() returns with the work still under way, and the fields stay
    // disabled until the answer comes.
    EXPECT_TRUE(check.running());
    EXPECT_FALSE(f.fieldsEnabled());
    EXPECT_EQ(f.status->text().toStdString(), tr("TL_GUI_CONNECTION_IN_PROGRESS"));
    ASSERT_TRUE(pump_while_not([&] { return done.count() == 1; }));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_TRUE(f.status->text().isEmpty());
    EXPECT_FALSE(f.red());
    EXPECT_TRUE(f.fieldsEnabled());
    EXPECT_EQ(check.login(), "alice");
    EXPECT_FALSE(check.useSsl());
    EXPECT_EQ(check.port(), emulator->port());
    EXPECT_EQ(check.apiPath(), "/api");
    EXPECT_FALSE(check.schemeAdded());
    // An address with its scheme is not probed.
    for (const auto& r : api_test::requests(*emulator)) EXPECT_NE(r.target, "/api") << r.request_line;

    // What the disk holds after the check.
    databasemanager::destroy_instance();
    // Dropping the database instance and reloading the configuration discards what memory holds,
    // so the values compared below come from storage.
    holder->reload();
    serverconfig stored;
    holder->get_config(&stored);
    EXPECT_EQ(stored.apiHost, "127.0.0.1");
    EXPECT_EQ(stored.port, emulator->port());
    EXPECT_FALSE(stored.useSsl);
    EXPECT_EQ(stored.username, "alice");
    EXPECT_EQ(stored.accountid, alice.first->id);
    EXPECT_FALSE(stored.access_token.empty());
    EXPECT_FALSE(stored.rightsenabled);
    // A lock set on this computer stays set.
    EXPECT_TRUE(stored.isConfigLocked);
    std::string value;
    // Starts as true so that only getProperty can make it false. The call itself succeeds for an
    // absent property and reports the absence through this flag.
    bool found = true;
    ASSERT_TRUE(databasemanager::instance()->getProperty("disconnectmode", value, found));
    EXPECT_FALSE(found);
}

TEST_F(ServerCheckTest, KeptInMemoryASignInSavesNothing) {
    ASSERT_TRUE(databasemanager::instance()->addProperty("disconnectmode", "true"));
    form f;
    // The flag asks for a sign-in held in memory: the configuration object takes the new values,
    // but neither the file nor the database changes.
    GuiConnection check(true);
    check.setWidgets(&f.panel, f.login, f.password, f.address, f.status);
    QSignalSpy done(&check, &GuiConnection::finished);
    f.fill("alice", "secret", address());
    ASSERT_TRUE(run(check, done));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    serverconfig held;
    configurationmanager::instance()->get_config(&held);
    EXPECT_EQ(held.apiHost, "127.0.0.1");
    EXPECT_EQ(held.username, "alice");
    // Nothing reached the disk.
    databasemanager::destroy_instance();
    configurationmanager::instance()->reload();
    configurationmanager::instance()->get_config(&held);
    // After the reload the emulator's host is gone from the configuration, which shows that the
    // values seen above lived in memory only.
    EXPECT_NE(held.apiHost, "127.0.0.1");
    std::string value;
    bool found = false;
    ASSERT_TRUE(databasemanager::instance()->getProperty("disconnectmode", value, found));
    // The offline property is still stored: unlike a saved sign-in, this one does not remove it.
    EXPECT_TRUE(found);
}

TEST_F(ServerCheckTest, FailuresShowTheirTextAndMarkTheirFields) {
    struct row {
        const char* name;
        std::function<void()> arrange;
        std::string text;
        bool addressMarked;
    };
    // Three stages of refusal: "7" is not accepted as a platform version, "7.0.9" is recognised
    // but lies below 7.1, and "7.2.0" passes, so the check goes on to the account request and
    // fails on its 503.
    const std::vector<row> rows{
        {"not a platform", [&] { api_test::set_settings(*emulator, R"({"version_header":"7"})"); }, "host not KV", false},
        {"older than 7.1", [&] { api_test::set_settings(*emulator, R"({"version_header":"7.0.9"})"); }, "version < 7.1",
         false},
        {"account unreadable",
         [&] {
             // The rows share one emulator, and the row before set it to 7.0.9. Without an
             // accepted version the check would stop there and never reach the account request.
             api_test::set_settings(*emulator, R"({"version_header":"7.2.0"})");
             api_test::add_fault(*emulator, R"({"method":"GET","path":"/api/account","status":503})");
         },
         tr("TL_GUI_CONNECTION_ERROR"), true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        r.arrange();
        form f;
        GuiConnection check(false);
        check.setWidgets(&f.panel, f.login, f.password, f.address, f.status);
        QSignalSpy done(&check, &GuiConnection::finished);
        f.fill("alice", "secret", address());
        ASSERT_TRUE(run(check, done));
        ASSERT_EQ(done.count(), 1);
        EXPECT_FALSE(done.at(0).at(0).toBool());
        EXPECT_EQ(f.status->text().toStdString(), r.text);
        EXPECT_TRUE(f.red());
        // A refused version leaves the address unmarked, while an account that cannot be read
        // marks it.
        EXPECT_EQ(form::marked(f.address), r.addressMarked);
        EXPECT_FALSE(form::marked(f.login));
        EXPECT_TRUE(f.fieldsEnabled());
    }
    // Nothing was stored by any of them.
    databasemanager::destroy_instance();
    configurationmanager::instance()->reload();
    EXPECT_TRUE(configurationmanager::instance()->is_default_config());
}

TEST_F(ServerCheckTest, AProxyReplacesTheProbeOfABareAddress) {
    form f;
    GuiConnection check(false);
    check.setWidgets(&f.panel, f.login, f.password, f.address, f.status);
    proxyconfig proxy;
    proxy.useproxy = true;
    proxy.host = "127.0.0.1";
    // The proxy points at a local port where no proxy is expected to answer, so requests sent
    // through it fail before they reach the emulator.
    proxy.port = 1;
    check.setProxy(proxy);
    QSignalSpy done(&check, &GuiConnection::finished);
    browser->set_follow(false);
    // With the browser not following, the limit keeps the check from waiting long should it get as
    // far as the sign-in.
    GuiConnection::setSignInTimeLimit(2000);
    // No scheme is given. With a proxy set, the check settles on https and port 443 without
    // probing, although the text names the emulator's port, and it keeps the path: "/kv/" becomes
    // "/kv/api".
    f.fill("alice", "secret", QStringLiteral("127.0.0.1:%1/kv/").arg(emulator->port()));
    api_test::clear_requests(*emulator);
    ASSERT_TRUE(run(check, done));
    EXPECT_TRUE(check.schemeAdded());
    EXPECT_TRUE(check.useSsl());
    EXPECT_EQ(check.port(), 443);
    EXPECT_EQ(check.apiPath(), "/kv/api");
    EXPECT_FALSE(done.at(0).at(0).toBool());
    // Neither a probe nor a sign-in reached the platform: the unusable proxy stood between.
    EXPECT_EQ(platform_requests(), 0u);
}

TEST_F(ServerCheckTest, TheWaitForTheBrowserIsBoundedAndCancellable) {
    browser->set_follow(false);
    form f;
    GuiConnection check(false);
    check.setWidgets(&f.panel, f.login, f.password, f.address, f.status);
    QSignalSpy done(&check, &GuiConnection::finished);
    f.fill("alice", "secret", address());

    // Bounded: a browser that never comes back ends as a time-out.
    GuiConnection::setSignInTimeLimit(500);
    // The limit is 500 ms and the browser never returns, so the time-out is the only way this run
    // can end.
    ASSERT_TRUE(run(check, done));
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_EQ(f.status->text().toStdString(), "time out");
    EXPECT_TRUE(f.fieldsEnabled());

    // Cancelled: the check ends at once, as an interruption, with no text.
    GuiConnection::setSignInTimeLimit(60000);
    check.check();
    // The timed-out run opened the first page, so a second one shows that this check has reached
    // its wait for the browser.
    ASSERT_TRUE(pump_while_not([&] { return browser->opened().size() == 2; }));
    // A second start while one runs is refused without disturbing it.
    check.check();
    // The refusal is itself an answer of false, given before check() returns: the time-out was the
    // first and this is the second, while the running check still owes its own.
    ASSERT_EQ(done.count(), 2);
    EXPECT_FALSE(done.at(1).at(0).toBool());
    EXPECT_TRUE(check.running());
    EXPECT_EQ(f.status->text().toStdString(), tr("TL_GUI_CONNECTION_IN_PROGRESS"));
    const auto started = std::chrono::steady_clock::now();
    check.cancel();
    ASSERT_TRUE(pump_while_not([&] { return done.count() == 3; }, 10000));
    // The limit is now 60 seconds, so an end within 5 can only come from the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(done.at(2).at(0).toBool());
    EXPECT_TRUE(f.status->text().isEmpty());
    EXPECT_FALSE(f.red());
    EXPECT_TRUE(f.fieldsEnabled());
    EXPECT_TRUE(configurationmanager::instance()->is_default_config());

    // The next check signs in.
    browser->set_follow(true);
    // The same object serves again after a time-out and a cancel. Its answer is the fourth, hence
    // index 3.
    ASSERT_TRUE(run(check, done));
    EXPECT_TRUE(done.at(3).at(0).toBool());
}

TEST_F(ServerCheckTest, AnOwnerGoneWhileTheBrowserWaitsEndsTheCheck) {
    browser->set_follow(false);
    form f;
    // Held by pointer so that the test can destroy it in the middle of a check.
    auto check = std::make_unique<GuiConnection>(false);
    check->setWidgets(&f.panel, f.login, f.password, f.address, f.status);
    f.fill("alice", "secret", address());
    check->check();
    // Waits until the page has been opened, so the destruction below falls within the wait for the
    // browser and not before it.
    ASSERT_TRUE(pump_while_not([&] { return browser->opened().size() == 1; }));
    const auto started = std::chrono::steady_clock::now();
    check.reset();
    // The destructor has to end the wait by itself, since the browser will not come back to do it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The abandoned sign-in's redirect finds nobody listening for it.
    QTest::qWait(100);
    // A sign-in that was abandoned must leave no trace in the configuration.
    EXPECT_TRUE(configurationmanager::instance()->is_default_config());
}

}  // namespace
