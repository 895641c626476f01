// scripts/run on a machine where the client was never configured: it starts a local platform
// with a demo account, configures the client and runs it, syncing ~/Kestrova Derav; a
// termination request ends the client and the platform. Asked for the setup window, it leaves
// the configuration to the client's own setup, which needs a display.

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "app_test_support.h"
#include "run_script_environment.h"
#include "core/digests.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

using namespace std::chrono_literals;

// The longest a condition may take. The waits for script output below also stop when the script
// ends, so an early failure doesn't use up the 180 seconds.
bool wait_until(const std::function<bool()>& condition) { return app_test::wait_until(condition, 180s); }

// Port 0 lets the system choose a free port. The probe closes when it goes out of scope, after its
// number has been read, so that the demo platform can listen there.
int free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Trimmed, so that a newline at the end of the password file doesn't become part of the password.
// A file that can't be opened reads as empty, which the first test checks for before it signs in.
std::string read_text(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().trimmed().toStdString();
}

// The command lines of the running processes that hold the text.
std::vector<std::string> command_lines_holding(const std::string& text) {
    std::vector<std::string> found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toLongLong(&number);
        // /proc also has folders that are no processes, such as "sys"; only names that parse as a
        // number are process ids.
        if (!number) continue;
        QFile file("/proc/" + pid + "/cmdline");
        // A process may end between the listing and this open; it is then skipped.
        if (!file.open(QIODevice::ReadOnly)) continue;
        QByteArray line = file.readAll();
        // The kernel separates the arguments with NUL bytes. As spaces they make one readable
        // line, "sh\0run\0" becoming "sh run ", and a text that spans two arguments can be found
        // too.
        line.replace('\0', ' ');
        if (line.contains(QByteArray::fromStdString(text))) found.push_back(line.toStdString());
    }
    return found;
}

// A home of its own, and tools that refuse to build (app_test::build_nothing) in its "tools".
QProcessEnvironment fresh_home(const std::string& home, int port) {
    // Starts from the environment of the test, then moves the home, data and configuration folders
    // below `home`, so the user's own client and its settings stay out of the run.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home));
    env.insert("XDG_DATA_HOME", QString::fromStdString(home + "/.local/share"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
    env.insert("KESTRO_SKIP_DEPS", "1");
    env.insert("KESTRO_BUILD_DIR", KESTRO_BUILD_DIR);
    env.insert("KESTRO_DEMO_PORT", QString::number(port));
    // With both display variables and KESTRO_PLATFORM gone, the mode of the script depends on what
    // each test sets, not on the machine the tests run on.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("KESTRO_PLATFORM");
    QDir().mkpath(QString::fromStdString(home + "/tools"));
    app_test::build_nothing(env, home + "/tools");
    return env;
}

// Goes through a whole run: wait for the script's closing hint, drop a file into the synced
// folder, see it arrive through the platform's API, then end the script and check that the
// platform went with it.
TEST(RunScript, BringsASyncedFolderUpOnAFreshHomeAndStopsCleanly) {
    const std::string home = kestro_test::make_temp_dir("home");
    const int port = free_port();
    const QProcessEnvironment env = fresh_home(home, port);
    QProcess script;
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QString(KESTRO_SOURCE_DIR) + "/scripts/run", QStringList());
    ASSERT_TRUE(script.waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(wait_until([&] {
        // Waits up to 100 ms for output and collects it piece by piece, as the text looked for may
        // arrive split over several reads.
        script.waitForReadyRead(100);
        output += script.readAll();
        return output.contains("To stop:") || script.state() == QProcess::NotRunning;
    })) << output.toStdString();
    // The wait above also succeeds when the script has ended, so this tells the two outcomes apart
    // and shows any build it tried.
    ASSERT_EQ(script.state(), QProcess::Running) << output.toStdString() << app_test::build_calls(home + "/tools");
    EXPECT_TRUE(output.contains(QByteArray("Synced folder: ") + QByteArray::fromStdString(home) + "/Kestrova Derav"));
    EXPECT_TRUE(output.contains(QByteArray("http://127.0.0.1:") + QByteArray::number(port)));

    const std::string folder = home + "/Kestrova Derav";
    kestro_test::write_file(folder + "/hello.txt", "from the run script test");
    const std::string password = read_text(home + "/.local/share/kestrova-derav-demo-platform/password");
    ASSERT_FALSE(password.empty());
    // Every local user can read command lines: the demo password is on none.
    EXPECT_EQ(command_lines_holding(password), std::vector<std::string>{});
    apifunctions platform(false, "127.0.0.1", port);
    ASSERT_EQ(platform.authenticate("", "demo", password), 0);
    const auto account = platform.get_account_infos();
    ASSERT_TRUE(account.first);
    // Gives the id of the remote folder below the account's first root; the listing below asks for
    // its content by that id.
    const auto remote = platform.create_folder("Kestrova Derav", account.first->roots.front(), true, nullptr, true);
    ASSERT_TRUE(remote.first);
    EXPECT_TRUE(wait_until([&] {
        folder_tree_result listed = platform.get_folder_tree(remote.first->id, -1, 0);
        // A failed listing counts as "not yet", so the wait goes on. The hash is compared as well
        // as the name: a hello.txt with other content doesn't pass.
        if (listed.code != API_OK || !listed.tree) return false;
        for (const FileInfo* file : listed.tree->files)
            if (file->name == "hello.txt" && file->hash == md5_of_file(folder + "/hello.txt")) return true;
        return false;
    }));

    ::kill(static_cast<pid_t>(script.processId()), SIGTERM);
    ASSERT_TRUE(script.waitForFinished(60000));
    // Qt reports a process killed by a signal as CrashExit, so NormalExit means the script caught
    // SIGTERM and left by itself.
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 0);
    // A new connection with the right password: a refusal here can't come from the session used
    // before, and any code but 0 means nobody signed it in.
    apifunctions after(false, "127.0.0.1", port);
    EXPECT_NE(after.authenticate("", "demo", password), 0) << "the demo platform still runs";
    EXPECT_EQ(app_test::build_calls(home + "/tools"), "") << "the build under test was built into";
}

// A second scripts/run while the first runs: it finds the demo platform running and uses it,
// leaves that platform's log alone, and its client says why it ends; the first run goes on. A
// platform that cannot start later does not overwrite that log either.
TEST(RunScript, ASecondRunUsesTheRunningDemoPlatform) {
    // All three runs share this home, and with it the platform's log, whose content is compared
    // after the second and the third.
    const std::string home = kestro_test::make_temp_dir("home");
    const int port = free_port();
    const QProcessEnvironment env = fresh_home(home, port);
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QString(KESTRO_SOURCE_DIR) + "/scripts/run", QStringList());
    ASSERT_TRUE(first.waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(wait_until([&] {
        first.waitForReadyRead(100);
        output += first.readAll();
        return output.contains("To stop:") || first.state() == QProcess::NotRunning;
    })) << output.toStdString();
    ASSERT_EQ(first.state(), QProcess::Running) << output.toStdString();
    const std::string log_path = home + "/.local/share/kestrova-derav-demo-platform/emulator.log";
    const std::string log_before = kestro_test::read_file(log_path);
    // Makes sure the log has content before it is used as the reference; two empty reads would be
    // equal and prove nothing.
    ASSERT_NE(log_before.find("control_token: "), std::string::npos) << log_before;

    // Asked for another port, the second run still finds the platform where it runs.
    QProcessEnvironment second_env = env;
    second_env.insert("KESTRO_DEMO_PORT", QString::number(free_port()));
    QProcess second;
    second.setProcessEnvironment(second_env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QString(KESTRO_SOURCE_DIR) + "/scripts/run", QStringList());
    // Unlike the first run, this one is expected to end by itself, so the test waits for its end
    // and reads the output in one go.
    ASSERT_TRUE(second.waitForFinished(120000));
    const QByteArray told = second.readAll();
    EXPECT_TRUE(told.contains("The local demo platform already runs")) << told.toStdString();
    // The port named must be that of the first run, not the one put into second_env.
    EXPECT_TRUE(told.contains(QByteArray("port ") + QByteArray::number(port))) << told.toStdString();
    EXPECT_FALSE(told.contains("did not start")) << told.toStdString();
    EXPECT_TRUE(told.contains("Kestrova Derav already runs for this user")) << told.toStdString();
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(kestro_test::read_file(log_path), log_before);

    EXPECT_EQ(first.state(), QProcess::Running);
    const std::string password = read_text(home + "/.local/share/kestrova-derav-demo-platform/password");
    apifunctions platform(false, "127.0.0.1", port);
    // Signing in shows that the end of the second run did not take the shared platform down.
    EXPECT_EQ(platform.authenticate("", "demo", password), 0);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);

    // With the platform stopped and its port taken by another program, a run says that the
    // platform did not start and the last platform's log stays as it was.
    QTcpServer squatter;
    // Possible only after the first run has ended, as its platform listened on this same port;
    // `env` still asks for it in the third run.
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
    QProcess third;
    third.setProcessEnvironment(env);
    third.setProcessChannelMode(QProcess::MergedChannels);
    third.start(QString(KESTRO_SOURCE_DIR) + "/scripts/run", QStringList());
    ASSERT_TRUE(third.waitForFinished(120000));
    const QByteArray refused = third.readAll();
    EXPECT_TRUE(refused.contains("The local platform did not start")) << refused.toStdString();
    EXPECT_EQ(third.exitCode(), 1);
    EXPECT_EQ(kestro_test::read_file(log_path), log_before);
    // No process with the platform's data folder in its command line is left behind by the refused
    // start.
    EXPECT_TRUE(command_lines_holding(home + "/.local/share/kestrova-derav-demo-platform/data").empty());
    EXPECT_EQ(app_test::build_calls(home + "/tools"), "") << "the build under test was built into";
}

// Asks the setup tool in the same environment as the script. Only an exit code of 0 within 30
// seconds counts as configured; a tool that fails to start or hangs reads as not configured.
bool configured(const QProcessEnvironment& env) {
    QProcess status;
    status.setProcessEnvironment(env);
    status.start(KESTRO_SETUP_TOOL, {"--status"});
    return status.waitForFinished(30000) && status.exitCode() == 0;
}

TEST(RunScript, TheSetupWindowReplacesTheCommandLineSetupWhenADisplayIsThere) {
    const std::string home = kestro_test::make_temp_dir("home");
    const int port = free_port();
    QProcessEnvironment env = fresh_home(home, port);
    // A display is there; the client draws offscreen all the same.
    env.insert("DISPLAY", ":77");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess script;
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    // The address is handed over as an argument, and the script is expected to show it for the
    // user to type instead of setting the client up with it.
    script.start(QString(KESTRO_SOURCE_DIR) + "/scripts/run", {"--setup", "files.example.com"});
    ASSERT_TRUE(script.waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(wait_until([&] {
        script.waitForReadyRead(100);
        output += script.readAll();
        return output.contains("To stop:") || script.state() == QProcess::NotRunning;
    })) << output.toStdString();
    EXPECT_TRUE(output.contains("type the platform address: files.example.com")) << output.toStdString();
    EXPECT_TRUE(output.contains("Synced folder: as chosen in the setup")) << output.toStdString();
    // No demo platform, no command-line setup: the client waits in its setup window.
    std::this_thread::sleep_for(2s);
    // Still running while configured() is false: the client has neither given up nor been set up
    // behind the user's back.
    EXPECT_EQ(script.state(), QProcess::Running) << output.toStdString();
    EXPECT_FALSE(configured(env));
    QTcpSocket probe;
    // The port was free when chosen and handed to the script as the demo port, so a connection
    // would mean that a platform was started there.
    probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    EXPECT_FALSE(probe.waitForConnected(1000)) << "a demo platform was started";

    ::kill(static_cast<pid_t>(script.processId()), SIGTERM);
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitCode(), 0);
    EXPECT_EQ(app_test::build_calls(home + "/tools"), "") << "the build under test was built into";
}

TEST(RunScript, TheSetupWindowWithoutADisplayIsRefused) {
    const std::string home = kestro_test::make_temp_dir("home");
    const QProcessEnvironment env = fresh_home(home, free_port());
    // Two ways to ask for the setup window: the --setup option, and no arguments but a platform
    // named in KESTRO_PLATFORM.
    for (const QStringList& args : {QStringList{"--setup"}, QStringList{}}) {
        // A copy for each round, so that a variable set for one case doesn't reach another.
        QProcessEnvironment asked = env;
        if (args.isEmpty()) asked.insert("KESTRO_PLATFORM", "files.example.com");
        QProcess script;
        script.setProcessEnvironment(asked);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QString(KESTRO_SOURCE_DIR) + "/scripts/run", args);
        ASSERT_TRUE(script.waitForFinished(60000));
        // The refusal has a code of its own, 2, where the failed runs of the test above end with
        // 1.
        EXPECT_EQ(script.exitCode(), 2);
        EXPECT_TRUE(script.readAll().contains("needs a display"));
        EXPECT_FALSE(configured(env));
    }
}

}  // namespace
