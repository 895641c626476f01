// Proxy resolution: the proxy-string table, a manual HTTP proxy that carries the requests
// (CONNECT for https), a dead proxy that falls back to a direct connection within the test
// limit, the session's environment as the system source, SOCKS variants, scripts, and the
// direct tests' own limit; against the emulator and the test forward proxy.
#include "api/apifunctions.h"
#include "api/proxy_resolution.h"
#include "api/support/api_support.h"
#include "core/constants.h"
#include "support/forward_proxy_fixture.h"
#include "support/log_capture.h"
#include "support/proxy_variables.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>

namespace {

using api_test::EmulatorTest;

using proxy_environment = kestro_test::proxy_variables;

// Settings as if typed by hand, on this computer by default since the relays and silent servers of
// these tests listen there. Type 1 is what the parse table gives a text without a scheme. With
// type 6 the host carries the address of a script instead and the port is passed as 0.
proxyconfig manual(int port, int type = 1, const std::string& host = "127.0.0.1") {
    proxyconfig settings;
    settings.useproxy = true;
    settings.host = host;
    settings.port = port;
    settings.type = type;
    return settings;
}

// Leaves host, port and type unset: resolve has to fill them in from the system source, so a test
// that reads them afterwards sees what was found.
proxyconfig automatic() {
    proxyconfig settings;
    settings.useproxy = true;
    settings.proxyauto = true;
    return settings;
}

// Compares whole lines, so "GET " must be followed by the exact absolute address, and "SOCKS5 " by
// the exact host and port.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The bool parameter picks the scheme: with true the tests expect CONNECT tunnels, with false
// plain GET lines at the proxy.
class ProxyTest : public EmulatorTest {
protected:
    // The limit belongs to proxy_resolution, not to a client or a fixture, so a value of 1 set in
    // one test would still hold in the next.
    void TearDown() override { proxy_resolution::set_test_time_limit(0); }

    apifunctions client() const {
        apifunctions c;
        c.set_base_url(emulator->base_url());
        return c;
    }
    // Asks for the same address and version header that the tests hand to apply_to_api, so that
    // resolve and apply_to_api are tried against the same endpoint.
    proxy_probe probe() const { return {url("/api/publicconfig"), VERSION_HEADER}; }
    // Written as the relay records the target of a CONNECT or SOCKS5 request, without scheme or
    // path.
    std::string emulator_authority() const { return "127.0.0.1:" + std::to_string(emulator->port()); }
};

// Kept apart from ProxyTest so that it can be instantiated for plain HTTP alone: several of its
// tests look for a GET line, which a proxy sees only when the request isn't tunnelled.
class ProxyHttpTest : public ProxyTest {};

TEST(ProxyParse, Table) {
    struct row {
        std::string text;
        bool accepted;
        std::string host;
        int port;
        int type;
        std::string user;
        std::string password;
    };
    const row rows[] = {
        {"proxy.example", true, "proxy.example", 1080, 1, "", ""},
        {"socks5h://u:p@h:9", true, "h", 9, 5, "u", "p"},
        {"http=h:8080", true, "h", 8080, 1, "", ""},
        {"socks=h:1081", true, "h", 1081, 4, "", ""},
        {"socks4a://h:1", true, "h", 1, 3, "", ""},
        {"socks4://h", true, "h", 1080, 2, "", ""},
        {"https=http://h:3128", true, "h", 3128, 1, "", ""},
        {"ftp=socks5://h:2", true, "h", 2, 1, "", ""},
        {"@h:3", true, "h", 3, 1, "", ""},
        {"u@h:3", true, "h", 3, 1, "u", ""},
        {"u:x:p@h:3", true, "h", 3, 1, "u", "p"},
        {"a@b@h:3", true, "h", 3, 1, "a@b", ""},
        {"h:abc", true, "h", 0, 1, "", ""},
        {"", false, "", 0, 0, "", ""},
        {"http://", false, "", 0, 0, "", ""},
        {":8080", false, "", 0, 0, "", ""},
        {"u:p@", false, "", 0, 0, "", ""},
    };
    for (const row& r : rows) {
        proxyconfig settings;
        // Starts from 0, which no accepted row expects, so an accepted text must set the type
        // itself while a refused one has to leave 0.
        settings.type = 0;
        const bool accepted = proxy_resolution::parse(settings, r.text);
        EXPECT_EQ(accepted, r.accepted) << r.text;
        EXPECT_EQ(settings.useproxy, r.accepted) << r.text;
        EXPECT_EQ(settings.host, r.host) << r.text;
        EXPECT_EQ(settings.port, r.port) << r.text;
        EXPECT_EQ(settings.type, r.type) << r.text;
        EXPECT_EQ(settings.user, r.user) << r.text;
        EXPECT_EQ(settings.password, r.password) << r.text;
    }
}

// One call tests the proxy and, as it answers, puts it on the client; the next request of the
// client then has to pass through it too.
TEST_P(ProxyTest, ManualHttpProxyCarriesTheRequests) {
    kestro_test::log_capture log(0);
    kestro_test::ForwardProxy relay;
    apifunctions api = client();
    proxy_resolution::apply_to_api(manual(relay.port()), api, url("/api/publicconfig"), VERSION_HEADER);
    EXPECT_NE(log.text().find("[PROXY] Configuration utilisateur OK, proxy=127.0.0.1:" +
                              std::to_string(relay.port())),
              std::string::npos);
    ASSERT_NE(api.get_public_config(), nullptr);
    // Taken after both requests, the proxy's test and the client's call, so the counts below cover
    // the two.
    const auto relayed = relay.relayed();
    if (GetParam()) {
        // A tunnel; the call may go on in the one the test request opened.
        EXPECT_GE(std::count(relayed.begin(), relayed.end(), "CONNECT " + emulator_authority()), 1);
        // The count of tunnels to the emulator equals the count of entries: nothing reached the
        // relay in clear or went to another target.
        EXPECT_EQ(relayed.size(), static_cast<std::size_t>(std::count(
                                      relayed.begin(), relayed.end(), "CONNECT " + emulator_authority())));
    } else {
        // Exactly two: the test request made by apply_to_api and the call of get_public_config.
        // One would mean that the client went direct.
        EXPECT_EQ(std::count(relayed.begin(), relayed.end(),
                             "GET " + url("/api/publicconfig")), 2);
    }
}

TEST_P(ProxyTest, DeadProxyFallsBackToDirectWithinTheTestLimit) {
    kestro_test::log_capture log(0);
    // Accepted by the system, never answered: only the test's time limit ends the request.
    QTcpServer silent;
    // Port 0 lets the system pick a free one. The system completes connections to a listening
    // socket by itself, so the client connects and then waits for bytes that don't come.
    ASSERT_TRUE(silent.listen(QHostAddress(QHostAddress::LocalHost), 0));
    proxy_resolution::set_test_time_limit(1);
    apifunctions api = client();
    // The client already uses the dead proxy before the settings are applied. Without this the
    // last check would pass even if apply_to_api left an old proxy in place.
    api.set_proxy("127.0.0.1", silent.serverPort(), 1, "", "");
    proxy_resolution::apply_to_api(manual(silent.serverPort()), api, url("/api/publicconfig"),
                                   VERSION_HEADER);
    EXPECT_NE(log.text().find("[PROXY] Configuration utilisateur invalide, proxy=127.0.0.1:" +
                              std::to_string(silent.serverPort())),
              std::string::npos);
    // The proxy is gone from the client: it reaches the platform directly.
    EXPECT_NE(api.get_public_config(), nullptr);
}

// The same settings, without a proxy, are tested against a server that says nothing and then
// against the emulator. The second result shows that the first failure comes from the silence and
// not from the settings.
TEST_P(ProxyHttpTest, DirectTestsHaveTheLimitToo) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(QHostAddress::LocalHost), 0));
    proxy_resolution::set_test_time_limit(1);
    proxyconfig direct;
    const proxy_probe stalled{"http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/",
                              VERSION_HEADER};
    EXPECT_FALSE(proxy_resolution::validate(direct, stalled, false));
    EXPECT_TRUE(proxy_resolution::validate(direct, probe(), false));
}

TEST_P(ProxyHttpTest, NoProxyWantedMakesNoTestRequest) {
    kestro_test::log_capture log(0);
    // Drops what the emulator has recorded so far, so that an empty list afterwards means resolve
    // sent nothing.
    api_test::clear_requests(*emulator);
    proxyconfig settings = manual(1);
    // Host and port stay filled in: the flag alone must be enough to rule the proxy out.
    settings.useproxy = false;
    EXPECT_FALSE(proxy_resolution::resolve(settings, probe()));
    EXPECT_TRUE(api_test::requests(*emulator).empty());
    // The literal is split before "fini" because a hex escape takes in as many hex digits as
    // follow, and f is one: \xa9f would be read as a single value.
    EXPECT_NE(log.text().find("[PROXY] Param\xc3\xa8tres de connexion : aucun proxy d\xc3\xa9""fini"),
              std::string::npos);
}

TEST_P(ProxyHttpTest, EnvironmentIsTheSystemSource) {
    kestro_test::log_capture log(0);
    kestro_test::ForwardProxy relay;
    const std::string at = "127.0.0.1:" + std::to_string(relay.port());
    {
        proxy_environment env({{"http_proxy", "http://" + at + "/"}});
        proxyconfig settings = automatic();
        EXPECT_TRUE(proxy_resolution::resolve(settings, probe()));
        EXPECT_EQ(settings.host, "127.0.0.1");
        EXPECT_EQ(settings.port, relay.port());
        EXPECT_EQ(settings.type, 1);
    }
    // The proxy found in the environment was also tested, by a request that went through the
    // relay.
    EXPECT_TRUE(contains(relay.relayed(), "GET " + url("/api/publicconfig")));
    EXPECT_NE(log.text().find("[PROXY] Configuration syst\xc3\xa8me utilis\xc3\xa9""e, proxy=" + at),
              std::string::npos);

    // A host that no_proxy names, or variables set empty: no proxy, and no test at all.
    for (const auto& values : {proxy_environment::values{{"http_proxy", at},
                                                          {"no_proxy", "localhost,127.0.0.1"}},
                               proxy_environment::values{{"http_proxy", ""}}}) {
        // The relay still holds the entry of the first part, so the count is compared with its
        // earlier value instead of with zero.
        const auto before = relay.relayed().size();
        api_test::clear_requests(*emulator);
        {
            proxy_environment env(values);
            proxyconfig settings = automatic();
            EXPECT_FALSE(proxy_resolution::resolve(settings, probe()));
            // automatic() had set it to true, so resolve must clear it itself when the environment
            // gives no proxy.
            EXPECT_FALSE(settings.useproxy);
        }
        EXPECT_EQ(relay.relayed().size(), before);
        EXPECT_TRUE(api_test::requests(*emulator).empty());
    }
}

TEST_P(ProxyTest, SocksEntryIsTriedAfterAFailingHttpEntry) {
    kestro_test::log_capture log(0);
    kestro_test::ForwardProxy relay;
    QTcpServer refusing;  // bound then closed: connections to it are refused
    ASSERT_TRUE(refusing.listen(QHostAddress(QHostAddress::LocalHost), 0));
    // Read before close(), since a QTcpServer that no longer listens reports port 0.
    const int dead = refusing.serverPort();
    refusing.close();
    {
        // Both scheme variables point at the dead port because the test runs for http and https.
        // The all_proxy value has no scheme, and is tried as SOCKS because of the variable it
        // comes from.
        proxy_environment env({{"https_proxy", "127.0.0.1:" + std::to_string(dead)},
                               {"http_proxy", "127.0.0.1:" + std::to_string(dead)},
                               {"all_proxy", "127.0.0.1:" + std::to_string(relay.port())}});
        proxyconfig settings = automatic();
        EXPECT_TRUE(proxy_resolution::resolve(settings, probe()));
        EXPECT_EQ(settings.port, relay.port());
        EXPECT_EQ(settings.type, 4);  // the first SOCKS variant, SOCKS 5
    }
    EXPECT_TRUE(contains(relay.relayed(), "SOCKS5 " + emulator_authority()));
}

TEST_P(ProxyHttpTest, ScriptNamesTheProxyOrSendsDirect) {
    kestro_test::log_capture log(0);
    {
        // {port} becomes the relay's own port, so the script names the very relay that serves it.
        kestro_test::ForwardProxy relay("PROXY 127.0.0.1:{port}");
        proxyconfig settings = manual(0, 6, relay.pac_url());
        EXPECT_TRUE(proxy_resolution::resolve(settings, probe()));
        EXPECT_EQ(settings.host, "127.0.0.1");
        EXPECT_EQ(settings.port, relay.port());
        EXPECT_EQ(settings.type, 1);
        EXPECT_TRUE(contains(relay.relayed(), "GET " + url("/api/publicconfig")));
    }
    {
        // The script is found and answers that no proxy is needed: resolve returns false as it
        // does without a proxy, but this is no failure, hence the check on the log at the end.
        kestro_test::ForwardProxy relay("DIRECT");
        proxyconfig settings = manual(0, 6, relay.pac_url());
        EXPECT_FALSE(proxy_resolution::resolve(settings, probe()));
        EXPECT_FALSE(settings.useproxy);
        EXPECT_TRUE(relay.relayed().empty());
    }
    // The search leaves out the first letter of the message, so it doesn't depend on how an
    // accented capital is written.
    EXPECT_EQ(log.text().find("chec configuration PAC"), std::string::npos);
}

TEST_P(ProxyHttpTest, ResolvedEntryWithoutHostSendsTheClientDirect) {
    // No variable set: Qt's query answers one entry without host, tested directly.
    proxy_environment env(proxy_environment::values{});
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(QHostAddress::LocalHost), 0));
    proxy_resolution::set_test_time_limit(1);
    apifunctions api = client();
    // The client starts with a proxy that doesn't answer; the call at the end succeeds only if
    // apply_to_api took it away.
    api.set_proxy("127.0.0.1", silent.serverPort(), 1, "", "");
    proxy_resolution::apply_to_api(automatic(), api, url("/api/publicconfig"), VERSION_HEADER);
    EXPECT_NE(api.get_public_config(), nullptr);
}

// Bool() gives false then true, so these tests run once over plain HTTP and once over https.
INSTANTIATE_TEST_SUITE_P(Schemes, ProxyTest, ::testing::Bool(), api_test::scheme_name);
INSTANTIATE_TEST_SUITE_P(Plain, ProxyHttpTest, ::testing::Values(false), api_test::scheme_name);

}  // namespace
