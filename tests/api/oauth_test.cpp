// The browser sign-in against the emulator: the authorize URL handed to the launcher's
// recording double, the relay of the redirect into the listener, the token exchange, the account
// check, and the refusals (foreign, repeated or another user's relays, silent or surplus
// connections, a taken port, another account, an unreadable account), renewal, time-out with
// the listening it ends, cancellation; the PKCE secrets, the relay format and the URL-scheme
// registration.
#include "api/apifunctions.h"
#include "api/oauth.h"
#include "api/oauth_pkce.h"
#include "api/oauth_relay.h"
#include "api/oauth_relay_listener.h"
#include "api/support/api_support.h"
#include "api/support/oauth_support.h"
#include "api/translate_qstring.h"

#include "core/seam.h"
#include "database/configurationmanager.h"
#include "platform/url_scheme.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/other_user_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <future>
#include <regex>

namespace {

using api_test::EmulatorTest;

// Runs each sign-in on a worker thread while the test's own thread keeps processing events. A
// recording launcher and scripted dialogs take the place of the browser and the user. The OAuth
// object works on the fixture's config, where a successful sign-in leaves its tokens.
class OAuthTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        // Takes a port that is free at this moment, so that a test does not depend on a fixed one.
        set_oauth_relay_port(static_cast<std::uint16_t>(api_test::free_port()));
        plat::set_launcher(&launcher);
        seam<message_dialogs>::install(dialogs);
        config.apiHost = "127.0.0.1";
        config.port = emulator->port();
        config.useSsl = GetParam();
        // The configuration manager is shared by the whole process, so tokens held since an
        // earlier test are emptied first.
        configurationmanager::instance()->set_access_token("");
        configurationmanager::instance()->set_refresh_token("");
    }
    void TearDown() override {
        // Port and idle time are process-wide settings, so what SetUp or a single test changed
        // must not reach the next test.
        set_oauth_relay_port(0);
        set_oauth_relay_idle_timeout_ms(0);
    }

    // Runs start() and waitForResult off the application's thread.
    std::future<OAuth::Result> start(OAuth& sign_in, int wait_ms = 60000) {
        return std::async(std::launch::async, [&sign_in, wait_ms] {
            sign_in.start();
            return sign_in.waitForResult(wait_ms);
        });
    }
    std::future<OAuth::Result> refresh(OAuth& sign_in) {
        return std::async(std::launch::async, [&sign_in] {
            sign_in.refresh();
            return sign_in.waitForResult(60000);
        });
    }

    // The authorize URL of the `n`th browser attempt, once the launcher got it.
    std::string opened(std::size_t n = 1) {
        EXPECT_TRUE(api_test::pump_while_not(
            [&] { return api_test::opened_urls(launcher).size() >= n; }));
        const auto urls = api_test::opened_urls(launcher);
        return urls.size() >= n ? urls[n - 1] : std::string();
    }

    // Sends a redirect as the second process would, while events go on.
    bool relay(const std::string& redirect) {
        auto sent = std::async(std::launch::async, [redirect] { return relay_oauth_redirect(redirect); });
        return api_test::pump_until(sent);
    }

    // The browser: asks the emulator for the authorize URL and relays its redirect.
    std::string browse(std::size_t n = 1) {
        const std::string redirect = api_test::follow_authorize(*emulator, opened(n));
        EXPECT_TRUE(relay(redirect)) << redirect;
        return redirect;
    }

    // A browser sign-in without the explanatory dialog, to its outcome.
    OAuth::Result signed_in(OAuth& sign_in) {
        sign_in.disableMessageBox();
        auto result = start(sign_in);
        browse();
        return api_test::pump_until(result);
    }

    // A finished sign-in's tokens in `config`.
    void sign_in_once() {
        OAuth sign_in(&config);
        ASSERT_EQ(signed_in(sign_in), OAuth::Connected);
        // Forgets the URL of this sign-in, so that a later check for an empty list or for the
        // first attempt concerns new calls only.
        launcher.reset();
    }

    // Signs in by password with a separate client to learn the account id the emulator gives
    // alice. It returns an empty string if the account cannot be read.
    std::string alice_id() {
        apifunctions client;
        client.set_base_url(emulator->base_url());
        EXPECT_EQ(client.authenticate("", "alice", "secret"), 0);
        const auto account = client.get_account_infos().first;
        return account ? account->id : std::string();
    }

    // Counts code exchanges and renewals alike, since both go to this target. Each comparison adds
    // 0 or 1.
    int token_requests() {
        int count = 0;
        for (const auto& r : api_test::requests(*emulator)) count += r.target == "/oauth2/token";
        return count;
    }

    plat::recording_launcher launcher;
    std::shared_ptr<api_test::scripted_dialogs> dialogs = std::make_shared<api_test::scripted_dialogs>();
    serverconfig config;
};

// Adds nothing to the fixture. Being a type of its own, it can be instantiated with false only, so
// its tests run once, over plain HTTP.
class OAuthHttpTest : public OAuthTest {};

// Every `finished` of the object, received on the application's thread.
void results_into(OAuth& sign_in, std::vector<OAuth::Result>& out) {
    // With the OAuth as context object the lambda runs on the thread that owns it, not on the
    // worker. A signal emitted on the worker is therefore queued, and tests must process events
    // before they read the list.
    QObject::connect(&sign_in, &OAuth::finished, &sign_in,
                     [&out](OAuth::Result r) { out.push_back(r); });
}

TEST_P(OAuthTest, WholeSignInThroughTheBrowserAndTheRelay) {
    kestro_test::log_capture log(0);
    dialogs->script({1});  // Continue; the waiting dialog then stays open
    OAuth sign_in(&config);
    std::vector<OAuth::Result> finished;
    results_into(sign_in, finished);
    auto result = start(sign_in);

    // The browser is handed the listener's one-time address, which leads to the authorize URL.
    const std::string url = api_test::location_of(*emulator, opened());
    const QUrl authorize(QString::fromStdString(url));
    EXPECT_EQ(authorize.scheme().toStdString(), GetParam() ? "https" : "http");
    EXPECT_EQ(authorize.toString(QUrl::RemoveQuery).toStdString(),
              emulator->base_url() + "/oauth2/authorize");
    const auto items = QUrlQuery(authorize).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 6);
    const char* const names[] = {"client_id", "response_type", "redirect_uri", "code_challenge",
                                 "code_challenge_method", "state"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(items[i].first.toStdString(), names[i]);
    EXPECT_TRUE(std::regex_match(items[0].second.toStdString(), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(items[1].second, "code");
    EXPECT_EQ(items[2].second, "kv-drive://oauth");
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits per character base64url needs 43
    // characters without padding.
    EXPECT_EQ(items[3].second.size(), 43);
    EXPECT_EQ(items[4].second, "S256");
    EXPECT_TRUE(std::regex_match(items[5].second.toStdString(), std::regex("[0-9a-f]{32}")));

    const std::string redirect = api_test::follow_authorize(*emulator, url);
    EXPECT_TRUE(relay(redirect)) << redirect;
    EXPECT_EQ(redirect.rfind("kv-drive://oauth?code=", 0), 0u);
    ASSERT_EQ(api_test::pump_until(result), OAuth::Connected);
    api_test::pump_while_not([&] { return finished.size() > 0; });
    // One more round of events after the first signal, so that a second one still in the queue
    // would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.size(), 1);

    // The tokens: in the record, in the holder (not saved), and as the client's bearer.
    EXPECT_FALSE(config.access_token.empty());
    EXPECT_FALSE(config.refresh_token.empty());
    EXPECT_EQ(sign_in.get_api().get_token(), config.access_token);
    serverconfig held;
    configurationmanager::instance()->get_config(&held);
    EXPECT_EQ(held.access_token, config.access_token);
    EXPECT_EQ(held.refresh_token, config.refresh_token);

    // The platform check, the code exchange with the latest verifier, then the account.
    const auto log_entries = api_test::requests(*emulator);
    std::vector<std::string> targets;
    // For a target without a query find() returns npos, and substr then keeps the whole target.
    for (const auto& r : log_entries) targets.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
    // Besides the order, this fixes the positions used below: entry 2 is the token exchange and
    // entry 3 the account request.
    EXPECT_EQ(targets, (std::vector<std::string>{"GET /api/publicconfig", "GET /oauth2/authorize",
                                                 "POST /oauth2/token", "GET /api/account"}));
    const auto& exchange = log_entries[2];
    const QUrlQuery form(QString::fromStdString(exchange.body));
    const auto fields = form.queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(fields.size(), 5);
    EXPECT_EQ(fields[0].first, "client_id");
    EXPECT_EQ(fields[1].first, "grant_type");
    EXPECT_EQ(fields[1].second, "authorization_code");
    EXPECT_EQ(fields[2].first, "code");
    EXPECT_EQ(fields[3].first, "code_verifier");
    EXPECT_EQ(fields[3].second.size(), 64);
    // Links two separate requests: the verifier sent with the code must hash to the challenge that
    // was in the authorize URL, or a platform checking PKCE would refuse the exchange.
    EXPECT_EQ(oauth_pkce::challenge(fields[3].second.toStdString()), items[3].second.toStdString());
    EXPECT_EQ(fields[4].second, "kv-drive://oauth");
    EXPECT_EQ(api_test::lines_named(log_entries[3], "Authorization").front(),
              "Authorization: Bearer " + config.access_token);

    // The explanatory dialog, then the waiting one, hidden once the tokens arrived.
    const auto shown = dialogs->dialogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].icon, message_dialogs::warning);
    EXPECT_EQ(shown[0].buttons, message_dialogs::continue_on | message_dialogs::cancel);
    EXPECT_EQ(shown[0].text, translate_qstring("MSGBOX_OAUTH_MESSAGE"));
    EXPECT_EQ(shown[1].buttons, message_dialogs::cancel);
    // Nobody answered the waiting dialog; the sign-in itself took it down.
    EXPECT_TRUE(shown[1].hidden);

    // No secret in the log.
    const std::string text = log.text();
    EXPECT_EQ(text.find(config.access_token), std::string::npos);
    EXPECT_EQ(text.find(config.refresh_token), std::string::npos);
    EXPECT_EQ(text.find(fields[2].second.toStdString()), std::string::npos);
    EXPECT_EQ(text.find(fields[3].second.toStdString()), std::string::npos);
    // This line must be present. It proves that the capture worked, without which the four absent
    // secrets above would prove nothing.
    EXPECT_NE(text.find("[OAUTH] r\xc3\xa9sultat : connect\xc3\xa9"), std::string::npos);
}

TEST_P(OAuthHttpTest, PlatformCheckTable) {
    struct row {
        std::string settings;
        OAuth::Result expected;  // Connected: the check passed and the browser step began
    };
    // Version 7.1 is the lowest accepted here, and 7.0.9 is still too old. A lone "7" does not
    // count as a platform at all, while "dev.build" does but is treated as unsupported. In the
    // last row the version is good and the feature flags stop the sign-in.
    const row rows[] = {
        {R"({"version_header":"7.0.9"})", OAuth::OAuth2NotSupported},
        {R"({"version_header":"7.1"})", OAuth::Connected},
        {R"({"version_header":"8.0"})", OAuth::Connected},
        {R"({"version_header":"7"})", OAuth::NotAPlatform},
        {R"({"version_header":"dev.build"})", OAuth::OAuth2NotSupported},
        {R"({"version_header":"7.2.0","publicconfig":{"features":{"lock_read":true,"watermark":true}}})",
         OAuth::WatermarkEnabled},
    };
    for (const row& r : rows) {
        api_test::set_settings(*emulator, r.settings);
        launcher.reset();
        launcher.set_desktop_result(false);  // a passed check ends at the browser
        OAuth sign_in(&config);
        sign_in.disableMessageBox();
        auto result = start(sign_in);
        const OAuth::Result got = api_test::pump_until(result);
        if (r.expected == OAuth::Connected) {
            // A passed check also ends in an error here, because the launcher reports failure. The
            // one recorded URL is what shows that the browser step was reached.
            EXPECT_EQ(got, OAuth::UnknownError) << r.settings;
            EXPECT_EQ(api_test::opened_urls(launcher).size(), 1u) << r.settings;
        } else {
            EXPECT_EQ(got, r.expected) << r.settings;
            EXPECT_TRUE(api_test::opened_urls(launcher).empty()) << r.settings;
        }
    }
    // Sets a supported version again, so that only the 500 can explain the result.
    api_test::set_settings(*emulator, R"({"version_header":"7.2.0"})");
    api_test::add_fault(*emulator, R"({"path":"/api/publicconfig","status":500})");
    OAuth sign_in(&config);
    auto result = start(sign_in);
    EXPECT_EQ(api_test::pump_until(result), OAuth::NotAPlatform);
}

// What the browser is handed stands in command lines (xdg-open's, the browser's), which every
// local user can read: it is a one-time address of the sign-in's own listener, without the state
// or the code challenge. Another user's request for it is closed unanswered; this user's first
// one is redirected to the authorize URL, any later one or any other page gets a 404, and the
// sign-in still completes.
TEST_P(OAuthHttpTest, TheBrowserIsHandedAOneTimeAddressThatGivesAnotherUserNothing) {
    OAuth sign_in(&config);
    sign_in.disableMessageBox();
    auto result = start(sign_in);
    const std::string address = opened();
    const std::string prefix = "http://127.0.0.1:" + std::to_string(oauth_relay_port()) + "/sign-in/";
    EXPECT_EQ(address.rfind(prefix, 0), 0u) << address;
    EXPECT_TRUE(std::regex_match(address.substr(prefix.size()), std::regex("[0-9a-f]{32}"))) << address;
    for (const char* secret : {"state", "code_challenge", "authorize", "client_id"})
        EXPECT_EQ(address.find(secret), std::string::npos) << secret;
    // Written out as raw bytes because the other user's client sends exactly what it is given. The
    // request path starts at "/sign-in/", without scheme and host.
    const QByteArray request = "GET " + QByteArray::fromStdString(address.substr(address.find("/sign-in/"))) +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    // Without the means to act as another user only this block is left out; the rest of the test
    // still runs.
    if (kestro_test::can_act_as_other_user()) {
        auto foreign = std::async(std::launch::async, [&request] {
            return kestro_test::exchange_as_other_user(oauth_relay_port(), request);
        });
        const kestro_test::other_user_exchange exchange = api_test::pump_until(foreign);
        ASSERT_TRUE(exchange.ran) << exchange.error;
        EXPECT_EQ(exchange.reply, QByteArray()) << "another user got an answer";
    }
    // A wrong token of the right length gets no redirect, and it does not use up the real address,
    // which still works on the next line.
    EXPECT_EQ(api_test::location_of(*emulator, prefix + "00000000000000000000000000000000"), "");
    const std::string authorize = api_test::location_of(*emulator, address);
    EXPECT_EQ(authorize.rfind(emulator->base_url() + "/oauth2/authorize?", 0), 0u) << authorize;
    EXPECT_NE(authorize.find("&state="), std::string::npos) << authorize;
    EXPECT_NE(authorize.find("code_challenge="), std::string::npos) << authorize;
    EXPECT_EQ(api_test::location_of(*emulator, address), "") << "the address led there a second time";

    const std::string redirect = api_test::follow_authorize(*emulator, authorize);
    EXPECT_TRUE(relay(redirect)) << redirect;
    EXPECT_EQ(api_test::pump_until(result), OAuth::Connected);
}

TEST_P(OAuthTest, ForeignAndRepeatedRelaysAreRefused) {
    kestro_test::log_capture log(0);
    OAuth sign_in(&config);
    sign_in.disableMessageBox();
    int codes = 0;
    QObject::connect(&sign_in, &OAuth::codeReceived, &sign_in, [&codes] { ++codes; });
    auto result = start(sign_in);
    const std::string url = opened();
    const std::string redirect = api_test::follow_authorize(*emulator, url);
    // The code is taken from the genuine redirect, so the messages below fail for their state
    // alone.
    const std::string code = QUrlQuery(QUrl(QString::fromStdString(redirect)))
                                 .queryItemValue("code", QUrl::FullyDecoded).toStdString();

    // Another process's messages: the right code without state, then with another state.
    EXPECT_TRUE(relay("kv-drive://oauth?code=" + code));
    EXPECT_TRUE(relay("kv-drive://oauth?code=" + code + "&state=00000000000000000000000000000000"));
    // Signals from the worker would wait in the queue; without this call a count of 0 could merely
    // mean not delivered yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(codes, 0);
    EXPECT_EQ(token_requests(), 0);

    EXPECT_TRUE(relay(redirect));
    EXPECT_EQ(api_test::pump_until(result), OAuth::Connected);
    // The same redirect again finds no listener: one exchange only.
    EXPECT_FALSE(relay(redirect));
    QCoreApplication::processEvents();
    EXPECT_EQ(codes, 1);
    EXPECT_EQ(token_requests(), 1);
    const std::string text = log.text();
    std::size_t refusals = 0;
    for (auto at = text.find("message de redirection refus"); at != std::string::npos;
         at = text.find("message de redirection refus", at + 1))
        ++refusals;
    // Two refusals for the two forged messages. The redirect sent again after the end is not among
    // them, as no listener was left to refuse it.
    EXPECT_EQ(refusals, 2u);
}

TEST_P(OAuthHttpTest, ARedirectRelayedByAnotherUserIsRefused) {
    if (!kestro_test::can_act_as_other_user()) GTEST_SKIP() << "needs root to run a client as another user";
    OAuth sign_in(&config);
    sign_in.disableMessageBox();
    int codes = 0;
    QObject::connect(&sign_in, &OAuth::codeReceived, &sign_in, [&codes] { ++codes; });
    auto result = start(sign_in);
    const std::string redirect = api_test::follow_authorize(*emulator, opened());

    // The genuine redirect (right code, right state) sent by user nobody, as the relay sends it.
    QByteArray message = QByteArray::fromStdString(redirect.substr(redirect.find('?') + 1));
    message.append('\0');
    auto foreign = std::async(std::launch::async, [&message] {
        return kestro_test::exchange_as_other_user(oauth_relay_port(), message, true);
    });
    const kestro_test::other_user_exchange exchange = api_test::pump_until(foreign);
    ASSERT_TRUE(exchange.ran) << exchange.error;
    // The condition is never true, so this just processes events until the limit. It gives a
    // wrongly accepted message time to show up in the counters.
    api_test::pump_while_not([] { return false; }, 200);
    EXPECT_EQ(codes, 0);
    EXPECT_EQ(token_requests(), 0);

    // This user's relay of it ends the sign-in.
    EXPECT_TRUE(relay(redirect));
    // The refused attempt must not have ended the listening or used up the code, or the same
    // redirect could not succeed now.
    EXPECT_EQ(api_test::pump_until(result), OAuth::Connected);
    EXPECT_EQ(codes, 1);
}

TEST_P(OAuthHttpTest, TheListenerHoldsAFewConnectionsAndClosesSilentOnes) {
    set_oauth_relay_idle_timeout_ms(500);
    OAuth sign_in(&config);
    sign_in.disableMessageBox();
    auto result = start(sign_in);
    // Obtained before the flood of connections, so the listener is known to be up and the later
    // relay needs nothing more from the browser.
    const std::string redirect = api_test::follow_authorize(*emulator, opened());

    // Held by pointer because a QTcpSocket can be neither copied nor moved.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), oauth_relay_port());
    }
    const auto connected = [&] {
        int count = 0;
        for (const auto& socket : silent) count += socket->state() == QAbstractSocket::ConnectedState;
        return count;
    };
    const auto closed = [&] {
        int count = 0;
        for (const auto& socket : silent) count += socket->state() == QAbstractSocket::UnconnectedState;
        return count;
    };
    // All but a few are closed at once; those few once they have been silent for a while.
    EXPECT_TRUE(api_test::pump_while_not([&] { return closed() >= 20 - oauth_relay_listener::max_connections; },
                                         400));
    EXPECT_EQ(connected(), oauth_relay_listener::max_connections);
    // Now the idle time has to close the remaining ones as well, which frees their places for the
    // real relay below.
    EXPECT_TRUE(api_test::pump_while_not([&] { return closed() == 20; }, 10000));

    // The redirect still gets through.
    EXPECT_TRUE(relay(redirect));
    EXPECT_EQ(api_test::pump_until(result), OAuth::Connected);
}

TEST_P(OAuthHttpTest, TakenPortEndsTheSignInWithoutBrowser) {
    kestro_test::log_capture log(0);
    QTcpServer squatter;
    // Takes the port before the sign-in starts. The listener must be up before the browser is
    // opened, as a redirect would otherwise have nowhere to go.
    ASSERT_TRUE(squatter.listen(QHostAddress(QHostAddress::LocalHost), oauth_relay_port()));
    OAuth sign_in(&config);
    sign_in.disableMessageBox();
    auto result = start(sign_in);
    EXPECT_EQ(api_test::pump_until(result), OAuth::UnknownError);
    EXPECT_TRUE(api_test::opened_urls(launcher).empty());
    // The literals are split after \xa9 because the next letter, e or c, is also a hex digit and
    // would be read as part of the escape.
    EXPECT_NE(log.text().find("[OAUTH] erreur : impossible de cr\xc3\xa9""er le serveur d'\xc3\xa9""coute"),
              std::string::npos);
}

TEST_P(OAuthHttpTest, RenewalCases) {
    // A renewal needs a refresh token the emulator has issued, so a full sign-in comes first.
    sign_in_once();
    const std::string first_access = config.access_token;
    const std::string first_refresh = config.refresh_token;
    {
        OAuth renewal(&config);
        auto result = refresh(renewal);
        EXPECT_EQ(api_test::pump_until(result), OAuth::Connected);
        // A renewal replaces both tokens, so the new refresh token has to be stored along with the
        // access token.
        EXPECT_NE(config.refresh_token, first_refresh);
        EXPECT_NE(config.access_token, first_access);
        EXPECT_EQ(renewal.get_api().get_token(), config.access_token);
        EXPECT_TRUE(api_test::opened_urls(launcher).empty());
    }
    // Taken after the successful renewal, so each row starts from tokens that are current.
    const serverconfig before = config;
    struct row {
        std::string fault;  // empty: a refresh token the platform does not know
        OAuth::Result expected;
    };
    // Only an unknown token and a 401 mean that the token is invalid, and 402 has a result of its
    // own. Everything else is UnknownError, including a 200 whose body has an access token but no
    // refresh token.
    const row rows[] = {
        {"", OAuth::InvalidToken},
        {R"({"path":"/oauth2/token","times":1,"status":401})", OAuth::InvalidToken},
        {R"({"path":"/oauth2/token","times":1,"status":200,"body":{"access_token":"only"}})",
         OAuth::UnknownError},
        {R"({"path":"/oauth2/token","times":1,"status":402})", OAuth::PaymentRequired},
        {R"({"path":"/oauth2/token","times":1,"status":410})", OAuth::UnknownError},
        {R"({"path":"/oauth2/token","times":1,"html":true})", OAuth::UnknownError},
        // Twice: libcurl sends a request again once when a reused connection was closed.
        {R"({"path":"/oauth2/token","times":2,"close":true})", OAuth::UnknownError},
    };
    for (const row& r : rows) {
        config = before;
        if (r.fault.empty()) {
            config.refresh_token = "not-a-token";
        } else {
            api_test::add_fault(*emulator, r.fault);
        }
        // Copied after the row's own change, so "unchanged" means equal to what was sent, even for
        // "not-a-token".
        const serverconfig asked = config;
        OAuth renewal(&config);
        auto result = refresh(renewal);
        EXPECT_EQ(api_test::pump_until(result), r.expected) << r.fault;
        EXPECT_EQ(config.access_token, asked.access_token) << r.fault;
        EXPECT_EQ(config.refresh_token, asked.refresh_token) << r.fault;
        // Removes a fault that was not used up, which would otherwise answer the next row's
        // request.
        api_test::clear_faults(*emulator);
    }
}

TEST_P(OAuthHttpTest, AnotherAccountIsRefusedAfterTheDialog) {
    kestro_test::log_capture log(0);
    config.accountid = "4242424242";
    OAuth sign_in(&config);
    // signed_in() turns off the explanatory dialog only. The message about the wrong account is
    // still shown, as the single dialog below confirms.
    EXPECT_EQ(signed_in(sign_in), OAuth::UnknownError);
    EXPECT_TRUE(config.access_token.empty());
    EXPECT_TRUE(config.refresh_token.empty());
    // The tokens had already been obtained when the account was compared, so they must be gone
    // from the client and the shared holder too, not just from the record.
    EXPECT_TRUE(sign_in.get_api().get_token().empty());
    serverconfig held;
    configurationmanager::instance()->get_config(&held);
    EXPECT_TRUE(held.access_token.empty());
    const auto shown = dialogs->dialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].waited);
    EXPECT_EQ(shown[0].buttons, message_dialogs::continue_on);
    EXPECT_TRUE(shown[0].text.startsWith(translate_qstring("TL_GUI_OUATH_MODAL_ERROR_TITLE")));
    EXPECT_NE(log.text().find("changement de compte, '4242424242' -> '"), std::string::npos);

    // The configured account itself is accepted.
    config.accountid = alice_id();
    // Without the reset opened() would return the first sign-in's address at once, and that one
    // has been used up.
    launcher.reset();
    OAuth again(&config);
    EXPECT_EQ(signed_in(again), OAuth::Connected);
}

TEST_P(OAuthHttpTest, UnreadableAccountKeepsTheTokensOfAConfiguredAccount) {
    // Must come before the fault is armed: alice_id() reads the account itself and would use up
    // the single 500.
    config.accountid = alice_id();
    config.access_token = "old-access";
    config.refresh_token = "old-refresh";
    api_test::add_fault(*emulator, R"({"path":"/api/account","times":1,"status":500})");
    OAuth sign_in(&config);
    EXPECT_EQ(signed_in(sign_in), OAuth::UnknownError);
    EXPECT_EQ(config.access_token, "old-access");
    EXPECT_EQ(config.refresh_token, "old-refresh");
    // Not knowing the account is treated differently from knowing it is the wrong one: the sign-in
    // fails, but no dialog accuses the user of a change of account.
    EXPECT_TRUE(dialogs->dialogs().empty());

    // Without a configured account there is nothing to compare with: the sign-in stands.
    config = serverconfig();
    config.apiHost = "127.0.0.1";
    config.port = emulator->port();
    config.useSsl = false;
    launcher.reset();
    api_test::add_fault(*emulator, R"({"path":"/api/account","times":1,"status":500})");
    OAuth first(&config);
    EXPECT_EQ(signed_in(first), OAuth::Connected);
    EXPECT_FALSE(config.access_token.empty());
}

TEST_P(OAuthHttpTest, TimeOutEndsTheSignInAndItsListening) {
    OAuth sign_in(&config);
    sign_in.disableMessageBox();
    std::vector<OAuth::Result> finished;
    results_into(sign_in, finished);
    // The short limit of 300 is what ends this sign-in. The redirect is fetched meanwhile but held
    // back until after the time-out.
    auto result = start(sign_in, 300);
    const std::string redirect = api_test::follow_authorize(*emulator, opened());
    EXPECT_EQ(api_test::pump_until(result), OAuth::TimeOut);
    QCoreApplication::processEvents();
    // Waiting again on a finished sign-in returns the stored result, whether the limit is 0 or,
    // further down, -1.
    auto again = std::async(std::launch::async, [&] { return sign_in.waitForResult(0); });
    EXPECT_EQ(api_test::pump_until(again), OAuth::TimeOut);

    // The redirect is listened for only during a sign-in: a late one finds nobody.
    EXPECT_FALSE(relay(redirect));
    QCoreApplication::processEvents();
    EXPECT_TRUE(config.access_token.empty());
    EXPECT_EQ(token_requests(), 0);
    auto last = std::async(std::launch::async, [&] { return sign_in.waitForResult(-1); });
    EXPECT_EQ(api_test::pump_until(last), OAuth::TimeOut);
    QCoreApplication::processEvents();
    // Neither the repeated waits nor the late redirect made the object emit finished a second
    // time.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0], OAuth::TimeOut);
}

TEST_P(OAuthHttpTest, CancelOfTheWaitingDialogInterrupts) {
    // Answers the explanatory dialog only; the waiting dialog stays open until answer_latest()
    // below.
    dialogs->script({1});
    OAuth sign_in(&config);
    auto result = start(sign_in);
    const std::string redirect = api_test::follow_authorize(*emulator, opened());
    // Any answer but 0 changes nothing.
    QMetaObject::invokeMethod(&sign_in, "cancel", Qt::DirectConnection, Q_ARG(int, 1));
    QCoreApplication::processEvents();
    dialogs->answer_latest(0);
    EXPECT_EQ(api_test::pump_until(result), OAuth::Interrupted);
    // The listener is gone.
    EXPECT_FALSE(relay(redirect));
    EXPECT_TRUE(config.access_token.empty());
}

TEST_P(OAuthHttpTest, RefusedExplanationQuitsTheApplication) {
    dialogs->script({0});
    OAuth sign_in(&config);
    std::future<void> started;
    // Starts the sign-in from inside the event loop: the refusal quits the application, which has
    // an effect only while exec() is running. The future is therefore assigned during exec() and
    // may be waited for only afterwards.
    QTimer::singleShot(0, [&] {
        started = std::async(std::launch::async, [&] { sign_in.start(); });
    });
    // The refusal ends the event loop with exit code -2. If it did not, exec() would not return
    // and the test would hang.
    EXPECT_EQ(QCoreApplication::exec(), -2);
    started.wait();
    EXPECT_TRUE(api_test::opened_urls(launcher).empty());
}

TEST_P(OAuthHttpTest, UrlSchemeIsRegisteredForTheUser) {
    // Constructing the object is enough to write the registration; no sign-in is started here.
    OAuth sign_in(&config);
    const std::string entry =
        kestro_test::read_file(plat::url_scheme_entry_path("kestrova-derav-url.desktop").toStdString());
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/kv-drive;\n"), std::string::npos);
    // The test's own path holds no character that needs quoting.
    EXPECT_NE(entry.find("Exec=" + QCoreApplication::applicationFilePath().toStdString() + " %u\n"),
              std::string::npos);
    const std::string list = kestro_test::read_file(plat::mimeapps_list_path().toStdString());
    // The desktop entry only declares what it can handle. This line in the user's list makes it
    // the default for the scheme, so both files are needed.
    EXPECT_NE(list.find("[Default Applications]\nx-scheme-handler/kv-drive=kestrova-derav-url.desktop\n"),
              std::string::npos);
}

TEST(OAuthPieces, PkceSecrets) {
    const std::string a = oauth_pkce::make_verifier();
    const std::string b = oauth_pkce::make_verifier();
    // 64 characters lie within the 43 to 128 that PKCE allows, and letters and digits need no
    // escaping in a form body.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-zA-Z]{64}")));
    EXPECT_NE(a, b);
    // The example pair of the PKCE standard.
    EXPECT_EQ(oauth_pkce::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const std::string challenge = oauth_pkce::challenge(a);
    EXPECT_EQ(challenge.size(), 43u);
    // The challenge travels in a URL, so it must be base64url without padding: none of these three
    // characters may occur.
    EXPECT_EQ(challenge.find_first_of("=+/"), std::string::npos);
    const std::string state = oauth_pkce::make_state();
    EXPECT_TRUE(std::regex_match(state, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(state, oauth_pkce::make_state());
}

TEST(OAuthPieces, RelayMessageTable) {
    struct row {
        QByteArray bytes;
        std::string code;
        std::string state;
        bool has_state;
    };
    // Reading stops at the first zero byte: "xyz" is dropped, and a message that begins with one
    // is empty. The rows with a zero byte give their length, 21 and 18, because the constructor
    // would otherwise stop there. The parameters may come in either order and are percent-decoded,
    // so a%2Bb%20c gives "a+b c". has_state tells a missing state from an empty one.
    const row rows[] = {
        {QByteArray("code=ABC&state=s1\0xyz", 21), "ABC", "s1", true},
        {QByteArray("code=ABC&state=s1"), "ABC", "s1", true},
        {QByteArray("code=ABC"), "ABC", "", false},
        {QByteArray("state=s1&code=a%2Bb%20c"), "a+b c", "s1", true},
        {QByteArray("\0code=ABC&state=s1", 18), "", "", false},
    };
    for (const row& r : rows) {
        const oauth_relay_message message = read_relay_message(r.bytes);
        EXPECT_EQ(message.code, r.code) << r.bytes.toStdString();
        EXPECT_EQ(message.state, r.state) << r.bytes.toStdString();
        EXPECT_EQ(message.has_state, r.has_state) << r.bytes.toStdString();
    }
    EXPECT_TRUE(is_oauth_redirect("kv-drive://oauth?code=1"));
    // The scheme is compared with regard to case, so the upper-case form is not taken for a
    // redirect.
    EXPECT_FALSE(is_oauth_redirect("KV-DRIVE://oauth?code=1"));
    EXPECT_FALSE(is_oauth_redirect("https://oauth?code=1"));
    EXPECT_FALSE(relay_oauth_redirect("https://example.org/?code=1"));
}

TEST(OAuthPieces, RelaySendsTheQueryAndAZeroByteToTheLoopback) {
    set_oauth_relay_port(static_cast<std::uint16_t>(api_test::free_port()));
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress(QHostAddress::LocalHost), oauth_relay_port()));
    auto sent = std::async(std::launch::async,
                           [] { return relay_oauth_redirect("kv-drive://oauth?code=a%2Bb&state=s#frag"); });
    QByteArray received;
    QTcpSocket* socket = nullptr;
    // Bytes may arrive in pieces, so socket and buffer live outside the lambda and fill up over
    // several calls until the final zero byte. The socket belongs to the listener, which deletes
    // it.
    api_test::pump_while_not([&] {
        if (!socket) socket = listener.nextPendingConnection();
        if (socket) received += socket->readAll();
        return received.endsWith('\0');
    });
    EXPECT_TRUE(api_test::pump_until(sent));
    // The query is passed on still percent-encoded, and the fragment is cut off. The length of 19
    // is 18 characters plus the zero byte.
    EXPECT_EQ(received, QByteArray("code=a%2Bb&state=s\0", 19));
    // A plain TEST has no TearDown, so the port setting is taken back by hand.
    set_oauth_relay_port(0);
}

// Runs this suite with false and true, which GetParam() turns into http and https; the suite below
// gets false alone.
INSTANTIATE_TEST_SUITE_P(Schemes, OAuthTest, ::testing::Bool(), api_test::scheme_name);
INSTANTIATE_TEST_SUITE_P(Plain, OAuthHttpTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
