// The update check against the emulator's update server over HTTPS: the version comparison,
// the request, the installer download and its checks, and the answers for the local tools of
// a service installation.

#include "api/support/call_support.h"
#include "app/update_check.h"
#include "app/updatetask.h"
#include "core/constants.h"
#include "core/digests.h"
#include "core/seam.h"
#include "core/text_utils.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "engine/user_notices.h"
#include "filesystem/application_folders.h"
#include "platform/service_host.h"
#include "support/files.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <vector>

namespace {

using outcome = update_checker::outcome;

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

// Gives each test the emulator, the loaded texts, fixed login settings and an empty updates
// folder. The helpers set what the server answers and read back which requests reached it.
class UpdateCheckTest : public api_test::EmulatorTest {
protected:
    void SetUp() override {
        api_test::EmulatorTest::SetUp();
        translations::instance()->load();
        // The request test expects this platform name, URL-encoded, in the version query, so the
        // two have to change together.
        configurationmanager::instance()->set_login_settings("platform.test", 443, true, "", "alice", "", "", true, "",
                                                             proxyconfig(), false, true);
        // The folder is emptied before a test as well as after it: a Setup.exe left by an aborted
        // run could have the right digest and be kept without a download.
        QDir(QString::fromStdString(get_updates_folder())).removeRecursively();
    }
    void TearDown() override {
        // The unit file alone makes check() leave the update to the service, so one left behind
        // would change the outcome of later tests.
        QFile::remove(QString::fromStdString(plat::service_unit_path()));
        QDir(QString::fromStdString(get_updates_folder())).removeRecursively();
    }

    // Host and port without a scheme; tests that build a download URL put the scheme in front
    // themselves.
    std::string host() const { return "127.0.0.1:" + std::to_string(emulator->port()); }

    // The release the server offers, with an installer of that content.
    void offer(const std::string& version, const std::string& name = "Setup.exe",
               const std::string& content = "installer bytes") {
        // The content travels as base64 and needs no escaping, but version and name are pasted in
        // as they are and must hold no quote or backslash.
        const auto reply = emulator->control(
            "PUT", "update",
            R"({"version":")" + version + R"(","name":")" + name + R"(","comment":"notes","content_base64":")" +
                QByteArray::fromStdString(content).toBase64().toStdString() + R"("})");
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    // The version answer replaced by that JSON object.
    void answer_version(const std::string& json) {
        // The json goes in unquoted as the body's value, so it must be a complete JSON object by
        // itself.
        api_test::add_fault(*emulator, R"({"path":"/version","status":200,"body":)" + json +
                                           R"(,"headers":[["X-Tessaly-UpdateServer","1"]]})");
    }
    // Targets that begin with /updates/, in the order recorded. They add up over several checks in
    // a test until clear_requests() is called.
    std::vector<std::string> installer_requests() {
        std::vector<std::string> found;
        for (const auto& request : api_test::requests(*emulator))
            if (request.target.rfind("/updates/", 0) == 0) found.push_back(request.target);
        return found;
    }
    // Writing the unit file is enough for the check to see an installed service; nothing is
    // started.
    void install_service() {
        QDir().mkpath(QFileInfo(QString::fromStdString(plat::service_unit_path())).path());
        kestro_test::write_file(plat::service_unit_path(), "[Unit]\n");
    }
    // Matches the default name in offer(); a test that offers another name cannot use this path.
    std::string installer() const { return get_updates_folder() + "/Setup.exe"; }
};

INSTANTIATE_TEST_SUITE_P(Https, UpdateCheckTest, ::testing::Values(true), api_test::scheme_name);

TEST_P(UpdateCheckTest, OnlyANewerVersionBringsItsInstaller) {
    struct row {
        std::string version;
        outcome expected;
    };
    // The running client is 2.1.11. 3.0.0 is newer although its last number is lower, and 1.9.99
    // is older although its last number is higher, so the numbers count from left to right. The
    // letter in 2.1.12b does not stop it from being newer.
    const std::vector<row> rows = {
        {"2.1.11", outcome::up_to_date}, {"2.1.12", outcome::installer_ready}, {"2.2.0", outcome::installer_ready},
        {"3.0.0", outcome::installer_ready}, {"2.1.10", outcome::up_to_date}, {"1.9.99", outcome::up_to_date},
        {"2.1.12b", outcome::installer_ready},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.version);
        offer(r.version);
        // Planted so that the up-to-date rows can show that the check clears the folder even when
        // it downloads nothing.
        kestro_test::write_file(get_updates_folder() + "/old.exe", "left over");
        update_checker checker(host());
        EXPECT_EQ(checker.check(), r.expected);
        if (r.expected == outcome::installer_ready) {
            EXPECT_EQ(checker.installer_path(), installer());
            EXPECT_EQ(kestro_test::read_file(installer()), "installer bytes");
            EXPECT_FALSE(exists(installer() + ".part"));
        } else {
            EXPECT_FALSE(exists(get_updates_folder() + "/old.exe"));
            EXPECT_TRUE(installer_requests().empty());
        }
        // Each offer has the same content, so the installer of row 2.1.12 would satisfy the digest
        // in row 2.2.0 and no download would be tested there.
        QDir(QString::fromStdString(get_updates_folder())).removeRecursively();
        // Without this, the downloads of the first newer rows would still be listed at row 2.1.10,
        // which expects none.
        api_test::clear_requests(*emulator);
    }
}

TEST_P(UpdateCheckTest, TheVersionRequestNamesThisClientAndItsPlatform) {
    // Offering the client's own version ends the check after the version request.
    offer("2.1.11");
    update_checker(host()).check();
    std::vector<std::string> asked;
    for (const auto& request : api_test::requests(*emulator))
        if (request.target.rfind("/version", 0) == 0) asked.push_back(request.method + " " + request.target);
    // Has to be an ASSERT, because the next line reads asked[0].
    ASSERT_EQ(asked.size(), 1u);
    // Compares the whole target, so the order of the query parameters is fixed as well as their
    // values.
    EXPECT_EQ(asked[0], "GET /version?version=2.1.11&os=windows&os_version=11&platform=" + url_encode("platform.test"));
}

TEST_P(UpdateCheckTest, AnswersOfAnotherFormAreRefused) {
    // Too few numbers, too many, a part that is no number, and nothing at all.
    for (const std::string version : {"2.1", "2.1.1.1", "x.1.2", ""}) {
        SCOPED_TRACE(version);
        api_test::clear_faults(*emulator);
        answer_version(R"({"version":")" + version + R"(","name":"Setup.exe","md5":"0123","url":"https://)" + host() +
                       R"(/updates/Setup.exe","comment":""})");
        EXPECT_EQ(update_checker(host()).check(), outcome::failed);
    }
    api_test::clear_faults(*emulator);
    // The version is well formed and newer, but the md5 is absent, and the answer counts as
    // failed.
    answer_version(R"({"version":"3.0.0","name":"Setup.exe","url":"https://x/updates/Setup.exe","comment":""})");
    EXPECT_EQ(update_checker(host()).check(), outcome::failed);
    api_test::add_fault(*emulator, R"({"path":"/version","status":500})");
    EXPECT_EQ(update_checker(host()).check(), outcome::failed);
    EXPECT_TRUE(installer_requests().empty());
}

TEST_P(UpdateCheckTest, AnInstallerAlreadyThereIsKeptOnlyWithTheRightDigest) {
    offer("2.2.0");
    // The same bytes as the default content of offer(), so the digest matches and the file is kept
    // without a request.
    kestro_test::write_file(installer(), "installer bytes");
    EXPECT_EQ(update_checker(host()).check(), outcome::installer_ready);
    EXPECT_TRUE(installer_requests().empty());

    kestro_test::write_file(installer(), "something else");
    EXPECT_EQ(update_checker(host()).check(), outcome::installer_ready);
    // The first check made no request, so this one belongs to the second check, which replaced the
    // file with the wrong content.
    EXPECT_EQ(installer_requests().size(), 1u);
    EXPECT_EQ(kestro_test::read_file(installer()), "installer bytes");
}

TEST_P(UpdateCheckTest, ADownloadWithAnotherDigestLeavesNothing) {
    offer("2.2.0");
    // Only the download is replaced. The version answer still describes "installer bytes", so the
    // digest of "tampered" cannot match it.
    api_test::add_fault(*emulator, R"({"path":"/updates/Setup.exe","status":200,"body":"tampered"})");
    EXPECT_EQ(update_checker(host()).check(), outcome::failed);
    // One request means that the download was tried and was not repeated after the mismatch.
    EXPECT_EQ(installer_requests().size(), 1u);
    EXPECT_FALSE(exists(installer()));
    EXPECT_FALSE(exists(installer() + ".part"));
}

TEST_P(UpdateCheckTest, UnsafeOffersAreNeverFetched) {
    // A well-formed digest, so that no offer below is refused for lacking one.
    const std::string md5 = md5_hex("x", 1);
    const std::vector<std::pair<std::string, std::string>> offers = {
        {"Setup.exe", "http://" + host() + "/updates/Setup.exe"},
        {"Setup.exe", host() + "/updates/Setup.exe"},
        {"../Setup.exe", "https://" + host() + "/updates/Setup.exe"},
        {"sub/Setup.exe", "https://" + host() + "/updates/Setup.exe"},
        {"..", "https://" + host() + "/updates/Setup.exe"},
        {"Setup.exe", "ftp://" + host() + "/updates/Setup.exe"},
    };
    for (const auto& [name, url] : offers) {
        SCOPED_TRACE(name + " " + url);
        api_test::clear_faults(*emulator);
        answer_version(R"({"version":"3.0.0","name":")" + name + R"(","md5":")" + md5 + R"(","url":")" + url +
                       R"(","comment":""})");
        EXPECT_EQ(update_checker(host()).check(), outcome::failed);
    }
    EXPECT_TRUE(installer_requests().empty());
    // Where the name "../Setup.exe" would have put the file.
    EXPECT_FALSE(exists(get_updates_folder() + "/../Setup.exe"));
}

TEST_P(UpdateCheckTest, TheInstalledServiceTakesTheUpdateThroughTheLocalTools) {
    offer("2.2.0");
    update_checker checker(host());
    // With no service installed the answer is false without asking the server, although 2.2.0 is
    // on offer.
    EXPECT_FALSE(checker.update_available());
    EXPECT_TRUE(api_test::requests(*emulator).empty());

    install_service();
    // check() now finds the newer version but downloads nothing; the download waits for
    // download_update_installer().
    EXPECT_EQ(checker.check(), outcome::left_to_service);
    EXPECT_TRUE(installer_requests().empty());
    EXPECT_TRUE(checker.update_available());
    EXPECT_EQ(checker.latest_version_string(), "2.2.0");
    EXPECT_EQ(current_version_string(), "2.1.11");
    EXPECT_EQ(checker.download_update_installer(), installer());
    EXPECT_EQ(kestro_test::read_file(installer()), "installer bytes");

    api_test::add_fault(*emulator, R"({"path":"/updates/Setup.exe","status":200,"body":"tampered"})");
    // The good installer from the step above has to go first, or its matching digest could make
    // the download needless and the replaced body would go unused.
    QFile::remove(QString::fromStdString(installer()));
    // An empty path is how a failed download is reported.
    EXPECT_EQ(checker.download_update_installer(), "");
    EXPECT_FALSE(exists(installer()));

    api_test::add_fault(*emulator, R"({"path":"/version","status":500})");
    kestro_test::log_capture log;
    // A server error gives the same false as having no update; only the debug line tells them
    // apart.
    EXPECT_FALSE(checker.update_available());
    EXPECT_TRUE(api_test::has_line(log.text(), "DEBUG", "[DBG] Telechargement de la mise a jour a echoue."));
    api_test::add_fault(*emulator, R"({"path":"/version","status":500})");
    EXPECT_EQ(checker.latest_version_string(), "");

    api_test::clear_faults(*emulator);
    offer("2.1.11");
    kestro_test::write_file(installer(), "old");
    // With nothing newer, asking also removes the old installer from the folder.
    EXPECT_FALSE(checker.update_available());
    EXPECT_FALSE(exists(installer()));
}

TEST_P(UpdateCheckTest, AReadyInstallerIsAnnouncedAndNeverStarted) {
    offer("2.2.0");
    kestro_test::log_capture log;
    EXPECT_EQ(update_checker(host()).check(), outcome::installer_ready);
    const std::string text = log.text();
    // The expected lines are built from the loaded translations, so the test does not depend on
    // the wording.
    translations* texts = translations::instance();
    EXPECT_TRUE(api_test::has_line(text, "INFO", "[GUI] " + texts->tr("TL_GUI_CHECKING_UPDATES_MSG"))) << text;
    EXPECT_TRUE(api_test::has_line(text, "INFO", "[GUI] " + texts->tr("TL_GUI_DWLNG_UPDATE_MSG"))) << text;
    EXPECT_TRUE(api_test::has_line(text, "INFO",
                                   "[GUI] " + texts->tr("TL_GUI_UPDATE_READY_MSG", "2.2.0", installer())))
        << text;
    // The downloaded file must not carry the user's execute permission.
    EXPECT_EQ(QFileInfo(QString::fromStdString(installer())).permissions() & QFileDevice::ExeUser, 0);
}

// The scheduled check tells the user, with a notice of the tray, that a new version waits in the
// Updates folder: the GUI shows no state lines, so the log line alone reached nobody.
TEST_P(UpdateCheckTest, TheScheduledCheckTellsTheUserAnInstallerIsReady) {
    struct recording_notices : user_notices {
        void notify(const std::string& title, const std::string& text) override { shown.push_back({title, text}); }
        std::vector<std::pair<std::string, std::string>> shown;
    };
    // The test keeps its own pointer so that it can read the notices after the task has run.
    const auto notices = std::make_shared<recording_notices>();
    seam<user_notices>::install(notices);
    // The task is not given a host as update_checker is, so the emulator's address reaches it
    // through the environment.
    qputenv("KESTRO_STATIC_HOST", QByteArray::fromStdString(host()));
    offer("2.2.0");
    updatetask task(10'800'000'000ULL, 0);
    task.run();
    ASSERT_EQ(notices->shown.size(), 1u);
    EXPECT_EQ(notices->shown[0].first, APPLICATION_NAME);
    EXPECT_EQ(notices->shown[0].second, translations::instance()->tr("TL_GUI_UPDATE_READY_MSG", "2.2.0", installer()));

    offer("2.1.11");
    task.run();
    // The count covers both runs: still 1 means that the second run added no notice.
    EXPECT_EQ(notices->shown.size(), 1u) << "nothing newer, nothing to tell";
    // The variable and the installed notices belong to the whole process and would otherwise reach
    // the tests that follow.
    qunsetenv("KESTRO_STATIC_HOST");
    seam<user_notices>::install(nullptr);
}

TEST_P(UpdateCheckTest, TheScheduledCheckReportsTheClientRunningWhenNothingIsInstalled) {
    // The configured update server of this process answers nothing.
    qputenv("KESTRO_STATIC_HOST", "127.0.0.1:1");
    kestro_test::log_capture log;
    updatetask task(10'800'000'000ULL, 0);
    task.run();
    // The start message has to appear even though the update server cannot be reached.
    EXPECT_TRUE(api_test::has_line(log.text(), "INFO", "[GUI] " + translations::instance()->tr("TL_GUI_START_MSG")))
        << log.text();
    qunsetenv("KESTRO_STATIC_HOST");
}

}  // namespace
