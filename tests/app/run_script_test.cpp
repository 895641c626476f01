// scripts/run on a machine where the client was never configured: it starts a local platform
// with a demo account, configures the client and runs it, syncing ~/Kestrova Derav; a
// termination request ends the client and the platform. Asked for the setup window, it leaves
// the configuration to the client's own setup, which needs a display. Run again while the client
// runs, it brings back a platform that stopped, and the client signs in again within seconds.
// Started through sudo, only the packages are installed as root: the client runs as the user.

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "app_test_support.h"
#include "run_script_environment.h"
#include "core/digests.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition) { return app_test::wait_until(condition, 180s); }

int free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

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
        if (!number) continue;
        QFile file("/proc/" + pid + "/cmdline");
        if (!file.open(QIODevice::ReadOnly)) continue;
        QByteArray line = file.readAll();
        line.replace('\0', ' ');
        if (line.contains(QByteArray::fromStdString(text))) found.push_back(line.toStdString());
    }
    return found;
}

// A home of its own, and tools that refuse to build (app_test::build_nothing) in its "tools".
QProcessEnvironment fresh_home(const std::string& home, int port) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home));
    env.insert("XDG_DATA_HOME", QString::fromStdString(home + "/.local/share"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
    env.insert("KESTRO_SKIP_DEPS", "1");
    env.insert("KESTRO_BUILD_DIR", KESTRO_BUILD_DIR);
    env.insert("KESTRO_DEMO_PORT", QString::number(port));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("KESTRO_PLATFORM");
    QDir().mkpath(QString::fromStdString(home + "/tools"));
    app_test::build_nothing(env, home + "/tools");
    return env;
}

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
        script.waitForReadyRead(100);
        output += script.readAll();
        return output.contains("To stop:") || script.state() == QProcess::NotRunning;
    })) << output.toStdString();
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
    const auto remote = platform.create_folder("Kestrova Derav", account.first->roots.front(), true, nullptr, true);
    ASSERT_TRUE(remote.first);
    EXPECT_TRUE(wait_until([&] {
        folder_tree_result listed = platform.get_folder_tree(remote.first->id, -1, 0);
        if (listed.code != API_OK || !listed.tree) return false;
        for (const FileInfo* file : listed.tree->files)
            if (file->name == "hello.txt" && file->hash == md5_of_file(folder + "/hello.txt")) return true;
        return false;
    }));

    ::kill(static_cast<pid_t>(script.processId()), SIGTERM);
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(script.exitCode(), 0);
    apifunctions after(false, "127.0.0.1", port);
    EXPECT_NE(after.authenticate("", "demo", password), 0) << "the demo platform still runs";
    EXPECT_EQ(app_test::build_calls(home + "/tools"), "") << "the build under test was built into";
}

// A second scripts/run while the first runs: it finds the demo platform running and uses it,
// leaves that platform's log alone, and its client says why it ends; the first run goes on. A
// platform that cannot start later does not overwrite that log either.
TEST(RunScript, ASecondRunUsesTheRunningDemoPlatform) {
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
    ASSERT_NE(log_before.find("control_token: "), std::string::npos) << log_before;

    // Asked for another port, the second run still finds the platform where it runs.
    QProcessEnvironment second_env = env;
    second_env.insert("KESTRO_DEMO_PORT", QString::number(free_port()));
    QProcess second;
    second.setProcessEnvironment(second_env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QString(KESTRO_SOURCE_DIR) + "/scripts/run", QStringList());
    ASSERT_TRUE(second.waitForFinished(120000));
    const QByteArray told = second.readAll();
    EXPECT_TRUE(told.contains("The local demo platform already runs")) << told.toStdString();
    EXPECT_TRUE(told.contains(QByteArray("port ") + QByteArray::number(port))) << told.toStdString();
    EXPECT_FALSE(told.contains("did not start")) << told.toStdString();
    EXPECT_TRUE(told.contains("Kestrova Derav already runs for this user")) << told.toStdString();
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(kestro_test::read_file(log_path), log_before);

    EXPECT_EQ(first.state(), QProcess::Running);
    const std::string password = read_text(home + "/.local/share/kestrova-derav-demo-platform/password");
    apifunctions platform(false, "127.0.0.1", port);
    EXPECT_EQ(platform.authenticate("", "demo", password), 0);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);

    // With the platform stopped and its port taken by another program, a run says that the
    // platform did not start and the last platform's log stays as it was.
    QTcpServer squatter;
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
    EXPECT_TRUE(command_lines_holding(home + "/.local/share/kestrova-derav-demo-platform/data").empty());
    EXPECT_EQ(app_test::build_calls(home + "/tools"), "") << "the build under test was built into";
}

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
    EXPECT_EQ(script.state(), QProcess::Running) << output.toStdString();
    EXPECT_FALSE(configured(env));
    QTcpSocket probe;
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
    for (const QStringList& args : {QStringList{"--setup"}, QStringList{}}) {
        QProcessEnvironment asked = env;
        if (args.isEmpty()) asked.insert("KESTRO_PLATFORM", "files.example.com");
        QProcess script;
        script.setProcessEnvironment(asked);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QString(KESTRO_SOURCE_DIR) + "/scripts/run", args);
        ASSERT_TRUE(script.waitForFinished(60000));
        EXPECT_EQ(script.exitCode(), 2);
        EXPECT_TRUE(script.readAll().contains("needs a display"));
        EXPECT_FALSE(configured(env));
    }
}


// A run of the script, its output gathered as it comes.
class script_run {
public:
    script_run(const QProcessEnvironment& env, const QStringList& args = {}, bool start_now = true) : args_(args) {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        if (start_now) start();
    }
    void start() { process_.start(QString(KESTRO_SOURCE_DIR) + "/scripts/run", args_); }
    ~script_run() {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        if (!process_.waitForFinished(60000)) process_.kill();
        process_.waitForFinished(5000);
    }
    // True once the output holds the text; false when the script ended or the time ran out first.
    bool says(const QByteArray& text, std::chrono::seconds limit = 180s) {
        return app_test::wait_until(
            [&] {
                read();
                return output_.contains(text) || process_.state() == QProcess::NotRunning;
            },
            limit) &&
               (read(), output_.contains(text));
    }
    bool ends(int ms = 60000) {
        const bool ended = process_.waitForFinished(ms);
        read();
        return ended;
    }
    void stop() { ::kill(static_cast<pid_t>(process_.processId()), SIGTERM); }
    bool running() const { return process_.state() == QProcess::Running; }
    int exit_code() const { return process_.exitCode(); }
    const QByteArray& output() {
        read();
        return output_;
    }

private:
    void read() {
        process_.waitForReadyRead(50);
        output_ += process_.readAll();
    }
    QStringList args_;
    QProcess process_;
    QByteArray output_;
};

// A program in a folder put first on PATH.
void stand_in(const std::string& folder, const std::string& name, const std::string& script) {
    QDir().mkpath(QString::fromStdString(folder));
    kestro_test::write_file(folder + "/" + name, "#!/bin/sh\n" + script);
    ::chmod((folder + "/" + name).c_str(), 0755);
}

QProcessEnvironment with_stand_ins(QProcessEnvironment env, const std::string& folder) {
    env.insert("PATH", QString::fromStdString(folder) + ":" + env.value("PATH"));
    return env;
}

bool platform_listens(int port) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return probe.waitForConnected(1000);
}

TEST(RunScript, HelpPrintsTheScriptsUsageWithoutInstallingOrBuilding) {
    const std::string tools = kestro_test::make_temp_dir("tools");
    const std::string asked = tools + "/asked";
    for (const char* name : {"cmake", "dpkg-query", "apt-get", "sudo"})
        stand_in(tools, name, std::string("echo ") + name + " \"$@\" >> '" + asked + "'\nexit 1\n");
    QProcessEnvironment env = with_stand_ins(fresh_home(kestro_test::make_temp_dir("home"), free_port()), tools);
    env.remove("KESTRO_SKIP_DEPS");
    env.remove("KESTRO_BUILD_DIR");
    for (const QStringList& args : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"--setup", "--help"}}) {
        script_run run(env, args);
        ASSERT_TRUE(run.ends());
        EXPECT_EQ(run.exit_code(), 0) << run.output().toStdString();
        for (const char* word : {"Usage: scripts/run", "--setup [ADDRESS]", "--demo-platform", "KESTRO_DEMO_PORT"})
            EXPECT_TRUE(run.output().contains(word)) << word << " in " << run.output().toStdString();
    }
    EXPECT_EQ(kestro_test::read_file(asked), "") << "the help installed or built";
}

// The build's listing of its targets goes on after the line the script looks for, as make's and
// ninja's may: the script reads it whole, and builds the extension the listing names. The cmake
// of the test lists and records, and builds nothing.
TEST(RunScript, TheListOfTargetsIsReadWholeSoNoRunFailsOnAPipe) {
    const std::string tools = kestro_test::make_temp_dir("tools");
    const std::string builds = tools + "/builds";
    stand_in(tools, "cmake",
             "case \"$*\" in\n"
             "  *'--target help'*) echo 'kestrova-derav: phony'; echo 'kestrova-derav-nautilus: phony'\n"
             "    i=0; while [ $i -lt 20000 ]; do echo \"more of the listing, line $i\"; i=$((i+1)); done ;;\n"
             "  *'--target'*) echo \"$*\" >> '" + builds + "' ;;\n"
             "  *) exit 1 ;;\n"
             "esac\n");
    const std::string home = kestro_test::make_temp_dir("home");
    QProcessEnvironment env = with_stand_ins(fresh_home(home, free_port()), tools);
    env.remove("KESTRO_SKIP_BUILD");
    script_run run(env);
    ASSERT_TRUE(run.says("To stop:")) << run.output().toStdString();
    for (const char* failure : {"CMake Error", "SIGPIPE", "Broken pipe", "execution of make failed"})
        EXPECT_FALSE(run.output().contains(failure)) << run.output().toStdString();
    const std::string built = kestro_test::read_file(builds);
    EXPECT_NE(built.find("--target kestrova-derav kestro-setup"), std::string::npos) << built;
    EXPECT_NE(built.find("kestrova-derav-nautilus"), std::string::npos) << built;
}

// The client configured for another folder than the demo's: the script names the folder the
// client syncs, and the platform it is configured for.
TEST(RunScript, TheFolderLineNamesTheFolderTheClientSyncs) {
    kestro_test::Emulator platform;
    const std::string home = kestro_test::make_temp_dir("home");
    const QProcessEnvironment env = fresh_home(home, free_port());
    const std::string password = kestro_test::make_temp_dir("secret") + "/password";
    kestro_test::write_file(password, "secret\n");
    QProcess setup;
    setup.setProcessEnvironment(env);
    setup.start(KESTRO_SETUP_TOOL, {"--host", "127.0.0.1", "--port", QString::number(platform.port()), "--login",
                                    "alice", "--password-file", QString::fromStdString(password), "--local",
                                    QString::fromStdString(home + "/Kestrova")});
    ASSERT_TRUE(setup.waitForFinished(60000));
    ASSERT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();

    script_run run(env);
    ASSERT_TRUE(run.says("To stop:")) << run.output().toStdString();
    EXPECT_TRUE(run.output().contains(QByteArray("Synced folder: ") + QByteArray::fromStdString(home) + "/Kestrova\n"))
        << run.output().toStdString();
    EXPECT_FALSE(run.output().contains("Kestrova Derav\n")) << run.output().toStdString();
    EXPECT_TRUE(run.output().contains(QByteArray("Platform: ") + QByteArray::fromStdString(platform.base_url())))
        << run.output().toStdString();
}

// Whether the demo platform answered the client's sign-in (an account read), asked through its
// control interface with the token of its log.
bool demo_platform_signed_the_client_in(const std::string& home, int port) {
    const std::string log = kestro_test::read_file(home + "/.local/share/kestrova-derav-demo-platform/emulator.log");
    const std::size_t at = log.find("control_token: ");
    if (at == std::string::npos) return false;
    const std::string token = log.substr(at + 15, log.find('\n', at) - at - 15);
    QProcess curl;
    curl.start("curl", {"-sS", "--noproxy", "*", "-H", QString::fromStdString("X-Control-Token: " + token),
                        QString("http://127.0.0.1:%1/_control/requests?bodies=0").arg(port)});
    if (!curl.waitForFinished(30000)) return false;
    const QJsonArray requests = QJsonDocument::fromJson(curl.readAllStandardOutput()).object()["requests"].toArray();
    for (const QJsonValue& request : requests) {
        const QJsonObject r = request.toObject();
        if (r["method"].toString() == "GET" && r["target"].toString() == "/api/account" && r["status"].toInt() == 200)
            return true;
    }
    return false;
}

// Stops the demo platform as a user would, by its process.
void stop_demo_platform(const std::string& home, int port) {
    const std::string pid = read_text(home + "/.local/share/kestrova-derav-demo-platform/emulator.pid");
    ASSERT_FALSE(pid.empty());
    ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    ASSERT_TRUE(app_test::wait_until([&] { return !platform_listens(port); }, 30s));
}

// The demo platform stops while the client runs. The same command brings it back and keeps it for
// that client, which signs in again within seconds; so does the demo set-up's autostart entry. A
// platform so kept ends with its own Ctrl+C, or with the client.
TEST(RunScript, TheSameCommandBringsTheDemoPlatformBackForTheRunningClient) {
    const std::string home = kestro_test::make_temp_dir("home");
    const int port = free_port();
    const QProcessEnvironment env = fresh_home(home, port);
    const std::string folder = home + "/Kestrova Derav";
    script_run first(env);
    ASSERT_TRUE(first.says("To stop:")) << first.output().toStdString();
    const std::string password = read_text(home + "/.local/share/kestrova-derav-demo-platform/password");
    const auto arrived = [&](const std::string& name) {
        apifunctions platform(false, "127.0.0.1", port);
        if (platform.authenticate("", "demo", password) != 0) return false;
        const auto account = platform.get_account_infos();
        if (!account.first) return false;
        const auto remote = platform.create_folder("Kestrova Derav", account.first->roots.front(), true, nullptr, true);
        if (!remote.first) return false;
        folder_tree_result listed = platform.get_folder_tree(remote.first->id, -1, 0);
        if (listed.code != API_OK || !listed.tree) return false;
        for (const FileInfo* file : listed.tree->files)
            if (file->name == name) return true;
        return false;
    };
    kestro_test::write_file(folder + "/before.txt", "before the platform stopped");
    ASSERT_TRUE(wait_until([&] { return arrived("before.txt"); }));
    const std::string autostart = kestro_test::read_file(home + "/.config/autostart/kestrova-derav-demo-platform.desktop");
    EXPECT_NE(autostart.find("Exec=env \"KESTRO_DEMO_PORT=" + std::to_string(port) + "\""), std::string::npos) << autostart;
    EXPECT_NE(autostart.find("/scripts/run\" --demo-platform\n"), std::string::npos) << autostart;

    // Brings the platform back with the command, away for a while (the client's first attempts to
    // sign in again fail), and waits for the client's return.
    const auto bring_back = [&](script_run& again, const std::string& written) {
        kestro_test::write_file(folder + "/" + written, "while the platform was away");
        std::this_thread::sleep_for(8s);
        again.start();
        ASSERT_TRUE(again.says("stays for it")) << again.output().toStdString();
        const auto back = std::chrono::steady_clock::now();
        ASSERT_TRUE(again.says("To stop the platform: Ctrl+C here")) << again.output().toStdString();
        ASSERT_TRUE(app_test::wait_until([&] { return demo_platform_signed_the_client_in(home, port); }, 90s));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
        EXPECT_LT(took, 10s) << "the client signed in again " << took.count() << " ms after the platform's return";
        EXPECT_TRUE(wait_until([&] { return arrived(written); }));
        EXPECT_TRUE(again.running()) << again.output().toStdString();
        EXPECT_TRUE(first.running()) << first.output().toStdString();
    };

    stop_demo_platform(home, port);
    {
        script_run again(env, {}, false);
        bring_back(again, "while-away.txt");
        again.stop();
        ASSERT_TRUE(again.ends());
        EXPECT_EQ(again.exit_code(), 0) << again.output().toStdString();
        EXPECT_FALSE(platform_listens(port)) << "its Ctrl+C left the platform running";
        EXPECT_TRUE(first.running()) << first.output().toStdString();
    }
    // As the session starts the autostart entry's command at login.
    script_run at_login(env, {"--demo-platform"}, false);
    bring_back(at_login, "at-login.txt");
    first.stop();
    ASSERT_TRUE(first.ends());
    EXPECT_TRUE(at_login.ends(30000)) << at_login.output().toStdString();
    EXPECT_EQ(at_login.exit_code(), 0);
    EXPECT_FALSE(platform_listens(port)) << "the platform outlived its client";
    // Nothing the shell had to complain of.
    for (script_run* run : {&first, &at_login})
        EXPECT_FALSE(run->output().contains("scripts/run: line ")) << run->output().toStdString();
}

// The unprivileged account the tests run the script as, with a home and a temporary folder of its
// own in the sandbox; absent when the tests do not run as root or the account cannot reach the
// sources and the build.
struct other_user {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::string tmp;
    bool usable = false;
    std::string why;

    other_user() {
        if (::geteuid() != 0) {
            why = "needs root to act as another user";
            return;
        }
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            why = "no account nobody";
            return;
        }
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        home = kestro_test::make_temp_dir("user-home");
        tmp = kestro_test::make_temp_dir("user-tmp");
        // The sandbox above them only lets it through.
        const std::string work = QFileInfo(QString::fromStdString(home)).absolutePath().toStdString();
        for (const std::string& folder : {QFileInfo(QString::fromStdString(work)).absolutePath().toStdString(), work})
            ::chmod(folder.c_str(), 0711);
        for (const std::string& folder : {home, tmp}) {
            if (::chown(folder.c_str(), uid, gid) != 0) {
                why = "cannot give " + folder + " away";
                return;
            }
            ::chmod(folder.c_str(), 0700);
        }
        QProcess reach;
        reach.start("setpriv", as({"test", "-x", QString(KESTRO_SOURCE_DIR) + "/scripts/run", "-a", "-x",
                                   QString(KESTRO_BUILD_DIR) + "/Client/app/kestrova-derav", "-a", "-w",
                                   QString::fromStdString(home)}));
        if (!reach.waitForFinished(30000) || reach.exitCode() != 0) {
            why = "nobody cannot reach the sources, the build or its home";
            return;
        }
        usable = true;
    }
    // setpriv's words that run the command as this account.
    QStringList as(const QStringList& command) const {
        return QStringList{QString("--reuid=%1").arg(uid), QString("--regid=%1").arg(gid), "--init-groups", "--"} +
               command;
    }
};

uid_t owner_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

// The users of the processes of the client whose home is `home`.
std::vector<std::string> client_users(const std::string& home) {
    std::vector<std::string> users;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile command("/proc/" + pid + "/cmdline");
        if (!command.open(QIODevice::ReadOnly) || !command.readAll().startsWith(KESTRO_BUILD_DIR "/Client/app/kestrova-derav"))
            continue;
        QFile environment("/proc/" + pid + "/environ");
        if (!environment.open(QIODevice::ReadOnly) ||
            !environment.readAll().split('\0').contains(QByteArray("HOME=") + QByteArray::fromStdString(home)))
            continue;
        QFile status("/proc/" + pid + "/status");
        if (!status.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Uid:")) users.push_back(line.simplified().split(' ').value(1).toStdString());
    }
    return users;
}

// Packages the check finds missing: one. Its tools put first on PATH record who runs them.
std::string missing_package_tools(const std::string& record, const std::string& sudo_answer) {
    const std::string tools = kestro_test::make_temp_dir("tools");
    ::chmod(tools.c_str(), 0755);
    stand_in(tools, "dpkg-query",
             "case \"$*\" in *xdotool*) printf 'unknown ok not-installed' ;; *) printf 'install ok installed' ;; esac\n");
    for (const char* name : {"apt-get", "sudo"})
        stand_in(tools, name, std::string("echo \"$(id -u) ") + name + " $*\" >> '" + record + "'\n" +
                                  (std::string(name) == "sudo" ? sudo_answer : "exit 0\n"));
    ::chmod(record.substr(0, record.rfind('/')).c_str(), 0777);
    return tools;
}

// Run with sudo, as the README's older command was typed: the packages are installed as root and
// the rest, the client above all, runs as the user who typed it, in their home.
TEST(RunScript, ThroughSudoOnlyThePackagesAreInstalledAsRootAndTheClientRunsAsTheUser) {
    const other_user user;
    if (!user.usable) GTEST_SKIP() << user.why;
    const std::string record = kestro_test::make_temp_dir("record") + "/commands";
    const std::string tools = missing_package_tools(record, "exit 0\n");
    // The account's home, as the password database gives it.
    stand_in(tools, "getent",
             "if [ \"$1 $2\" = 'passwd nobody' ]; then echo 'nobody:x:" + std::to_string(user.uid) + ":" +
                 std::to_string(user.gid) + ":nobody:" + user.home + ":/bin/sh'; else exec /usr/bin/getent \"$@\"; fi\n");
    const std::string root_home = kestro_test::make_temp_dir("root-home");
    const int port = free_port();
    QProcessEnvironment env = with_stand_ins(fresh_home(root_home, port), tools);
    env.remove("KESTRO_SKIP_DEPS");
    env.insert("SUDO_USER", "nobody");
    env.insert("SUDO_UID", QString::number(user.uid));
    env.insert("SUDO_GID", QString::number(user.gid));
    env.insert("TMPDIR", QString::fromStdString(user.tmp));
    script_run run(env);
    ASSERT_TRUE(run.says("To stop:")) << run.output().toStdString();

    const std::string folder = user.home + "/Kestrova Derav";
    EXPECT_TRUE(run.output().contains(QByteArray("Synced folder: ") + QByteArray::fromStdString(folder)))
        << run.output().toStdString();
    const std::string commands = kestro_test::read_file(record);
    EXPECT_NE(commands.find("0 apt-get update"), std::string::npos) << commands;
    EXPECT_NE(commands.find("0 apt-get install -y -qq --no-install-recommends xdotool"), std::string::npos) << commands;
    EXPECT_EQ(owner_of(folder), user.uid);
    EXPECT_EQ(owner_of(user.home + "/.local/share/kestrova-derav-demo-platform/password"), user.uid);
    EXPECT_EQ(client_users(user.home), std::vector<std::string>{std::to_string(user.uid)});
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root_home + "/.local/share/kestrova-derav-demo-platform")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root_home + "/Kestrova Derav")));

    // The user's client keeps the user's folder in step.
    kestro_test::write_file(folder + "/mine.txt", "the user's own");
    ASSERT_EQ(::chown((folder + "/mine.txt").c_str(), user.uid, user.gid), 0);
    const std::string password = read_text(user.home + "/.local/share/kestrova-derav-demo-platform/password");
    EXPECT_TRUE(wait_until([&] {
        apifunctions platform(false, "127.0.0.1", port);
        if (platform.authenticate("", "demo", password) != 0) return false;
        const auto account = platform.get_account_infos();
        if (!account.first) return false;
        const auto remote = platform.create_folder("Kestrova Derav", account.first->roots.front(), true, nullptr, true);
        if (!remote.first) return false;
        folder_tree_result listed = platform.get_folder_tree(remote.first->id, -1, 0);
        if (listed.code != API_OK || !listed.tree) return false;
        for (const FileInfo* file : listed.tree->files)
            if (file->name == "mine.txt") return true;
        return false;
    }));
    run.stop();
    ASSERT_TRUE(run.ends());
    EXPECT_EQ(run.exit_code(), 0) << run.output().toStdString();
    EXPECT_TRUE(client_users(user.home).empty());
}

// Run by a user: the package installation alone asks for root, through sudo; where sudo refuses,
// the script says what to run as root, and nothing is built.
TEST(RunScript, AsAUserOnlyThePackageStepAsksForRoot) {
    const other_user user;
    if (!user.usable) GTEST_SKIP() << user.why;
    struct case_of {
        const char* sudo_answer;
        const char* told;
    };
    for (const case_of& c : {case_of{"echo 'nobody is not in the sudoers file.' >&2\nexit 1\n",
                                     "apt-get update && apt-get install -y --no-install-recommends xdotool"},
                             // Installed: the build folder, root's, is the next stop.
                             case_of{"exit 0\n", "sudo chown -R nobody"}}) {
        const std::string record = kestro_test::make_temp_dir("record") + "/commands";
        const std::string tools = missing_package_tools(record, c.sudo_answer);
        stand_in(tools, "cmake", "echo \"$(id -u) cmake $*\" >> '" + record + "'\nexit 1\n");
        QProcessEnvironment env = with_stand_ins(fresh_home(user.home, free_port()), tools);
        env.remove("KESTRO_SKIP_DEPS");
        // The build step is reached: the cmake of the test refuses and records.
        env.remove("KESTRO_SKIP_BUILD");
        env.insert("TMPDIR", QString::fromStdString(user.tmp));
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start("setpriv", user.as({QString(KESTRO_SOURCE_DIR) + "/scripts/run"}));
        ASSERT_TRUE(run.waitForFinished(120000));
        const std::string said = run.readAll().toStdString();
        EXPECT_EQ(run.exitCode(), 1) << said;
        EXPECT_NE(said.find(c.told), std::string::npos) << said;
        const std::string commands = kestro_test::read_file(record);
        const std::string uid = std::to_string(user.uid);
        EXPECT_NE(commands.find(uid + " sudo apt-get update -qq"), std::string::npos) << commands;
        EXPECT_EQ(commands.find(" apt-get install"), commands.find(" apt-get install -y -qq --no-install-recommends xdotool"))
            << commands;
        EXPECT_EQ(commands.find("cmake"), std::string::npos) << commands;
        EXPECT_FALSE(commands.rfind("0 ", 0) == 0 || commands.find("\n0 ") != std::string::npos)
            << "run as root: " << commands;
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(user.home + "/Kestrova Derav")));
    }
}

}  // namespace
