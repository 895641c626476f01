// The Linux crash monitor with the real client's crash hand-over: a crash on any thread of the
// client is dumped by the monitor, a client that ends without a crash leaves no dump, and the
// monitor ends at once when no client runs.
#include "app/exception_watcher.h"
#include "filesystem/application_folders.h"
#include "platform/crash_handover.h"
#include "platform/product_version.h"

#include "helpers/helper_log_lines.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <signal.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// XDG_DATA_HOME has to be set before this runs, since a std::string cannot be built from the null
// that getenv gives otherwise.
std::string monitor_log_path() {
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Kestrova Derav/Logs/crashMonitor.log";
}

// The file is read again on each call, so a polling loop sees lines written in the meantime.
std::vector<std::string> monitor_lines() {
    return helpers_test::last_run_lines(kestro_test::read_file(monitor_log_path()));
}

// Compares whole lines, level prefix included, and looks once. Use monitor_logged where the line
// may still be on its way.
bool has_line(const std::string& line) {
    const std::vector<std::string> lines = monitor_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The monitor outlives the client it watched.
bool monitor_logged(const std::string& line) { return helpers_test::wait_for_log_line(monitor_log_path(), line); }

// Gives bare file names; a test that reads a dump puts the folder in front itself.
std::vector<std::string> dumps() {
    std::vector<std::string> names;
    const QDir dir(QString::fromStdString(get_dumps_folder(true)));
    for (const QString& name : dir.entryList(QDir::Files)) names.push_back(name.toStdString());
    return names;
}

class LinuxCrashMonitor : public ::testing::Test {
protected:
    // An old dump would spoil the counts below, and an old log would satisfy a wait for a line
    // before the monitor had written it.
    void SetUp() override {
        QDir(QString::fromStdString(get_dumps_folder(true))).removeRecursively();
        QFile::remove(QString::fromStdString(monitor_log_path()));
    }

    // Runs the client with the real monitor; its process id.
    qint64 run_client(const char* mode, QProcess::ExitStatus expected) {
        QProcess client;
        // Merging the channels puts the client's error output into the failure message as well.
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(KESTRO_CRASH_CHILD, {KESTRO_CRASH_MONITOR, mode});
        EXPECT_TRUE(client.waitForFinished(120000));
        EXPECT_EQ(client.exitStatus(), expected) << client.readAll().toStdString();
        return client.processId();
    }
};

TEST_F(LinuxCrashMonitor, ACrashOnAnyThreadIsDumpedByTheMonitor) {
    for (const char* where : {"main", "thread"}) {
        SCOPED_TRACE(where);
        // gtest calls SetUp once per test, not per pass, so the second pass clears the dump and
        // log of the first itself.
        SetUp();
        run_client(where, QProcess::CrashExit);
        // The client can be gone before its dump is complete, so wait for the last line before
        // reading the log or the folder. The literals are split after \xA9 because a hex escape
        // takes in all hex digits that follow, and the c of "crit" is one.
        ASSERT_TRUE(monitor_logged("[INFO ] Minidump \xC3\xA9" "crit")) << kestro_test::read_file(monitor_log_path());

        const std::vector<std::string> expected_order = {
            "[INFO ] Mutex ouvert",          "[INFO ] M\xC3\xA9moire partag\xC3\xA9" "e ouverte",
            "[INFO ] Attente de signaux...", "[INFO ] Arret du processus parent",
            "[INFO ] exit_code=0x103",       "[INFO ] Donn\xC3\xA9" "es de crash lues",
            "[INFO ] \xC3\x89" "criture minidump", "[INFO ] Minidump \xC3\xA9" "crit"};
        const std::vector<std::string> lines = monitor_lines();
        auto at = lines.begin();
        for (const std::string& line : expected_order) {
            // Each search resumes where the previous line was found, so the lines must come in
            // this order while others may stand between them. A line that occurs too early is not
            // found again and the search reaches the end.
            at = std::find(at, lines.end(), line);
            ASSERT_NE(at, lines.end()) << line << "\n" << kestro_test::read_file(monitor_log_path());
        }

        const std::vector<std::string> written = dumps();
        ASSERT_EQ(written.size(), 1u);
        // The version is spelled out in this pattern, so it has to change together with the
        // product version.
        EXPECT_TRUE(std::regex_match(written[0], std::regex(R"(\[2\.1\.11\.0\]\[x64\]\[\d\d-\d\d-\d\d \d\d-\d\d-\d\d\]\.dmp)")))
            << written[0];
        const std::string report = kestro_test::read_file(get_dumps_folder(false) + written[0]);
        // The match holds iterators into report, so report must stay alive and unchanged while the
        // groups are read.
        const std::smatch process = [&] {
            std::smatch match;
            std::regex_search(report, match, std::regex(R"(process=(\d+)\nthread=(\d+)\n)"));
            return match;
        }();
        ASSERT_FALSE(process.empty()) << report;
        // On Linux the main thread's id equals the process id, and other threads have ids of their
        // own. Equal numbers in the "thread" pass would mean the dump names the wrong thread.
        if (std::string(where) == "main") {
            EXPECT_EQ(process[1], process[2]);
        } else {
            EXPECT_NE(process[1], process[2]);
        }
        EXPECT_NE(report.find("--- maps ---\n"), std::string::npos);
        // A check that the dump describes the client and not the monitor that wrote it.
        EXPECT_NE(report.find("Name:\tcrash_child"), std::string::npos) << report;
    }
}

// Does not use run_client, which waits for the end at once: this client has to stay alive until
// the monitor is watching it.
TEST_F(LinuxCrashMonitor, AClientThatEndsWithoutCrashLeavesNoDump) {
    QProcess client;
    client.start(KESTRO_CRASH_CHILD, {KESTRO_CRASH_MONITOR, "none"});
    // Wait for the monitor before letting the client go; a client that ended earlier would test a
    // monitor that finds no client instead.
    ASSERT_TRUE(monitor_logged("[INFO ] Attente de signaux..."));
    client.write("\n");
    client.closeWriteChannel();
    ASSERT_TRUE(client.waitForFinished(120000));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    ASSERT_TRUE(monitor_logged("[INFO ] Aucune donn\xC3\xA9" "e \xC3\xA0 lire")) << kestro_test::read_file(monitor_log_path());
    // The client is not the monitor's child: its exit code cannot be read once it has ended,
    // which is the usual end and no warning.
    EXPECT_TRUE(has_line("[INFO ] Arret du processus parent"));
    EXPECT_TRUE(has_line("[INFO ] Processus parent termine, code de sortie non lisible"));
    // rfind with position 0 tests the start of the line only, so this reads as "no line begins
    // with the warning level".
    for (const std::string& line : monitor_lines()) EXPECT_EQ(line.rfind("[WARN ]", 0), std::string::npos) << line;
    EXPECT_TRUE(dumps().empty());
    // The monitor's log is UTF-8 with LF line ends, its banner with the client's version.
    const std::string text = kestro_test::read_file(monitor_log_path());
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("crashMonitor " KESTRO_PRODUCT_VERSION " x64"), std::string::npos) << text;
    EXPECT_NE(text.find("Aucune donn\xC3\xA9" "e"), std::string::npos);
}

TEST_F(LinuxCrashMonitor, WithoutClientTheMonitorEndsAtOnce) {
    const struct {
        QStringList arguments;
        int exit_code;
        const char* last_line;
    } cases[] = {
        {{}, 1, "[WARN ] Erreur pas de nom de fichier d\xC3\xA9" "fini"},
        {{"/tmp/[<TIME>].dmp", "1"}, 255, "[WARN ] Le mutex n'existe pas (KV Derav n'est surement pas lanc\xC3\xA9), fin d'execution"},
    };
    // A lock file left by an earlier client could make the monitor believe that one is running,
    // and the second case would then not end at once.
    QFile::remove(QString::fromStdString(plat::crash_lock_path()));
    for (const auto& c : cases) {
        QProcess monitor;
        monitor.start(KESTRO_CRASH_MONITOR, c.arguments);
        ASSERT_TRUE(monitor.waitForFinished(60000));
        EXPECT_EQ(monitor.exitCode(), c.exit_code);
        // back() on an empty vector is undefined, so an absent log has to stop the test here.
        ASSERT_FALSE(monitor_lines().empty());
        EXPECT_EQ(monitor_lines().back(), c.last_line);
    }
}

// A monitor that keeps being killed is started again a bounded number of times; the crashes are
// then handled by the client itself.
TEST_F(LinuxCrashMonitor, AMonitorKilledAgainAndAgainIsReplacedABoundedNumberOfTimes) {
    ExceptionWatcher watcher(KESTRO_CRASH_MONITOR);
    watcher.connect_monitor();
    int kills = 0;
    // The bound is inclusive: the first monitor is killed, then each replacement. With a limit of
    // 3, kills runs through 0, 1, 2 and 3, which makes four kills.
    for (int previous = 0; kills <= ExceptionWatcher::max_restarts; ++kills) {
        int current = 0;
        for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(50ms)) {
            current = watcher.monitor_process_id();
            // Just after a kill the watcher may still report the old id or none, so wait for a
            // different one. The log line shows that this monitor has finished starting and is
            // waiting for signals.
            if (current != 0 && current != previous && has_line("[INFO ] Attente de signaux...")) break;
        }
        ASSERT_NE(current, 0);
        ASSERT_NE(current, previous);
        // Removed before the kill so that the waiting line found on the next pass comes from the
        // replacement. Removing it afterwards could delete what a quickly started successor had
        // already written.
        QFile::remove(QString::fromStdString(monitor_log_path()));
        // SIGKILL cannot be caught, so the monitor gets no chance to end in an orderly way.
        kill(current, SIGKILL);
        previous = current;
    }
    // After the last kill no successor may appear. The id drops to 0 once the watcher has noticed
    // the death, hence the wait; the sleep sits in the loop's step, which leaves the body empty.
    for (auto end = std::chrono::steady_clock::now() + 60s;
         watcher.monitor_process_id() != 0 && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
    }
    EXPECT_EQ(watcher.monitor_process_id(), 0);
    EXPECT_EQ(kills, 1 + ExceptionWatcher::max_restarts);
}

}  // namespace
