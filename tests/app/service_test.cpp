/*
 * Checks which states a service reports for the controls it gets, how a stop reaches the program,
 * and what the systemd user unit contains. In the ServiceTest cases recording_host stands in for
 * the platform: run_service hands it the service's entry, which registers a control handler and
 * reports through set_status. The tests then call the stored handler themselves and read the
 * reports in order, so run_service has to succeed before a control is sent. The ServiceUnit cases
 * use no host and look at the generated text, once with systemd's own checker.
 */
#include "app/service.h"
#include "app/service_unit.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "platform/service_host.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <optional>
#include <vector>

namespace {

// Records what the service reports; runs the service's entry at once.
class recording_host : public plat::service_host {
public:
    // A refusal returns before service_main is called, so nothing of the service has run.
    // Otherwise the entry has finished by the time this returns, and the handler and the start
    // reports are there for the test.
    bool run_dispatcher(const std::string&, std::function<void()> service_main) override {
        if (!accept) return false;
        service_main();
        return true;
    }
    bool register_control_handler(const std::string&, std::function<void(std::uint32_t)> h) override {
        handler = std::move(h);
        return true;
    }
    void set_status(const plat::service_status& status) override { reported.push_back(status); }
    // The return value says whether the question could be answered, and installed carries the
    // answer. It is written even when reachable is false.
    bool query_installed(const std::string&, bool& installed) override {
        installed = is_installed;
        return reachable;
    }

    bool accept = true;
    bool reachable = true;
    bool is_installed = false;
    std::function<void(std::uint32_t)> handler;
    std::vector<plat::service_status> reported;
};

class counting_service : public kestro::service::base {
public:
    counting_service() : base("Kestrova Derav", true, true, true) {}
    void start(int, wchar_t**) override { ++starts; }
    void stop() override { ++stops; }
    void pause() override { ++pauses; }
    void resume() override { ++resumes; }
    void shutdown() override { ++shutdowns; }
    int starts = 0, stops = 0, pauses = 0, resumes = 0, shutdowns = 0;
};

struct ServiceTest : ::testing::Test {
    void SetUp() override { plat::set_service_host(&host); }
    void TearDown() override { plat::set_service_host(nullptr); }
    // Only the states are compared this way; check points and accepted controls are read from
    // host.reported by index.
    std::vector<std::uint32_t> states() const {
        std::vector<std::uint32_t> out;
        for (const auto& s : host.reported) out.push_back(s.current_state);
        return out;
    }
    recording_host host;
};

using namespace kestro::service;

TEST_F(ServiceTest, StatesFollowTheControlsAndCheckPointsCountOnlyPendingStates) {
    counting_service service;
    ASSERT_TRUE(run_service(service));
    EXPECT_EQ(service.starts, 1);
    EXPECT_EQ(states(), (std::vector<std::uint32_t>{start_pending, running}));
    EXPECT_EQ(host.reported[0].check_point, 1u);
    EXPECT_EQ(host.reported[1].check_point, 0u);
    // The three flags counting_service passes as true appear as one bit each: 1 + 2 + 4 = 7.
    EXPECT_EQ(host.reported[0].controls_accepted, 7u);

    host.handler(control_pause);
    host.handler(control_continue);
    host.handler(control_interrogate);
    host.handler(control_stop);
    EXPECT_EQ(states(), (std::vector<std::uint32_t>{start_pending, running, pause_pending, paused, continue_pending,
                                                    running, stop_pending, stopped}));
    // The count runs on across settled states: start_pending 1, running 0, pause_pending 2, paused
    // 3, continue_pending 4. Running and stopped report 0, while paused takes a number of its own.
    // The interrogate control adds no report, which is why eight states are expected.
    EXPECT_EQ(host.reported[2].check_point, 2u);
    EXPECT_EQ(host.reported[3].check_point, 3u);
    EXPECT_EQ(host.reported[4].check_point, 4u);
    EXPECT_EQ(host.reported.back().check_point, 0u);
    EXPECT_EQ(service.pauses, 1);
    EXPECT_EQ(service.resumes, 1);
    EXPECT_EQ(service.stops, 1);
}

TEST_F(ServiceTest, ShutdownReportsStoppedWithoutAPendingState) {
    counting_service service;
    ASSERT_TRUE(run_service(service));
    // Drops the two start reports, so the list below holds only what the shutdown caused.
    host.reported.clear();
    host.handler(control_shutdown);
    EXPECT_EQ(states(), (std::vector<std::uint32_t>{stopped}));
    EXPECT_EQ(service.shutdowns, 1);
}

TEST_F(ServiceTest, AProcessNotStartedAsAServiceIsRefused) {
    host.accept = false;
    counting_service service;
    EXPECT_FALSE(run_service(service));
    EXPECT_EQ(service.starts, 0);
}

TEST_F(ServiceTest, StopAsksTheProgramToQuitThroughTheMailbox) {
    int argc = 0;
    tessaly_service service(&argc, nullptr);
    service.stop();
    const auto messages = msgdispatch::instance()->fetch_messages(MSG_CLOSE_APP);
    // Has to stop the test on failure, since front() on an empty list is undefined.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front()->get<int>(MSG_CLOSE_APP), 1);
}

TEST_F(ServiceTest, TheStopEndsTheDesktopLoopAlsoWithoutTheMailboxReader) {
    int argc = 0;
    tessaly_service service(&argc, nullptr);
    std::atomic<int> quits{0};
    const auto count = [&quits] { ++quits; };
    // With no hook set, the stop below finds no loop to end and has to be remembered. Setting the
    // hook then calls it at once, giving 1. Clearing and setting it again adds nothing, because
    // the remembered stop is used up. The next stop calls the hook directly, giving 2.
    set_gui_quit_hook({});
    service.stop();
    set_gui_quit_hook(count);
    EXPECT_EQ(quits, 1) << "a loop that starts after the stop ends at once";
    set_gui_quit_hook({});
    set_gui_quit_hook(count);
    EXPECT_EQ(quits, 1) << "the stop was answered";
    service.stop();
    EXPECT_EQ(quits, 2) << "a stop while the loop runs";
    // The hook refers to the local quits, so it must be gone before the test returns.
    set_gui_quit_hook({});
}

TEST_F(ServiceTest, InstalledQuestion) {
    // Starts as true so that the false below proves the answer was written.
    bool installed = true;
    EXPECT_TRUE(is_service_installed("Kestrova Derav", installed));
    EXPECT_FALSE(installed);
    host.reachable = false;
    EXPECT_FALSE(is_service_installed("Kestrova Derav", installed));
}

// The user unit as systemd reads it, for a program whose path needs quoting.
TEST(ServiceUnit, TheUnitPassesSystemdsOwnCheck) {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed";
    const std::string folder = kestro_test::make_temp_dir("unit");
    // Holds a space, a percent sign and a dollar sign. The unit must quote the path and double the
    // percent sign, which systemd would otherwise read as the start of a specifier; $HOME stays as
    // written.
    const std::string program = folder + "/Kestrova 100% $HOME/kestrova-derav";
    QDir().mkpath(QFileInfo(QString::fromStdString(program)).absolutePath());
    // The checker also looks for the program named in ExecStart, so a real executable has to be at
    // that path.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), QString::fromStdString(program)));
    const std::string text = service_unit_text(program).value();
    EXPECT_NE(text.find("ExecStart=\"" + folder + "/Kestrova 100%% $HOME/kestrova-derav\" service\n"),
              std::string::npos)
        << text;
    const std::string unit = folder + "/kestrova-derav.service";
    kestro_test::write_file(unit, text);
    // A user unit, checked as the user's systemd reads it.
    const std::string runtime = kestro_test::make_temp_dir("runtime");
    // A runtime directory is expected to be accessible to its owner alone.
    QFile::setPermissions(QString::fromStdString(runtime),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime));
    QProcess verify;
    verify.setProcessEnvironment(environment);
    // The checker's complaints go to the error channel; merging lets the failure message below
    // show them.
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--user"), QString::fromStdString(unit)});
    ASSERT_TRUE(verify.waitForFinished(60000));
    EXPECT_EQ(verify.exitCode(), 0) << verify.readAll().toStdString();
}

// What systemd cannot take as a program's path is refused rather than written: a line end would
// start a line of its own in the unit, and quotes, backslashes and control characters make
// systemd refuse the whole unit.
TEST(ServiceUnit, APathSystemdCannotTakeWritesNoUnit) {
    // Each row breaks one rule: a line end, either kind of quote, a backslash, a tab, the delete
    // character, or a path that does not start at the root.
    const char* const refused[] = {
        "/opt/Kestrova\nExecStart=/tmp/evil.sh\n#/kestrova-derav",
        "/opt/Kestrova'/kestrova-derav",
        "/opt/Kestrova\"/kestrova-derav",
        "/opt/Kestrova\\/kestrova-derav",
        "/opt/Kestrova\t/kestrova-derav",
        "/opt/Kestrova\x7f/kestrova-derav",
        "opt/kestrova-derav",
        "",
    };
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(service_unit_text(path), std::nullopt);
    }
    // The counterpart to the refused rows: semicolon, spaces, a non-ASCII letter and a dollar sign
    // pass unchanged, and only the percent sign is doubled.
    const std::optional<std::string> kept = service_unit_text("/opt/Kestrova; 50% é $HOME/kestrova-derav");
    ASSERT_TRUE(kept);
    EXPECT_NE(kept->find("ExecStart=\"/opt/Kestrova; 50%% é $HOME/kestrova-derav\" service\n"), std::string::npos)
        << *kept;
}

}  // namespace
