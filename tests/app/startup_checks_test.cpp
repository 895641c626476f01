// What the engine start-up thread does before the engine starts: the crash report of an
// earlier crash, the helpers' check (with the system supported or not) and the prepared helper
// update; and the queue of automatic error reports with its daily limit.
#include "app/initthread.h"

#include "api/model/folderinfo.h"
#include "app/app_seams.h"
#include "app/program_modes.h"
#include "app/report_queue.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "engine/event_queue.h"
#include "engine/folder_tree_registry.h"
#include "filesystem/application_folders.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "support/log_capture.h"

#include "helper_stand_ins.h"

#include <gtest/gtest.h>

#include <QDir>

#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Accepts within the call to offer() itself, so whatever the caller hangs on the user's consent
// has run by the time offer() returns, and no window or event loop is needed.
class accepting_offer : public helper_update_offer {
public:
    void offer(std::function<void()> accepted) override {
        ++offers;
        accepted();
    }
    int offers = 0;
};

// The tests call run_startup_checks() directly instead of starting the thread, and the lambdas
// connected here have no context object, so Qt runs them inside the emit. The recorded signals are
// therefore complete when the call returns, and can be compared at once.
class StartupChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        program_modes::set_first_run_mode(true);  // no update check against the real server
        configurationmanager* holder = configurationmanager::instance();
        holder->set_login_settings("platform.example", 443, true, "7", "alice", "t", "", true, "", proxyconfig(),
                                   false, true);
        // Every test begins with the helper setting on; those that need it off change it
        // themselves.
        holder->set_helper(true, false);
        holder->set_accept_reports(true);
        ASSERT_TRUE(holder->save());
        folder_tree_registry::instance()->add(1, kestro_test::make_temp_dir("root"), std::make_unique<FolderInfo>(),
                                              std::make_unique<FolderInfo>());
        // These three signals share one pointer type, so one loop can connect them, and comparing
        // the pointers gives the name to record. The installation signal carries a bool and is
        // connected on its own below.
        for (auto signal : {&InitThread::helperWrongOsUninstall, &InitThread::needUpdateDll,
                            &InitThread::noNeedUpdateDll}) {
            const std::string name = signal == &InitThread::helperWrongOsUninstall ? "wrong-os"
                                     : signal == &InitThread::needUpdateDll       ? "need-update"
                                                                                  : "no-update";
            QObject::connect(&thread, signal, [this, name] { emitted.push_back(name); });
        }
        QObject::connect(&thread, &InitThread::helperInstallationNeeded,
                         [this](bool install) { emitted.push_back(install ? "install" : "update"); });
        // The queue's state lies outside the fixture and outlives it, so it is reset both before
        // and after a test.
        reset_error_report_queue();
    }
    void TearDown() override {
        program_modes::set_first_run_mode(false);
        folder_tree_registry::destroy_instance();
        event_queue::destroy_instance();
        reset_error_report_queue();
        // Takes away the dump a test wrote, which would otherwise be found by the start-up checks
        // of the next one.
        QDir(QString::fromStdString(get_dumps_folder(false))).removeRecursively();
    }
    bool helper_setting() {
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        return config.helper;
    }
    void overlay_files(bool present) {
        QDir().mkpath(QString::fromStdString(programs.folder + "/bin"));
        if (present)
            kestro_test::write_file(programs.folder + "/bin/KVOverlays64.dll", "x");
        else
            QFile::remove(QString::fromStdString(programs.folder + "/bin/KVOverlays64.dll"));
    }

    app_test::helper_stand_ins programs;
    InitThread thread;
    // The names of the signals in the order they came. Comparing the whole list also catches a
    // signal too many or in the wrong order.
    std::vector<std::string> emitted;
};

TEST_F(StartupChecksTest, HelperSignalsFollowTheInstallersAnswerOnASupportedSystem) {
    const struct {
        const char* codes;
        bool overlay_files;
        std::vector<std::string> expected;
    } cases[] = {
        {"check_install 2\n", true, {"no-update"}},
        // The installer's answer alone counts: no extension file under a Windows name lies in
        // the program's folder on Linux.
        {"check_install 2\n", false, {"no-update"}},
        {"check_install 3\n", true, {"update", "no-update"}},
        {"check_install 4\n", true, {"install", "no-update"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes);
        programs.codes(c.codes);
        overlay_files(c.overlay_files);
        // All cases share one fixture. Without this the second case would compare two
        // \"no-update\" entries with the single one it expects.
        emitted.clear();
        EXPECT_TRUE(thread.run_startup_checks());
        EXPECT_EQ(emitted, c.expected);
        EXPECT_TRUE(helper_setting());
    }
}

TEST_F(StartupChecksTest, AnUnansweredCheckIsLoggedAndSignalsNothing) {
    // With the installer's program gone, the check has nothing to run and gets no answer code.
    QFile::remove(QString::fromStdString(programs.folder + "/KVHelperInstaller"));
    kestro_test::log_capture log(loglevel::debug);
    EXPECT_TRUE(thread.run_startup_checks());
    // The entry left belongs to the check for a prepared update, which still runs; the failed
    // helper check adds neither \"install\" nor \"update\".
    EXPECT_EQ(emitted, std::vector<std::string>{"no-update"});
    EXPECT_NE(log.text().find(translations::instance()->tr("TL2_HELPER_STATUS_ERROR")), std::string::npos);
}

TEST_F(StartupChecksTest, WithTheHelperSettingOffOnlyThePreparedUpdateIsChecked) {
    configurationmanager::instance()->set_helper(false, false);
    // Code 4 gives \"install\" when the helper setting is on, as the first test shows, so its
    // absence below proves that the question was not asked.
    programs.codes("check_install 4\ncheck_update 12\nfinalize_install 10\n");
    QDir().mkpath(QString::fromStdString(programs.folder + "/bin/dllexplorer"));
    // The test keeps its own pointer to the offer, to read the count after the run.
    const auto offer = std::make_shared<accepting_offer>();
    seam<helper_update_offer>::install(offer);
    EXPECT_TRUE(thread.run_startup_checks());
    EXPECT_EQ(emitted, std::vector<std::string>{"need-update"});
    EXPECT_EQ(offer->offers, 1);
    // Accepting the offer is what leads to this call, so the two expectations together cover the
    // way from offer to installation.
    EXPECT_TRUE(programs.calls().contains("finalize_install"));
    EXPECT_FALSE(programs.calls().contains("check_install"));
}

TEST_F(StartupChecksTest, AnUnsupportedSystemTurnsTheHelperSettingOff) {
    plat::set_windows_version_code(0);
    const struct {
        const char* codes;
        std::vector<std::string> expected;
    } cases[] = {
        {"check_install 2\n", {"wrong-os", "no-update"}},  // installed
        {"check_install 3\n", {"wrong-os", "no-update"}},  // installed, older
        {"check_install 4\n", {"no-update"}},              // nothing installed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes);
        // The previous case ended with the setting off and saved. Were it not turned on again, the
        // helper check would be skipped and the second case would miss its \"wrong-os\".
        configurationmanager::instance()->set_helper(true, false);
        programs.codes(c.codes);
        emitted.clear();
        EXPECT_TRUE(thread.run_startup_checks());
        EXPECT_EQ(emitted, c.expected);
        EXPECT_FALSE(helper_setting());
        // The first look sees the setting in memory; after reading the configuration again, the
        // second sees what was stored.
        configurationmanager::instance()->reload();
        EXPECT_FALSE(helper_setting());  // saved
    }
}

TEST_F(StartupChecksTest, ACrashDumpIsReportedOnlyWithTheUsersConsent) {
    programs.codes("check_install 2\n");
    overlay_files(true);
    const std::string dump = get_dumps_folder(true) + "old.dmp";
    kestro_test::write_file(dump, "dump");
    // Refusal comes first and must leave the dump in place, or the second turn would have nothing
    // to report.
    for (const bool consent : {false, true}) {
        SCOPED_TRACE(consent);
        configurationmanager::instance()->set_accept_reports(consent);
        kestro_test::log_capture log(loglevel::debug);
        thread.run_startup_checks();
        // No report account is configured here, so an export that starts refuses at once.
        EXPECT_EQ(log.text().find("aucun compte de rapport") != std::string::npos, consent);
        EXPECT_TRUE(QFile::exists(QString::fromStdString(dump)));
    }
}

// Nothing takes events out of the queue here, so pending_count() is the number of reports accepted
// so far: 1 after the first two calls, still 1 at 23 hours, 2 at 24 hours, then 3, where it stays.
TEST(ErrorReportQueue, OneReportWaitsAndOneIsSentADay) {
    configurationmanager* holder = configurationmanager::instance();
    holder->set_login_settings("platform.example", 443, true, "7", "alice", "t", "", true, "", proxyconfig(), false,
                               true);
    holder->set_accept_reports(true);
    reset_error_report_queue();
    event_queue* queue = event_queue::instance();

    queue_error_report("overlays_error", "");
    queue_error_report("startup_corrupted_cache", "details");
    EXPECT_EQ(queue->pending_count(), 1u);

    // Frees the place of the waiting report and, as it was sent, starts the day's wait. From here
    // on the limit alone holds back the next report.
    error_report_done(true);
    plat::advance_monotonic_clock(23h);
    queue_error_report("overlays_error", "");
    EXPECT_EQ(queue->pending_count(), 1u);
    plat::advance_monotonic_clock(1h);
    queue_error_report("overlays_error", "");
    EXPECT_EQ(queue->pending_count(), 2u);

    // A report that was not sent does not start the day's wait.
    error_report_done(false);
    queue_error_report("overlays_error", "");
    EXPECT_EQ(queue->pending_count(), 3u);

    // Frees the place again without starting a wait, so that neither rule can be the reason for
    // the refusals below.
    error_report_done(false);
    holder->set_accept_reports(false);
    queue_error_report("overlays_error", "");
    // Consent is given back before the login settings change, so each of the two refusals has a
    // single cause.
    holder->set_accept_reports(true);
    holder->set_login_settings("", 443, true, "7", "alice", "t", "", true, "", proxyconfig(), false, true);
    queue_error_report("overlays_error", "");
    EXPECT_EQ(queue->pending_count(), 3u);

    // This test has no fixture, so it clears the shared queue itself.
    event_queue::destroy_instance();
    reset_error_report_queue();
}

}  // namespace
