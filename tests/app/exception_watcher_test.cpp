// The crash hand-over: a client that crashes (on its main thread or another one) hands its
// record to the monitor, which writes the dump; without a monitor the client writes a dump of
// its own; a monitor that ends is restarted, a bounded number of times.
#include "app/exception_watcher.h"

#include "core/logger.h"

#include "app_test_support.h"
#include "filesystem/application_folders.h"
#include "platform/crash_handover.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cstdlib>
#include <map>

namespace {

using namespace std::chrono_literals;

// Lets a child process crash and checks the dump it leaves, and keeps a watcher in this process to
// see how it treats a monitor that ends. The test monitor is steered through environment
// variables, which child processes inherit, so they have to be set before it starts. It notes its
// starts in a file that the tests count. The dumps folder is emptied before each test, so that
// finding exactly one dump proves that this crash wrote it.
const QRegularExpression dump_name(
    QStringLiteral(R"(^\[2\.1\.11\.0\]\[x64\]\[\d\d-\d\d-\d\d_\d\d-\d\d-\d\d\]\.dmp$)"));

class ExceptionWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(QString::fromStdString(get_dumps_folder(true))).removeRecursively();
        starts_file = kestro_test::make_temp_dir("monitor") + "/starts";
        qputenv("KESTRO_STAND_IN_MONITOR_STARTS", QByteArray::fromStdString(starts_file));
    }
    void TearDown() override {
        // Unset here and not in the tests, so that a test stopped early by a failed assertion does
        // not pass its settings on to the next one.
        qunsetenv("KESTRO_STAND_IN_MONITOR_STARTS");
        qunsetenv("KESTRO_STAND_IN_MONITOR_EXIT");
    }

    // Runs the crashing client; its output.
    QString crash_client(const QString& monitor, const QString& where) {
        QProcess child;
        // Merged so that the log lines are found in the output whichever channel they were written
        // to.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral(KESTRO_CRASH_CHILD), {monitor, where});
        EXPECT_TRUE(child.waitForFinished(120000));
        // Only a death by signal counts. A child that returns normally, even with an error code,
        // fails here.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        return QString::fromUtf8(child.readAll());
    }

    // The dumps written, by file name, with their contents.
    std::map<QString, QString> dumps() {
        std::map<QString, QString> out;
        const QDir dir(QString::fromStdString(get_dumps_folder(false)));
        for (const QString& name : dir.entryList(QDir::Files)) {
            QFile file(dir.filePath(name));
            file.open(QIODevice::ReadOnly);
            out[name] = QString::fromUtf8(file.readAll());
        }
        return out;
    }

    static QString field(const QString& text, const QString& name) {
        // (?m) lets ^ and $ match at every line of the dump, so "thread" finds "thread=12" and
        // gives "12". A missing field gives an empty string.
        const auto match = QRegularExpression("(?m)^" + name + "=(\\S+)$").match(text);
        return match.hasMatch() ? match.captured(1) : QString();
    }

    int starts() {
        QFile file(QString::fromStdString(starts_file));
        // No file yet means that no monitor has started, which counts as zero and is not an error.
        if (!file.open(QIODevice::ReadOnly)) return 0;
        return file.readAll().count('\n');
    }

    std::string starts_file;
};

TEST_F(ExceptionWatcherTest, CrashOnAnyThreadIsHandedToTheMonitor) {
    for (const QString& where : {QStringLiteral("main"), QStringLiteral("thread")}) {
        SCOPED_TRACE(where.toStdString());
        // Emptied again for the second round, which also expects a single dump.
        QDir(QString::fromStdString(get_dumps_folder(true))).removeRecursively();
        const QString output = crash_client(QStringLiteral(KESTRO_STAND_IN_MONITOR), where);
        EXPECT_TRUE(output.contains("[EXCEP] Connecté au monitor")) << output.toStdString();

        const auto written = dumps();
        ASSERT_EQ(written.size(), 1u) << output.toStdString();
        EXPECT_TRUE(dump_name.match(written.begin()->first).hasMatch()) << written.begin()->first.toStdString();
        const QString& dump = written.begin()->second;
        const QString client = field(dump, "client");
        EXPECT_EQ(field(dump, "process"), client);
        EXPECT_NE(field(dump, "address"), "0");
        // On Linux the main thread's id equals the process id, so the two fields agree only when
        // the main thread crashed.
        if (where == "main")
            EXPECT_EQ(field(dump, "thread"), client);
        else
            EXPECT_NE(field(dump, "thread"), client);

        // The record as the monitor reads it: 16 bytes, little-endian, process id at offset 4.
        QFile record(QString::fromStdString(plat::crash_memory_path()));
        ASSERT_TRUE(record.open(QIODevice::ReadOnly));
        const QByteArray bytes = record.readAll();
        ASSERT_EQ(bytes.size(), 16);
        std::uint32_t process = 0;
        // Puts the number together from its lowest byte up: 0x39 0x30 0x00 0x00 gives 0x3039, or
        // 12345. The cast to unsigned char keeps a byte of 0x80 or more from spreading its sign
        // into the upper bits.
        for (int i = 0; i < 4; ++i)
            process |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 + i])) << (8 * i);
        EXPECT_EQ(QString::number(process), client);
    }
}

TEST_F(ExceptionWatcherTest, WithoutMonitorTheClientWritesItsOwnDump) {
    // Nothing exists at this path, so the start itself fails and the client has to deal with its
    // crash alone.
    const QString output = crash_client(QStringLiteral("/nowhere/KVCrashMonitor"), QStringLiteral("main"));
    for (const char* line : {"[EXCEP] Le monitor n'a pas pu être lancé", "[EXCEP] Impossible de se connecter au monitor",
                             "[EXCEP] Traitement des exceptions en interne"})
        EXPECT_TRUE(output.contains(QString::fromUtf8(line))) << line << "\n" << output.toStdString();

    const auto written = dumps();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(dump_name.match(written.begin()->first).hasMatch()) << written.begin()->first.toStdString();
    // 11 is SIGSEGV, the signal the child raises.
    EXPECT_EQ(field(written.begin()->second, "signal"), "11");
    EXPECT_TRUE(written.begin()->second.contains("stack:"));
}

// A monitor that ends and cannot be started again leaves the crash to the client itself: the dump
// is still written, without the hand-over's wait for a monitor that is not there.
TEST_F(ExceptionWatcherTest, AMonitorThatCannotBeStartedAgainLeavesTheDumpToTheClient) {
    const QString monitor = QString::fromStdString(kestro_test::make_temp_dir("vanishing") + "/KVCrashMonitor");
    // The monitor runs from a copy in a folder of its own, so the binary that the other tests use
    // stays in place.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRO_STAND_IN_MONITOR), monitor));
    qputenv("KESTRO_STAND_IN_MONITOR_EXIT", "7");
    qputenv("KESTRO_STAND_IN_MONITOR_VANISH", "1");
    const QString output = crash_client(monitor, QStringLiteral("monitor-lost"));
    // TearDown does not cover this variable. No assertion between setting and unsetting it can
    // leave the test early.
    qunsetenv("KESTRO_STAND_IN_MONITOR_VANISH");
    EXPECT_TRUE(output.contains("[EXCEP] Le monitor n'a pas pu être lancé")) << output.toStdString();
    EXPECT_TRUE(output.contains("[EXCEP] Traitement des exceptions en interne")) << output.toStdString();
    const auto written = dumps();
    ASSERT_EQ(written.size(), 1u) << output.toStdString();
    EXPECT_EQ(field(written.begin()->second, "signal"), "11");
}

// The log is read only once the watcher (and its thread) is gone: reading it restarts the logger.
TEST_F(ExceptionWatcherTest, AMonitorThatEndsAtOnceIsRestartedABoundedNumberOfTimes) {
    qputenv("KESTRO_STAND_IN_MONITOR_EXIT", "7");
    kestro_test::log_capture log(loglevel::debug);
    {
        ExceptionWatcher watcher(KESTRO_STAND_IN_MONITOR);
        watcher.connect_monitor();
        // The count alone is not enough: the last monitor is counted as soon as it starts and may
        // still be running. A process id of 0 shows that it has ended too and that no other took
        // its place.
        ASSERT_TRUE(app_test::wait_until(
            [&] { return starts() == 1 + ExceptionWatcher::max_restarts && watcher.monitor_process_id() == 0; },
            120s));
    }
    const std::string text = log.text();
    EXPECT_EQ(starts(), 1 + ExceptionWatcher::max_restarts);
    std::size_t restarts = 0;
    // Counts the occurrences: each search begins one character after the start of the previous
    // match.
    for (std::size_t at = 0; (at = text.find("Relance du monitor après arrêt, exit_code=0x7\n", at)) != std::string::npos;
         ++at)
        ++restarts;
    // The line is logged at each end, including the last one, which no start follows. If the limit
    // were 3, there would be 4 starts, 4 ends and 4 lines.
    EXPECT_EQ(restarts, static_cast<std::size_t>(1 + ExceptionWatcher::max_restarts));
    EXPECT_NE(text.find("[EXCEP] Le monitor s'arrete trop souvent, il n'est plus relance"), std::string::npos);
    EXPECT_NE(text.find("[EXCEP] Traitement des exceptions en interne"), std::string::npos);
}

TEST_F(ExceptionWatcherTest, AnEndedMonitorIsLoggedWithItsExitCodeAndStartedAgain) {
    // The logged code is not the signal's number: TERM appears as 0x1 and KILL as 0xc000013a, each
    // with a word for the kind of end.
    const struct {
        const char* signal;
        const char* logged;
    } cases[] = {
        {"TERM", "exit_code=0x1 (terminated)"},
        {"KILL", "exit_code=0xc000013a (killed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        kestro_test::log_capture log(loglevel::debug);
        int first = 0;
        {
            ExceptionWatcher watcher(KESTRO_STAND_IN_MONITOR);
            watcher.connect_monitor();
            first = watcher.monitor_process_id();
            ASSERT_NE(first, 0);
            QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-%1").arg(c.signal), QString::number(first)});
            // The id can be 0 between the end of one monitor and the start of the next, so a new
            // monitor means an id that is neither 0 nor the first one.
            ASSERT_TRUE(app_test::wait_until(
                [&] { return watcher.monitor_process_id() != 0 && watcher.monitor_process_id() != first; }, 60s));
        }
        const std::string text = log.text();
        EXPECT_NE(text.find("[EXCEP] Le monitor lancé et surveillé, processus=" + std::to_string(first)),
                  std::string::npos);
        EXPECT_NE(text.find(std::string("[EXCEP] Relance du monitor après arrêt, ") + c.logged), std::string::npos)
            << text;
    }
}

}  // namespace
