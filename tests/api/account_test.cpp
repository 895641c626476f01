// The REST client's base, sign-in, account, platform version and configuration calls against
// the emulator over HTTP and HTTPS, the captive-portal case, the account picture, the reply
// readers, and the seams this client fills.
#include "api/api_seams.h"
#include "api/apifunctions.h"
#include "api/platform_configuration.h"
#include "api/profile_picture.h"
#include "api/reply_readers.h"
#include "api/run_mode.h"
#include "api/session_client.h"
#include "api/support/api_support.h"

#include "core/seam.h"
#include "core/translations.h"
#include "filesystem/application_folders.h"
#include "filesystem/platform_folder_rights.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>

namespace {

using api_test::EmulatorTest;

// Makes the run_mode seam report service mode, which the tests below observe in two places: the
// program name in the User-Agent header and the rights flag of the public configuration.
struct service_mode_on : run_mode {
    bool service_mode() const override { return true; }
    bool super_user_mode() const override { return false; }
};

// Each TEST_P of this fixture runs twice, once for each value of the Scheme parameter, with
// clients that talk to the fixture's emulator.
class AccountTest : public EmulatorTest {
protected:
    apifunctions client() const {
        apifunctions c;
        c.set_base_url(emulator->base_url());
        return c;
    }
    // Uses EXPECT because ASSERT cannot leave a function that returns a value; after a failed
    // sign-in the failure is recorded and the test goes on.
    apifunctions signed_in() const {
        apifunctions c = client();
        EXPECT_EQ(c.authenticate("", "alice", "secret"), 0);
        return c;
    }
    // The effect is a raw run of JSON members placed after "times":1. An effect with its own
    // "times" therefore yields that key twice, its own value last.
    void fault(const std::string& path, const std::string& effect) const {
        api_test::add_fault(*emulator, "{\"path\":\"" + path + "\",\"times\":1," + effect + "}");
    }
};

TEST(ApiSetupTest, BaseUrlTable) {
    struct row {
        bool ssl;
        int port;
        std::string url;
    };
    const row rows[] = {{true, 443, "https://h.example"},
                        {true, 80, "https://h.example:80"},
                        {false, 80, "http://h.example"},
                        {false, 8080, "http://h.example:8080"}};
    for (const row& r : rows) {
        const apifunctions c(r.ssl, "h.example", r.port);
        EXPECT_EQ(c.get_base_url(), r.url);
        EXPECT_EQ(c.upload_client().get_base_url(), r.url);
    }
    // A client without any setup pins the defaults, which differ between the ordinary client and
    // its upload client.
    const apifunctions empty;
    EXPECT_EQ(empty.get_base_url(), "");
    int timeout = 0, step = 0, max = 0;
    empty.get_timeouts(&timeout, &step, &max);
    EXPECT_EQ(std::vector<int>({timeout, step, max}), std::vector<int>({30, 10, 120}));
    // step still holds 10 from the call above, so reading 0 proves that it was written. The null
    // third pointer shows that a value can be left out.
    empty.upload_client().get_timeouts(&timeout, &step, nullptr);
    EXPECT_EQ(timeout, 300);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(empty.get_compression(), 1);
    EXPECT_EQ(empty.upload_client().get_compression(), 0);
    EXPECT_TRUE(empty.upload_client().is_cancellable());
    EXPECT_EQ(empty.language(), "en");
    EXPECT_TRUE(empty.use_trash());
    EXPECT_EQ(empty.listing_timeout(), 300);
}

// Assignment takes over the token but not a smaller listing time-out: grown was raised to 420,
// fresh was not, and after grown = fresh the value is still 420.
TEST(ApiSetupTest, AssignmentNeverLowersTheListingTimeOut) {
    apifunctions grown(true, "h", 443);
    grown.set_listing_timeout(420);
    apifunctions fresh(true, "h", 443);
    grown = fresh;
    EXPECT_EQ(grown.listing_timeout(), 420);
    const apifunctions copy(grown);
    EXPECT_EQ(copy.listing_timeout(), 420);
    // The token is set after construction, so the assignment must bring it to the nested upload
    // client as well as to the client itself.
    grown.set_token("t");
    fresh = grown;
    EXPECT_EQ(fresh.get_token(), "t");
    EXPECT_EQ(fresh.upload_client().get_token(), "t");
}

TEST_P(AccountTest, UserAgentAndCompressionOnTheWire) {
    apifunctions(false, "h", 80);  // a setup without the service
    apifunctions ordinary = client();
    ordinary.get_public_config();
    // Replaced before the second client exists, so the test holds whether the mode is read when
    // the client is made or when it sends.
    seam<run_mode>::install(std::make_shared<service_mode_on>());
    apifunctions service;
    service.set_base_url(emulator->base_url());
    service.get_public_config();
    const auto log = api_test::requests(*emulator);
    // Exactly two requests also shows that the first, only constructed client sent nothing. ASSERT
    // guards the indexing below.
    ASSERT_EQ(log.size(), 2u);
    const auto agent = api_test::lines_named(log[0], "User-Agent");
    ASSERT_EQ(agent.size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix test; what
    // follows the bracket is left open.
    EXPECT_EQ(agent[0].rfind("User-Agent: Tessaly/2.1.11.0 (", 0), 0u) << agent[0];
    EXPECT_EQ(api_test::lines_named(log[1], "User-Agent")[0].rfind(
                  "User-Agent: Tessaly Serveur/2.1.11.0 (", 0),
              0u);
    EXPECT_EQ(api_test::lines_named(log[0], "Accept-Encoding"),
              std::vector<std::string>{"Accept-Encoding: deflate,gzip"});
}

// The order matters: the sign-ins give the table a known token to compare with, and logout comes
// last because it clears that token.
TEST_P(AccountTest, AuthenticateAndLogout) {
    apifunctions c = client();
    c.set_token("old");
    EXPECT_EQ(c.authenticate("", "alice", "secret"), 0);
    EXPECT_NE(c.get_token(), "old");
    EXPECT_FALSE(c.get_token().empty());
    EXPECT_EQ(c.upload_client().get_token(), c.get_token());
    EXPECT_EQ(c.authenticate("report-7", "alice", "secret"), 0);
    auto log = api_test::requests(*emulator);
    ASSERT_EQ(log.size(), 2u);
    // An empty first argument leaves the id member out of the body, while "report-7" adds it at
    // the end.
    EXPECT_EQ(log[0].request_line, "POST /api/auth HTTP/1.1");
    EXPECT_EQ(log[0].body, R"({"user":"alice","password":"secret"})");
    EXPECT_EQ(log[1].body, R"({"user":"alice","password":"secret","id":"report-7"})");

    const std::string token = c.get_token();
    struct row {
        std::string effect;  // empty: the emulator's own answer
        std::string password;
        int result;
    };
    // A 200 alone is no success: without a token, or with an empty one, the result is 5, the same
    // as for a 500 or a closed connection. A wrong password gives 1, 410 gives 2 and 402 gives 3.
    const row rows[] = {{"", "wrong", 1},
                        {R"("status":200,"body":{})", "secret", 5},
                        {R"("status":200,"body":{"token":""})", "secret", 5},
                        {R"("status":402)", "secret", 3},
                        {R"("status":410)", "secret", 2},
                        {R"("status":500)", "secret", 5},
                        {R"("close":true,"times":2)", "secret", 5}};
    for (const row& r : rows) {
        // A fault that the previous row did not use up would otherwise hit this one.
        api_test::clear_faults(*emulator);
        if (!r.effect.empty()) fault("/api/auth", r.effect);
        EXPECT_EQ(c.authenticate("", "alice", r.password), r.result) << r.effect;
        EXPECT_EQ(c.get_token(), token) << r.effect;  // only a success changes the token
    }

    api_test::clear_faults(*emulator);
    // The fault applies once, so the first logout fails and must keep the token; the second
    // reaches the emulator's own answer and clears it, in the upload client too.
    fault("/api/auth", R"("status":500)");
    EXPECT_FALSE(c.logout());
    EXPECT_EQ(c.get_token(), token);
    EXPECT_TRUE(c.logout());
    EXPECT_EQ(c.get_token(), "");
    EXPECT_EQ(c.upload_client().get_token(), "");
}

TEST_P(AccountTest, AccountAndProbeStatusTables) {
    translations::instance()->load();
    apifunctions c = signed_in();
    auto [account, result] = c.get_account_infos();
    ASSERT_EQ(result, account_ok);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->login, "alice");
    EXPECT_EQ(account->roots.size(), 1u);
    EXPECT_TRUE(account->active);
    // The probe sends HEAD, and a reply to HEAD carries no body, so the probe can judge only the
    // status and the headers.
    EXPECT_EQ(c.probe_account(), account_ok);
    EXPECT_EQ(api_test::requests(*emulator).back().request_line,
              "HEAD /api/account?_query=account.id HTTP/1.1");

    struct row {
        std::string effect;
        accountreturntype account;
        accountreturntype probe;
    };
    // The two calls part ways in three rows. A 400 means an invalid token only to the full read, a
    // redirect means a deleted platform only to the full read, and a 200 with an incomplete record
    // passes the probe because it gets no body to check.
    const row rows[] = {
        {R"("status":400)", account_token_invalid, account_other_error},
        {R"("status":401)", account_token_invalid, account_token_invalid},
        {R"("status":402)", account_payment_required, account_payment_required},
        {R"("status":403)", account_token_invalid, account_token_invalid},
        {R"("status":503)", account_platform_unavailable, account_platform_unavailable},
        {R"("redirect":"https://elsewhere/","status":302)", account_platform_deleted, account_other_error},
        {R"("close":true,"times":2)", account_no_response, account_no_response},
        {R"("status":500)", account_other_error, account_other_error},
        {R"("status":200,"body":{"id":"1"})", account_other_error, account_ok},
    };
    for (const row& r : rows) {
        // Set once for each of the two calls, with a clearing in between, so that both meet the
        // same fault and nothing remains for the next row.
        fault("/api/account", r.effect);
        const auto read = c.get_account_infos();
        EXPECT_EQ(read.second, r.account) << r.effect;
        EXPECT_EQ(read.first, nullptr) << r.effect;
        api_test::clear_faults(*emulator);
        fault("/api/account", r.effect);
        EXPECT_EQ(c.probe_account(), r.probe) << r.effect;
        api_test::clear_faults(*emulator);
    }

    // Starts after the table, so the searches below see the lines of this refusal and not those of
    // the table's 401 row.
    kestro_test::log_capture log(0);
    // The same status 401 as in the table; only the error code in the body turns
    // account_token_invalid into account_client_refused.
    fault("/api/account", R"("status":401,"body":{"error":"C_CONNECT_TESSALY_FORBIDDEN"})");
    const auto refused = c.get_account_infos();
    EXPECT_EQ(refused.first, nullptr);
    EXPECT_EQ(refused.second, account_client_refused);
    const std::string text = log.text();
    EXPECT_NE(text.find("[API] (401) get_account_infos token invalide"), std::string::npos);
    EXPECT_NE(text.find("[ERROR] La plateforme n'autorise pas l'utilisation de Kestrova Derav"),
              std::string::npos);
}

TEST_P(AccountTest, PlatformVersionTable) {
    apifunctions c = signed_in();
    struct row {
        std::string header;  // JSON value of the version header; null: none
        ApiResponse result;
        std::vector<std::uint32_t> numbers;  // empty: out untouched
    };
    // The first three numbers decide. 6.1.1080 passes, while 6.1.1079 is too old yet still written
    // to out. A fourth part or a suffix after the third number is ignored, so "6.2.0-beta.1" reads
    // as 6, 2, 0. Too few numbers, a word or an empty part make the version unreadable.
    const row rows[] = {
        {R"("6.1.1080")", API_OK, {6, 1, 1080}},
        {R"("6.1.1079")", API_PLATFORM_TOO_OLD, {6, 1, 1079}},
        {R"("7")", API_OTHER_ERROR, {}},
        {R"("7.2")", API_OTHER_ERROR, {}},
        {R"("6.1.1080.2")", API_OK, {6, 1, 1080}},
        {R"("6.2.0-beta.1")", API_OK, {6, 2, 0}},
        {R"("dev.1.2")", API_OTHER_ERROR, {}},
        {R"("7..0")", API_OTHER_ERROR, {}},
    };
    for (const row& r : rows) {
        api_test::set_settings(*emulator, "{\"version_header\":" + r.header + "}");
        // No row contains 99, so numbers that were not written can be told from parsed ones.
        versionnumber out(99, 99, 99);
        EXPECT_EQ(c.check_platform_version(&out), r.result) << r.header;
        const std::vector<std::uint32_t> seen{out.major, out.minor, out.patch};
        const std::vector<std::uint32_t> untouched(3, 99);
        EXPECT_EQ(seen, r.numbers.empty() ? untouched : r.numbers) << r.header;
        // The header's text is remembered as it came, even when it cannot be parsed; the quotes
        // are added to match the JSON form in the table.
        EXPECT_EQ("\"" + platform_version_text() + "\"", r.header);
    }
    // A missing header is an error as well, but must not erase the text remembered from the
    // table's last row. A null out is accepted.
    api_test::set_settings(*emulator, R"({"version_header":null})");
    EXPECT_EQ(c.check_platform_version(nullptr), API_OTHER_ERROR);
    EXPECT_EQ(platform_version_text(), "7..0");  // unchanged
}

TEST_P(AccountTest, PublicConfiguration) {
    // The values differ from the defaults so that reading them is visible. init_thread is the
    // exception: 1 is sent and 2, which is also the default, comes back, while 4 and 3 are kept.
    api_test::set_settings(*emulator, R"({"publicconfig":{"features":{"lock_read":false,"watermark":true},
        "tessaly":{"init_thread":1,"presync_thread":4,"sync_thread":3,"server":false,
        "rights":false,"forced_depth":3},"config":{"dlink_min_length":40}}})");
    apifunctions c = client();
    auto config = c.get_public_config();
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->lock_read);
    EXPECT_TRUE(config->watermark);
    EXPECT_EQ(std::vector<int>({config->init_thread, config->presync_thread, config->sync_thread}),
              std::vector<int>({2, 4, 3}));
    EXPECT_FALSE(config->server);
    EXPECT_FALSE(config->rights);
    EXPECT_EQ(config->forced_depth, 3);
    EXPECT_EQ(config->dlink_min_length, 40);
    EXPECT_EQ(config->version, " 7.2.0");  // the blank after the colon stays

    // A 201 gives no configuration, although it lies in the success range.
    fault("/api/publicconfig", R"("status":201)");
    EXPECT_EQ(c.get_public_config(), nullptr);
    // Drops the emulator's own version header and sends one spelled in lower case instead.
    fault("/api/publicconfig", R"("version_header":null,"headers":[["x-kestrova-version","7.2.0"]])");
    config = c.get_public_config();
    ASSERT_TRUE(config);  // the presence check ignores letter case ...
    EXPECT_EQ(config->version, "");  // ... the version line does not
}

TEST_P(AccountTest, ACaptivePortalChangesNothingAndFailsEveryReader) {
    apifunctions c = signed_in();
    const std::string token = c.get_token();
    const QString picture = QString::fromStdString(kestro_test::make_temp_dir("pic") + "/me.png");
    // A real picture is fetched first, so that a login page written over it would show.
    c.download_account_picture(picture);
    const std::string good_picture = kestro_test::read_file(picture.toStdString());
    // Byte 0 of a PNG file is 0x89 and bytes 1 to 3 spell PNG, hence the comparison from 1.
    ASSERT_EQ(good_picture.compare(1, 3, "PNG"), 0);
    // A text that no reply contains, so any update of the remembered version would be noticed.
    set_platform_version_text("before");

    // Every request answered 200 with a login page and no version header.
    api_test::add_fault(*emulator,
                        R"({"path":".*","html":true,"version_header":null,
                            "body":"<html>{\"token\":\"portal\",\"error\":\"x\"}</html>"})");
    // The page's text includes a token and an error member, which must not be picked out of the
    // HTML. The status is 200, so logout too has to look beyond it before it drops the token.
    EXPECT_EQ(c.authenticate("", "alice", "secret"), 5);
    EXPECT_FALSE(c.logout());
    EXPECT_EQ(c.get_token(), token);
    const auto account = c.get_account_infos();
    EXPECT_EQ(account.first, nullptr);
    EXPECT_EQ(account.second, account_other_error);
    EXPECT_EQ(c.probe_account(), account_other_error);
    EXPECT_EQ(c.check_platform_version(nullptr), API_OTHER_ERROR);
    EXPECT_EQ(c.get_public_config(), nullptr);
    c.download_account_picture(picture);
    // EXPECT_TRUE on the comparison keeps the binary content out of a failure message.
    EXPECT_TRUE(kestro_test::read_file(picture.toStdString()) == good_picture);
    EXPECT_EQ(platform_version_text(), "before");
    const QStringList left = QDir(QFileInfo(picture).path()).entryList(QDir::Files);
    EXPECT_EQ(left, QStringList("me.png"));  // no partial file left behind
}

TEST_P(AccountTest, AFailedPictureDownloadKeepsThePreviousPicture) {
    apifunctions c = signed_in();
    const QString picture = QString::fromStdString(kestro_test::make_temp_dir("pic") + "/me.png");
    // Plain text, so that the old file and a downloaded PNG cannot be confused.
    kestro_test::write_file(picture.toStdString(), "previous");
    // Covers two error statuses, a closed connection and a reply that breaks off partway, where
    // some picture data may already have arrived.
    for (const char* effect : {R"("status":404)", R"("status":500)", R"("close":true,"times":2)",
                               R"("cut_reply":150)"}) {
        fault("/api/account/picture", effect);
        c.download_account_picture(picture);
        EXPECT_EQ(kestro_test::read_file(picture.toStdString()), "previous") << effect;
    }
    // The same call without a fault replaces the file, which shows that the faults were what kept
    // it.
    c.download_account_picture(picture);
    EXPECT_EQ(kestro_test::read_file(picture.toStdString()).compare(1, 3, "PNG"), 0);
    // One file left means that none of the failed attempts left a partial one beside it.
    EXPECT_EQ(QDir(QFileInfo(picture).path()).entryList(QDir::Files).size(), 1);
}

// A session that always exists and hands out copies of one ready client.
struct emulator_session : session_client {
    explicit emulator_session(apifunctions c) : client(std::move(c)) {}
    bool copy_client(apifunctions& out) override {
        out = client;
        return true;
    }
    apifunctions client;
};

TEST_P(AccountTest, ProfilePictureThroughTheSession) {
    // A picture left by an earlier run would make the first check below fail.
    QFile::remove(get_profile_picture_path());
    download_profile_picture();  // no session: nothing happens
    EXPECT_FALSE(has_profile_picture());
    seam<session_client>::install(std::make_shared<emulator_session>(signed_in()));
    download_profile_picture();
    ASSERT_TRUE(has_profile_picture());
    // A 1x1 picture becomes a transparent pixel at most; use a larger one for the shape.
    QImage square(40, 40, QImage::Format_ARGB32);
    square.fill(Qt::red);
    // Written to the path of the downloaded picture, so the rounding below works on the red
    // square.
    ASSERT_TRUE(square.save(get_profile_picture_path(), "PNG"));
    // Any picture fills the same disc, large enough for every place it is shown.
    const QImage round = round_profile_picture();
    ASSERT_EQ(round.size(), QSize(128, 128));
    // The corners lie outside the disc and the middle well inside it, so these pixels do not
    // depend on how the edge is smoothed when 40 pixels are scaled to 128.
    EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(round.pixel(127, 127)), 0);
    EXPECT_EQ(round.pixel(64, 64), QColor(Qt::red).rgba());
    QFile::remove(get_profile_picture_path());
}

INSTANTIATE_TEST_SUITE_P(Scheme, AccountTest, ::testing::Values(false, true), api_test::scheme_name);

// --- Readers and seams, without a network ----------------------------------------------------

TEST(ReplyReadersTest, AccountRecord) {
    const std::string base = R"("id":"1","lastname":"D\u00fcrr","firstname":"A","login":"alice",
        "email":"a@x","organization":"O","phone":"","language":"fr","active":true,
        "can_admin":false)";
    auto account = jsonparsing::get_account_infos("{" + base + R"(,"roots":[],"quota":null,"expire":null})");
    ASSERT_TRUE(account);
    EXPECT_TRUE(account->roots.empty());
    EXPECT_FALSE(account->quota);
    EXPECT_FALSE(account->expire);
    EXPECT_EQ(account->lastname, QString::fromUtf8("D\xc3\xbcrr"));
    // 5000000000 and 10737418240 both exceed 4294967295, so a reader that went through 32 bits
    // would lose them.
    account = jsonparsing::get_account_infos(
        "{" + base + R"(,"roots":[5,5000000000],"quota":10737418240,"expire":"2030-01-01"})");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->roots, (std::vector<std::int64_t>{5, 5000000000}));
    EXPECT_EQ(account->quota, 10737418240u);
    EXPECT_EQ(account->expire, std::string("2030-01-01"));
    // Each tail has one defect that must refuse the whole record: a negative root, a fractional
    // root, a negative quota and an absent expire. Null is a valid value for expire, absence is
    // not.
    for (const std::string& tail : std::vector<std::string>{R"(,"roots":[5,-1],"quota":null,"expire":null})",
                                   R"(,"roots":[1.5],"quota":null,"expire":null})",
                                   R"(,"roots":[],"quota":-1,"expire":null})",
                                   R"(,"roots":[],"quota":null})"})
        EXPECT_EQ(jsonparsing::get_account_infos("{" + base + tail), nullptr) << tail;
}

TEST(ReplyReadersTest, PublicConfigTable) {
    kestro_test::log_capture log(0);
    // lock_read alone is enough for a configuration; the checks that follow pin the defaults of
    // the rest.
    auto config = jsonparsing::get_public_config(R"({"features":{"lock_read":false}})");
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->lock_read);
    // The sum covers three defaults at once, and the log line below shows that each is 2.
    EXPECT_EQ(config->init_thread + config->presync_thread + config->sync_thread, 6);
    EXPECT_TRUE(config->server);
    EXPECT_EQ(config->dlink_min_length, 0);
    EXPECT_TRUE(config->rights);
    EXPECT_FALSE(config->watermark);
    EXPECT_EQ(config->forced_depth, -1);
    EXPECT_NE(log.text().find("[API] Thread configuration : IT=2 PT=2 ST=2"), std::string::npos);
    // lock_read must be present and a boolean, inside an object named features; anything else
    // gives no configuration at all.
    for (const char* bad : {R"({"features":{"lock_read":"yes"}})", R"({"features":[]})", "{}",
                            "[]", "<html>"})
        EXPECT_EQ(jsonparsing::get_public_config(bad), nullptr) << bad;
    // An optional member of the wrong type is less strict: the number 1 for watermark reads as
    // false and the configuration survives.
    config = jsonparsing::get_public_config(R"({"features":{"lock_read":true,"watermark":1}})");
    EXPECT_FALSE(config->watermark);
    // In service mode rights comes out false without being sent, where the same absence gave true
    // above.
    seam<run_mode>::install(std::make_shared<service_mode_on>());
    EXPECT_FALSE(jsonparsing::get_public_config(R"({"features":{"lock_read":true}})")->rights);
}

TEST(ReplyReadersTest, UpdateOffers) {
    // Builds an offer in which only the version and the checksum vary, so a refusal can come from
    // nothing else.
    const auto offer = [](const std::string& version, const std::string& md5) {
        return jsonparsing::get_update_infos(R"({"version":")" + version +
                                             R"(","name":"setup.deb","md5":")" + md5 +
                                             R"(","url":"https://u/setup.deb","comment":""})");
    };
    const auto good = offer("2.1.12", "ABCDEF");
    ASSERT_TRUE(good);
    EXPECT_EQ(std::vector<std::uint32_t>({good->major, good->minor, good->patch}),
              std::vector<std::uint32_t>({2, 1, 12}));
    // The checksum is turned to lower case, which settles the spelling for later comparisons.
    EXPECT_EQ(good->md5, "abcdef");
    // Stricter than the platform's version header: exactly three numbers are required, so a fourth
    // is refused here instead of ignored. An empty checksum refuses the offer as well.
    EXPECT_EQ(offer("2.1", "a"), nullptr);
    EXPECT_EQ(offer("2.1.1.1", "a"), nullptr);
    EXPECT_EQ(offer("2.x.1", "a"), nullptr);
    EXPECT_EQ(offer("2.1.1", ""), nullptr);
}

TEST(ApiSeamsTest, RightsFlagFollowsThePublishedConfiguration) {
    install_api_seams();
    const auto rights = seam<platform_folder_rights>::get();
    ASSERT_TRUE(rights);
    // Three states have to stay apart: no configuration gives nullopt, which is neither enforced
    // nor switched off.
    publish_public_config(nullptr);
    EXPECT_EQ(rights->rights_enforced(), std::nullopt);
    auto config = std::make_shared<publicconfig>();
    config->rights = false;
    publish_public_config(config);
    EXPECT_EQ(rights->rights_enforced(), false);
    // A fresh configuration leaves rights at its default of true, so the answer must follow the
    // newly published object and not the earlier false.
    config = std::make_shared<publicconfig>();
    publish_public_config(config);
    EXPECT_EQ(rights->rights_enforced(), true);
    // Without a session no folder can be read.
    EXPECT_EQ(rights->folder_fields(5, 0, {"can_write"}).get<ApiResponse>("return_value"),
              API_NO_RESPONSE);
    // The published configuration outlives this test, so it is withdrawn for those that follow.
    publish_public_config(nullptr);
}

}  // namespace
