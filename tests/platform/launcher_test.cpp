/*
 * Starts real programs through the system launcher, then checks the recording double that stands
 * in for it. The free function shell_execute goes through whichever launcher is current, so
 * installing a double redirects it, while tests with their own system_launcher call that one
 * directly. Results come back in two ways: a true or false for whether the program started, and an
 * exit code written through a pointer. Most system tests use /bin/sh or a small script, so the
 * outcome can be chosen by the test.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/files.h"
#include "core/launching.h"
#include "platform/launcher.h"
#include "support/sandbox.h"

namespace {

using kestro_test::read_file;

namespace fs = std::filesystem;

// An executable script that writes its arguments, one per line, to `out` and exits with `code`.
std::string make_script(const std::string& dir, const std::string& out, int code) {
    // The space in the name is deliberate: the program's path must arrive whole and not be split
    // as the parameters are.
    const std::string path = dir + "/record args.sh";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out
                        << "'\nexit " << code << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(SystemLauncher, WaitsAndReportsTheExitCode) {
    plat::system_launcher launcher;
    const struct { const char* params; int code; } cases[] = {
        {"-c \"exit 7\"", 7}, {"-c \"exit 0\"", 0}, {"-c \"exit 255\"", 255}};
    for (const auto& c : cases) {
        // Starts at a value no row expects, so a code that was never written cannot pass for a
        // result.
        int code = -1;
        EXPECT_TRUE(launcher.shell_execute("open", "/bin/sh", c.params, true, &code)) << c.params;
        EXPECT_EQ(code, c.code) << c.params;
    }
}

// A std::thread runs no Qt event loop, so waiting for the child must work without one. The results
// are read after join, which makes the worker's writes visible here.
TEST(SystemLauncher, WaitsFromAPlainThread) {
    bool started = false;
    int code = -1;
    std::thread worker([&] {
        started = shell_execute("/bin/sh", "-c \"exit 5\"", true, &code, false);
    });
    worker.join();
    EXPECT_TRUE(started);
    EXPECT_EQ(code, 5);
}

// In the shell, $$ is its own process id, so it kills itself and leaves no exit code. The launch
// still counts as started, and code begins at 0 so that -1 must have been written.
TEST(SystemLauncher, CrashReadsAsMinusOne) {
    plat::system_launcher launcher;
    int code = 0;
    EXPECT_TRUE(launcher.shell_execute("open", "/bin/sh", "-c \"kill -9 $$\"", true, &code));
    EXPECT_EQ(code, -1);
}

TEST(SystemLauncher, PassesParametersSplitLikeACommandLine) {
    const std::string dir = kestro_test::make_temp_dir("launch");
    const std::string out = dir + "/args.txt";
    const std::string script = make_script(dir, out, 3);
    int code = -1;
    // The quotes keep the path with its space as one argument and are themselves removed. No shell
    // reads the parameters, so the semicolon in x;rm arrives as plain text.
    ASSERT_TRUE(shell_execute(script, "install \"/home/u/My Sync\" x;rm", true, &code, false));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(read_file(out), "install\n/home/u/My Sync\nx;rm\n");
}

TEST(SystemLauncher, WithoutWaitingReturnsAtOnce) {
    const std::string dir = kestro_test::make_temp_dir("launch");
    const std::string go = dir + "/go";
    const std::string marker = dir + "/done";
    // The child waits for a file the test makes only once the launch has returned: a launch
    // that waited for the child would never return. The child lets go of the test's output at
    // once, so CTest does not wait for it.
    const std::string command = "-c \"exec >/dev/null 2>&1; while [ ! -e '" + go +
                                "' ]; do sleep 0.05; done; touch '" + marker + "'\"";
    // Neither the wait flag nor a place for the exit code is given; either one would make the
    // launch wait.
    ASSERT_TRUE(shell_execute("/bin/sh", command, false, nullptr, false));
    EXPECT_FALSE(fs::exists(marker));
    // Lets the child's loop end; without this file it would go on polling after the test.
    kestro_test::write_file(go, "");
}

TEST(SystemLauncher, AnExitCodePlaceMeansWaiting) {
    const std::string marker = kestro_test::make_temp_dir("launch") + "/done";
    int code = -1;
    // The wait flag is false, yet the pointer for the code is enough to make the call wait, since
    // there is no code before the child ends.
    ASSERT_TRUE(shell_execute("/bin/sh", "-c \"sleep 0.3; touch '" + marker + "'; exit 4\"", false,
                              &code, false));
    // The child's last act is done: the launch waited for it to end.
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(code, 4);
}

TEST(SystemLauncher, MissingProgramIsNotStarted) {
    plat::system_launcher launcher;
    // A value that no exit code can take, to show that a launch that fails leaves the caller's
    // variable alone.
    int code = 12345;
    const std::string missing = kestro_test::make_temp_dir("launch") + "/no-such-program";
    EXPECT_FALSE(launcher.shell_execute("open", missing, "", true, &code));
    EXPECT_EQ(code, 12345);
    // A bare name has no folder in it, so this one fails in the search along PATH and not at a
    // given place.
    EXPECT_FALSE(launcher.shell_execute("open", "kestro-no-such-program-on-path", "", true, &code));
    EXPECT_FALSE(launcher.shell_execute("open", "", "", true, &code));
    // The program exists and the parameters are good, so the refusal comes from the verb.
    EXPECT_FALSE(launcher.shell_execute("edit", "/bin/sh", "-c true", true, &code));
}

// A web page goes to xdg-open, whose failing end (no browser on this desktop) is reported
// later; a browser that took the page, or one still running, is no failure.
TEST(SystemLauncher, AWebPageNoBrowserTookIsReported) {
    const QByteArray path = qgetenv("PATH");
    struct row {
        const char* opener;
        bool failed;
    };
    const row rows[] = {
        {"#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\"\nexit 3\n", true},
        {"#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\"\nexit 0\n", false},
        {"#!/bin/sh\nprintf '%s' \"$1\" > \"$0.url\"\nsleep 1\n", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.opener);
        const std::string dir = kestro_test::make_temp_dir("opener");
        const std::string opener = dir + "/xdg-open";
        std::ofstream(opener) << r.opener;
        fs::permissions(opener, fs::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString(dir) + ":" + path);
        // Declared before the launcher, so it is destroyed after it; the callback writes to it by
        // reference.
        int failures = 0;
        plat::system_launcher launcher;
        const std::string url = "http://127.0.0.1:9/oauth2/authorize?a=1&b=2";
        EXPECT_TRUE(launcher.open_web_page(url, [&failures] { ++failures; }));
        // Put back as soon as the launch returns, since the child has its own copy of the
        // environment.
        qputenv("PATH", path);
        QElapsedTimer clock;
        clock.start();
        // The report arrives through the event loop, so events have to be processed here. A
        // failing opener ends the loop with its first report, within 2500 ms; the others are
        // watched for 1500 ms, longer than the one-second sleep, to catch a false report.
        while (clock.elapsed() < 2500 && failures == 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (r.failed == false && clock.elapsed() > 1500) break;
        }
        EXPECT_EQ(failures, r.failed ? 1 : 0);
        // The address holds an ampersand, which a shell would take as the end of a command;
        // finding it whole shows that it travelled as a single argument.
        EXPECT_EQ(read_file(opener + ".url"), url);
    }
}

TEST(RecordingLauncher, ScriptsOutcomesInOrderAndRecords) {
    plat::recording_launcher launcher;
    launcher.script({true, 5});
    launcher.script({false, 0});
    int code = -1;
    EXPECT_TRUE(launcher.shell_execute("open", "/a", "p", true, &code));
    EXPECT_EQ(code, 5);
    code = -1;
    EXPECT_FALSE(launcher.shell_execute("runas", "/b", "", true, &code));
    // The scripted outcome carries a 0, but a launch that did not start writes no code, so the -1
    // set above remains.
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(launcher.shell_execute("open", "/c", "", true, &code));
    EXPECT_EQ(code, 0);  // script used up: started, exit 0
    // The refused launch is recorded as well, so a test can see attempts and not just successes.
    EXPECT_EQ(launcher.launches().size(), 3u);
    launcher.reset();
    EXPECT_TRUE(launcher.launches().empty());
}

TEST(RecordingLauncher, InstalledDoubleReplacesTheSystemOne) {
    plat::recording_launcher double_launcher;
    // The launcher is held by address and the double is a local variable, so it has to be
    // uninstalled before this test returns.
    plat::set_launcher(&double_launcher);
    EXPECT_EQ(&plat::current_launcher(), &double_launcher);
    EXPECT_TRUE(shell_execute("/never/run", "", true, nullptr, true));
    plat::set_launcher(nullptr);
    EXPECT_NE(&plat::current_launcher(), &double_launcher);
    // Uninstalling does not empty the record; that takes reset.
    ASSERT_EQ(double_launcher.launches().size(), 1u);
    // The last argument of shell_execute was true, and that is what turns the verb into runas.
    EXPECT_EQ(double_launcher.launches()[0].verb, "runas");
}

}  // namespace
