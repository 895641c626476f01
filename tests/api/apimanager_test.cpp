// The session manager against the emulator: a stored token that works, the browser sign-in as
// fall-back (once at a time across threads, with and without retries, after a refused
// renewal), the commit (only after its own check, merging the tokens into the holder's current
// record, stored protected), the state table, reset, disconnect mode, the proxy, and a dropped
// session that never reads a failure as the platform's order to delete the user's content.
#include "api/api_seams.h"
#include "api/apimanager.h"
#include "api/oauth.h"
#include "api/oauth_relay.h"
#include "api/session_client.h"
#include "api/support/api_support.h"
#include "api/support/oauth_support.h"

#include "api/model/tessalyexception.h"
#include "core/seam.h"
#include "core/session_control.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "filesystem/application_folders.h"
#include "support/files.h"
#include "support/forward_proxy_fixture.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <future>

namespace {

using api_test::EmulatorTest;
using namespace kestro::connectionstate;

// Gives each test a relay port, a launcher that records URLs instead of opening them, and stored
// login settings for the emulator. Where a sign-in is needed, connecting runs on another thread
// while the test's own thread pumps events and plays the browser.
class ApiManagerTest : public EmulatorTest {
protected:
    // The base set-up comes first, because store_tokens needs the emulator's port. The pause of 20
    // ms keeps retries short and is the figure expected in the retry message.
    void SetUp() override {
        EmulatorTest::SetUp();
        set_oauth_relay_port(static_cast<std::uint16_t>(api_test::free_port()));
        plat::set_launcher(&launcher);
        apimanager::set_retry_pause_ms(20);
        store_tokens("", "");
    }
    // The manager goes before the settings it used are put back, and pending events are delivered
    // here instead of in the next test.
    void TearDown() override {
        apimanager::destroy_instance();
        apimanager::set_retry_pause_ms(0);
        set_oauth_relay_port(0);
        QCoreApplication::processEvents();
    }

    configurationmanager* holder() const { return configurationmanager::instance(); }

    // Saves at once, so that a later reload() has these values to read back.
    void store_tokens(const std::string& access, const std::string& refresh) {
        holder()->set_login_settings("127.0.0.1", emulator->port(), GetParam(), "", "alice", access,
                                     refresh, true, "", proxyconfig(), false, true);
        holder()->save();
    }

    // Signs in with a client of its own, leaving the manager untouched. The request still lands in
    // the emulator's log, so tests that compare requests clear the log afterwards.
    std::string password_token() const {
        apifunctions client;
        client.set_base_url(emulator->base_url());
        EXPECT_EQ(client.authenticate("", "alice", "secret"), 0);
        return client.get_token();
    }

    // The sign-in waits for its browser answer, so it cannot run on the test's thread, which has
    // to keep pumping events.
    std::future<connect_result> connect_async(bool retry) {
        return std::async(std::launch::async, [this, retry] {
            return apimanager::instance()->connect_from_config(holder(), retry);
        });
    }

    // The browser for the `n`th sign-in attempt.
    void browse(std::size_t n = 1) {
        // Waits for the page, follows it at the emulator and hands the redirect to the relay from
        // another thread while events are pumped here. n counts from 1. A failed ASSERT leaves
        // only this helper, not the test that called it.
        ASSERT_TRUE(api_test::pump_while_not([&] { return api_test::opened_urls(launcher).size() >= n; }));
        const std::string redirect =
            api_test::follow_authorize(*emulator, api_test::opened_urls(launcher)[n - 1]);
        auto sent = std::async(std::launch::async, [redirect] { return relay_oauth_redirect(redirect); });
        EXPECT_TRUE(api_test::pump_until(sent));
    }

    // Keeps the order of arrival, so a comparison checks the number and the sequence of requests
    // together.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : api_test::requests(*emulator)) out.push_back(r.method + " " + r.target);
        return out;
    }

    // SetUp registers the address of this member, so it has to stay alive while a sign-in may open
    // a page.
    plat::recording_launcher launcher;
};

// The same fixture for tests that run once, with the parameter false, instead of for both schemes.
class ApiManagerHttpTest : public ApiManagerTest {};

// Moves on by one character after a match, so overlapping matches count too: "aaa" holds "aa"
// twice.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_P(ApiManagerTest, StoredTokenConnectsWithoutSignIn) {
    kestro_test::log_capture log(0);
    const std::string token = password_token();
    store_tokens(token, "");
    // Removes the request made by password_token, leaving only the manager's own in the list
    // below.
    api_test::clear_requests(*emulator);
    apimanager* manager = apimanager::instance();
    EXPECT_EQ(manager->get_connection_state(), disconnected);
    EXPECT_EQ(manager->connect_from_config(holder(), true), connect_ok);
    // The check and the commit's check; no proxy wanted, so no proxy test.
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/account", "GET /api/account"}));
    EXPECT_EQ(manager->get_accountinfos().login, "alice");
    EXPECT_EQ(manager->get_api().get_token(), token);
    EXPECT_EQ(manager->get_api().get_base_url(), emulator->base_url());
    // The missing log line and the empty list of pages show independently that no browser sign-in
    // began.
    EXPECT_EQ(log.text().find("[API] connexion OAuth"), std::string::npos);
    EXPECT_TRUE(api_test::opened_urls(launcher).empty());
    EXPECT_EQ(translations::instance()->language(), "en");
}

TEST_P(ApiManagerHttpTest, StateTable) {
    kestro_test::log_capture log(0);
    store_tokens(password_token(), "");
    apimanager* manager = apimanager::instance();
    ASSERT_EQ(manager->connect_from_config(holder(), false), connect_ok);
    struct row {
        bool paused;
        bool has_tasks;
        connection_state expected;
    };
    // Being paused outranks the tasks: both paused rows give connected_paused, and a lack of tasks
    // shows only when the session is not paused.
    const row rows[] = {{false, true, connected},
                        {true, true, connected_paused},
                        {false, false, connected_no_task},
                        {true, false, connected_paused}};
    for (const row& r : rows) {
        manager->set_paused(r.paused);
        manager->set_has_tasks(r.has_tasks);
        EXPECT_EQ(manager->get_connection_state(), r.expected) << r.paused << r.has_tasks;
    }
    // Ends the session as well: the account is emptied, and the test has to connect again before
    // it can go on.
    manager->set_disconnect_mode();
    EXPECT_EQ(manager->get_connection_state(), disconnect_mode);
    EXPECT_TRUE(manager->get_accountinfos().login.empty());
    EXPECT_NE(log.text().find("[GUI] " + translations::instance()->tr("TL_GUI_DISCONNECTMODE_MSG")),
              std::string::npos);

    // A drop without logout keeps the client's token; with logout the platform ends it.
    ASSERT_EQ(manager->connect_from_config(holder(), false), connect_ok);
    const std::string token = manager->get_api().get_token();
    manager->reset(false);
    EXPECT_EQ(manager->get_connection_state(), disconnected);
    EXPECT_EQ(manager->get_api().get_token(), token);
    // Leaves only what the second reset sends, so the list can be compared as a whole.
    api_test::clear_requests(*emulator);
    manager->reset(true);
    EXPECT_EQ(targets(), std::vector<std::string>{"DELETE /api/auth"});
    EXPECT_TRUE(manager->get_api().get_token().empty());
    EXPECT_EQ(manager->get_connection_state(), disconnected);
}

TEST_P(ApiManagerHttpTest, RefusalsThatNeedNoSignIn) {
    kestro_test::log_capture log(0);
    api_test::clear_requests(*emulator);
    // Without a configuration the call fails before any request goes out.
    EXPECT_EQ(apimanager::instance()->connect(nullptr, true), connect_error);
    EXPECT_TRUE(api_test::requests(*emulator).empty());

    // The token is fetched before the account is marked unpaid. Retry is on, yet a payment refusal
    // must come back at once, with neither a new attempt nor a browser page.
    store_tokens(password_token(), "");
    ASSERT_EQ(emulator->control("PUT", "users/alice", R"({"payment_required":true})").status, 200);
    EXPECT_EQ(apimanager::instance()->connect_from_config(holder(), true), connect_payment_required);
    EXPECT_EQ(log.text().find("[API] connexion OAuth"), std::string::npos);
    EXPECT_TRUE(api_test::opened_urls(launcher).empty());
    EXPECT_EQ(apimanager::instance()->get_connection_state(), disconnected);
}

TEST_P(ApiManagerTest, TwoThreadsWithARefusedTokenStartOneSignIn) {
    kestro_test::log_capture log(0);
    store_tokens("refused-token", "");
    auto first = connect_async(false);
    // An opened page proves that the first thread is in the middle of its sign-in, so the second
    // one surely meets it there.
    ASSERT_TRUE(api_test::pump_while_not([&] { return !api_test::opened_urls(launcher).empty(); }));
    auto second = connect_async(false);
    // Answered while the first sign-in still waits for browse() below, so the second call must
    // refuse instead of queueing.
    EXPECT_EQ(api_test::pump_until(second), connect_refused);
    browse();
    EXPECT_EQ(api_test::pump_until(first), connect_ok);
    EXPECT_EQ(api_test::opened_urls(launcher).size(), 1u);
    EXPECT_EQ(count_of(log.text(), "[API] connexion : erreur, une (re)connexion est d\xc3\xa9j\xc3\xa0 en cours"), 1u);
    EXPECT_EQ(apimanager::instance()->get_connection_state(), connected_no_task);

    // The new tokens went into the holder and into config.db, protected.
    serverconfig held;
    holder()->get_config(&held);
    EXPECT_EQ(held.access_token, apimanager::instance()->get_api().get_token());
    EXPECT_FALSE(held.refresh_token.empty());
    // Replaces the values in memory by the stored ones; equality then shows that the tokens were
    // saved and can be read back.
    holder()->reload();
    serverconfig reloaded;
    holder()->get_config(&reloaded);
    EXPECT_EQ(reloaded.access_token, held.access_token);
    EXPECT_EQ(reloaded.refresh_token, held.refresh_token);
    const std::string stored = kestro_test::read_file(get_config_db_path());
    // In an empty file the two searches below would pass without proving anything.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find(held.access_token), std::string::npos);
    EXPECT_EQ(stored.find(held.refresh_token), std::string::npos);
}

TEST_P(ApiManagerHttpTest, RetriedSignInAfterTheUserCancelled) {
    kestro_test::log_capture log(0);
    auto dialogs = std::make_shared<api_test::scripted_dialogs>();
    seam<message_dialogs>::install(dialogs);
    // Answers are used up in order: the first dialog gets 1, and the next stays open until
    // answer_latest cancels it.
    dialogs->script({1, api_test::scripted_dialogs::stay_open, 1});
    auto connecting = connect_async(true);
    ASSERT_TRUE(api_test::pump_while_not([&] { return api_test::opened_urls(launcher).size() == 1; }));
    dialogs->answer_latest(0);  // cancels the waiting dialog of the first attempt
    // The retry opens a page of its own, so the second recorded URL is the one to follow.
    browse(2);
    EXPECT_EQ(api_test::pump_until(connecting), connect_ok);
    EXPECT_EQ(count_of(log.text(), "[API] connexion : impossible de se connecter, nouvelle tentative dans 20 ms"), 1u);

    // Without retry the first outcome is the answer.
    apimanager::instance()->reset(false);
    // The commit above replaced the stored token with a working one, so a refused token is needed
    // again to force a sign-in.
    store_tokens("refused-token", "");
    // Empties the recorded pages; the wait below looks for exactly one.
    launcher.reset();
    dialogs->script({1});
    auto once = connect_async(false);
    ASSERT_TRUE(api_test::pump_while_not([&] { return api_test::opened_urls(launcher).size() == 1; }));
    dialogs->answer_latest(0);
    EXPECT_EQ(api_test::pump_until(once), connect_interrupted);
}

TEST_P(ApiManagerHttpTest, RefusedRenewalGoesStraightToTheBrowser) {
    kestro_test::log_capture log(0);
    // Both tokens are refused, so the renewal fails first and the browser is what remains.
    store_tokens("refused-token", "refused-refresh");
    auto connecting = connect_async(true);
    browse();
    EXPECT_EQ(api_test::pump_until(connecting), connect_ok);
    // No retry message means that the refused renewal led to the browser within the same attempt,
    // without a pause.
    EXPECT_EQ(log.text().find("nouvelle tentative"), std::string::npos);

    // When that sign-in fails too, the refused renewal decides: 1.
    apimanager::instance()->reset(false);
    store_tokens("refused-token", "refused-refresh");
    launcher.reset();
    // A page that cannot be opened makes the sign-in fail by itself, with nobody needed to cancel
    // it.
    launcher.set_desktop_result(false);
    EXPECT_EQ(apimanager::instance()->connect_from_config(holder(), false), connect_refused);
}

TEST_P(ApiManagerHttpTest, TaskAddedDuringAReconnectionSurvivesTheCommit) {
    store_tokens("refused-token", "");
    auto connecting = connect_async(true);
    ASSERT_TRUE(api_test::pump_while_not([&] { return !api_test::opened_urls(launcher).empty(); }));
    const std::string folder = kestro_test::make_temp_dir("task");
    // Changes the holder while the connection is under way. A commit that wrote back the record as
    // it was at the start would lose this task.
    ASSERT_NE(holder()->add_task(folder, 77, TwoWays, NoOverride), 0);
    browse();
    ASSERT_EQ(api_test::pump_until(connecting), connect_ok);
    // Reads the record back from storage, so the checks cover what was saved and not only what is
    // in memory.
    holder()->reload();
    serverconfig held;
    holder()->get_config(&held);
    ASSERT_EQ(held.tasks.size(), 1u);
    EXPECT_EQ(held.tasks[0].local_folder, folder);
    EXPECT_FALSE(held.access_token.empty());
}

TEST_P(ApiManagerHttpTest, CommitNeedsItsOwnCheck) {
    store_tokens("refused-token", "");
    auto connecting = connect_async(false);
    // By the time a page is open the stored token has been refused, so the faults added next
    // cannot be used up by that earlier check.
    ASSERT_TRUE(api_test::pump_while_not([&] { return !api_test::opened_urls(launcher).empty(); }));
    // The sign-in's own account read and the commit's check both fail.
    api_test::add_fault(*emulator, R"({"path":"/api/account","times":2,"status":500})");
    browse();
    EXPECT_EQ(api_test::pump_until(connecting), connect_error);
    EXPECT_EQ(apimanager::instance()->get_connection_state(), disconnected);
    // The browser part went through, yet without a passed check neither a session nor a token may
    // remain.
    EXPECT_TRUE(apimanager::instance()->get_api().get_token().empty());
}

TEST_P(ApiManagerHttpTest, DroppedSessionNeverSaysTheContentWasDeleted) {
    store_tokens(password_token(), "");
    // Different ways in which the account read can fail without a clear answer: a closed
    // connection, two server errors, an HTML page, JSON that breaks off, and a reply without the
    // version header.
    const std::string faults[] = {
        R"({"path":"/api/account","close":true})",
        R"({"path":"/api/account","status":503})",
        R"({"path":"/api/account","status":500})",
        R"({"path":"/api/account","html":true})",
        R"({"path":"/api/account","status":200,"body":"{\"id\":"})",
        R"({"path":"/api/account","status":200,"version_header":null})",
    };
    for (const std::string& fault : faults) {
        apimanager* manager = apimanager::instance();
        // Every round starts from a working session, so the fault always strikes one that has
        // something to lose.
        ASSERT_EQ(manager->connect_from_config(holder(), false), connect_ok);
        api_test::add_fault(*emulator, fault);
        const connect_result again = manager->connect_from_config(holder(), false);
        EXPECT_TRUE(again == connect_error || again == connect_refused) << fault << " " << again;
        apifunctions client;
        accountinfos account;
        // A marker that shows whether the call empties the caller's account record.
        account.login = "stale";
        // Caught here so that the message names the fault and the remaining ones still run; any
        // such exception fails the test.
        try {
            manager->disconnect_and_refresh(client, &account);
        } catch (const tessalyexception& e) {
            ADD_FAILURE() << fault << " raised code " << e.code();
        }
        EXPECT_EQ(manager->get_connection_state(), disconnected) << fault;
        // The session is dropped but not logged out: the caller's client receives the manager's
        // token, and that token is still there.
        EXPECT_EQ(client.get_token(), manager->get_api().get_token()) << fault;
        EXPECT_FALSE(client.get_token().empty()) << fault;
        EXPECT_TRUE(account.login.empty()) << fault;
        api_test::clear_faults(*emulator);
    }
}

TEST_P(ApiManagerHttpTest, SeamsAndSignInObject) {
    install_api_seams();
    const auto seam_client = seam<session_client>::get();
    ASSERT_TRUE(seam_client);
    apifunctions copy;
    // With no session yet, the seam must say so instead of handing out an empty client.
    EXPECT_FALSE(seam_client->copy_client(copy));

    serverconfig config;
    holder()->get_config(&config);
    // The sign-in writes its new tokens into config, which therefore has to outlive it. The test
    // owns the returned object and deletes it below.
    OAuth* sign_in = apimanager::instance()->create_oauth(&config);
    sign_in->disableMessageBox();
    auto result = std::async(std::launch::async, [sign_in] {
        sign_in->start();
        return sign_in->waitForResult(60000);
    });
    browse();
    EXPECT_EQ(api_test::pump_until(result), OAuth::Connected);
    // The manager may take over the session slightly after the result is out, so the state is
    // waited for instead of checked at once.
    ASSERT_TRUE(api_test::pump_while_not(
        [] { return apimanager::instance()->get_connection_state() != disconnected; }));
    EXPECT_TRUE(seam_client->copy_client(copy));
    EXPECT_EQ(copy.get_token(), config.access_token);
    delete sign_in;

    // The session's switches: paused shapes the state; a reset drops the session.
    const auto control = seam<session_control>::get();
    ASSERT_TRUE(control);
    apimanager::instance()->set_has_tasks(true);
    control->set_paused(true);
    EXPECT_EQ(apimanager::instance()->get_connection_state(), connected_paused);
    control->reset(false);
    EXPECT_EQ(apimanager::instance()->get_connection_state(), disconnected);
    // The same seam object follows the manager: it gave a client while the session lasted and
    // refuses again after the reset.
    EXPECT_FALSE(seam_client->copy_client(copy));
}

TEST_P(ApiManagerHttpTest, AppliedProxyCarriesTheSessionClient) {
    kestro_test::ForwardProxy relay;
    store_tokens(password_token(), "");
    ASSERT_EQ(apimanager::instance()->connect_from_config(holder(), false), connect_ok);
    serverconfig config;
    holder()->get_config(&config);
    // Only this local copy is changed; it reaches the manager through apply_proxy.
    config.proxy.useproxy = true;
    config.proxy.host = "127.0.0.1";
    config.proxy.port = relay.port();
    apimanager::instance()->apply_proxy(config);
    // The session was connected without a proxy, so this request shows that the existing client
    // was switched over without a new sign-in.
    ASSERT_NE(apimanager::instance()->get_api().get_public_config(), nullptr);
    const auto relayed = relay.relayed();
    // The relay must have carried both the proxy test and the call itself; other requests between
    // them do not matter.
    EXPECT_NE(std::find(relayed.begin(), relayed.end(), "GET " + url("/proxy_detect")), relayed.end());
    EXPECT_NE(std::find(relayed.begin(), relayed.end(), "GET " + url("/api/publicconfig")),
              relayed.end());
}

INSTANTIATE_TEST_SUITE_P(Schemes, ApiManagerTest, ::testing::Bool(), api_test::scheme_name);
INSTANTIATE_TEST_SUITE_P(Plain, ApiManagerHttpTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
