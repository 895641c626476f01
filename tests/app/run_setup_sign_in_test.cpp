// `scripts/run --setup` on a fresh home, as a new user runs it: a display of its own (Xvfb), a
// browser as the desktop knows one (a desktop entry, the default for web links) that asks the
// demo platform for the sign-in page, follows its redirect and hands the return link to
// xdg-open. The user types the address in the setup window, signs in, selects every folder and
// synchronises; the client, signed in, then brings a platform file down and a local one up.

#include "api/apifunctions.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "app_test_support.h"
#include "run_script_environment.h"
#include "core/digests.h"
#include "support/files.h"
#include "support/other_user_client.h"
#include "support/sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <random>
#include <thread>

#include <signal.h>

namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = 120s) {
    return app_test::wait_until(condition, limit);
}

int free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A private X display; stopped with the object.
class virtual_display {
public:
    bool start() {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int number = std::uniform_int_distribution<int>(200, 900)(random);
            if (QFileInfo::exists(QString("/tmp/.X%1-lock").arg(number))) continue;
            server_.start("Xvfb", {QString(":%1").arg(number), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
            if (!server_.waitForStarted(10000)) return false;
            const QString socket = QString("/tmp/.X11-unix/X%1").arg(number);
            if (wait_until([&] { return QFileInfo::exists(socket) || server_.state() == QProcess::NotRunning; }, 20s) &&
                server_.state() == QProcess::Running) {
                name_ = QString(":%1").arg(number);
                return true;
            }
            server_.waitForFinished(5000);
        }
        return false;
    }
    ~virtual_display() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(10000)) server_.kill();
        server_.waitForFinished(5000);
    }
    const QString& name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

// The web browser of this home: an entry the desktop opens web links with. Once the test has
// looked at what it was handed (a file "browser.go" beside it says so), it fetches the page,
// follows the redirects it answers (to the platform's sign-in page, which approves the sign-in at
// once) and opens the return link the way a browser does, through xdg-open.
void install_browser(const std::string& home, const QProcessEnvironment& env) {
    const std::string program = home + "/bin/browser";
    QDir().mkpath(QString::fromStdString(home + "/bin"));
    kestro_test::write_file(program,
                            "#!/bin/sh\n"
                            "printf 'open %s\\n' \"$1\" >> \"$0.log\"\n"
                            "i=0\n"
                            "while [ ! -e \"$0.go\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
                            "location=\"$1\"\n"
                            "for hop in 1 2; do\n"
                            "  location=$(curl -sS --http1.1 --noproxy '*' -o /dev/null -D - \"$location\" | tr -d '\\r' |"
                            " sed -n 's/^[Ll]ocation: //p')\n"
                            "  printf 'redirect %s\\n' \"$location\" >> \"$0.log\"\n"
                            "  case \"$location\" in kv-drive:*) break ;; esac\n"
                            "done\n"
                            "exec xdg-open \"$location\"\n");
    QFile::setPermissions(QString::fromStdString(program),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const std::string applications = env.value("XDG_DATA_HOME").toStdString() + "/applications";
    QDir().mkpath(QString::fromStdString(applications));
    kestro_test::write_file(applications + "/test-browser.desktop",
                            "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + program +
                                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n");
    const std::string config = env.value("XDG_CONFIG_HOME").toStdString();
    QDir().mkpath(QString::fromStdString(config));
    kestro_test::write_file(config + "/mimeapps.list",
                            "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
                            "x-scheme-handler/https=test-browser.desktop\ntext/html=test-browser.desktop\n");
}

// The user's hand on the display: xdotool's commands; empty when they ran, else what went wrong.
std::string user(const QProcessEnvironment& env, const QStringList& commands) {
    QProcess xdotool;
    xdotool.setProcessEnvironment(env);
    xdotool.start("xdotool", commands);
    if (!xdotool.waitForFinished(60000)) return "xdotool did not end";
    if (xdotool.exitCode() == 0) return {};
    return "xdotool " + commands.join(' ').toStdString() + ": " + xdotool.readAllStandardError().toStdString();
}

// A click in the setup window at a place of its 736 x 432 form. Each page change gives the
// window a new X window: it is looked up at every click.
std::string click_setup(const QProcessEnvironment& env, int x, int y) {
    std::string failed;
    for (int attempt = 0; attempt < 5; ++attempt) {
        failed = user(env, {"search", "--sync", "--onlyvisible", "--classname", "kestrova-derav", "mousemove",
                            "--window", "%1", QString::number(x), QString::number(y), "click", "1"});
        if (failed.empty()) return {};
        std::this_thread::sleep_for(500ms);
    }
    return failed;
}

// Ends scripts/run (its client and its demo platform with it) however the test ends.
struct stopped_at_end {
    QProcess& script;
    ~stopped_at_end() {
        if (script.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(script.processId()), SIGTERM);
        script.waitForFinished(60000);
    }
};

QString setup_window(const QProcessEnvironment& env) {
    QProcess search;
    search.setProcessEnvironment(env);
    search.start("xdotool", {"search", "--sync", "--onlyvisible", "--classname", "kestrova-derav"});
    if (!search.waitForFinished(60000)) {
        search.kill();
        search.waitForFinished(5000);
        return {};
    }
    return QString::fromUtf8(search.readAllStandardOutput()).split('\n').value(0).trimmed();
}

// A file of a process's /proc folder, read to its end (its size reads as 0).
std::string proc_file(const QString& pid, const char* name) {
    std::ifstream in("/proc/" + pid.toStdString() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The single text a query on config.db answers; empty when there is none.
std::string config_value(const std::string& config_db, const char* sql) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(config_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            if (const unsigned char* text = sqlite3_column_text(statement, 0))
                value = reinterpret_cast<const char*>(text);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

TEST(RunSetupSignIn, TheBrowserSignInComesBackAndTheClientSyncs) {
    for (const char* tool : {"Xvfb", "xdotool", "xdg-open", "curl"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    virtual_display display;
    ASSERT_TRUE(display.start()) << "Xvfb did not start";

    const std::string home = kestro_test::make_temp_dir("home");
    const int port = free_port();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home));
    env.insert("XDG_DATA_HOME", QString::fromStdString(home + "/.local/share"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home + "/run"));
    QDir().mkpath(QString::fromStdString(home + "/run"));
    QFile::setPermissions(QString::fromStdString(home + "/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("KESTRO_SKIP_DEPS", "1");
    env.insert("KESTRO_BUILD_DIR", KESTRO_BUILD_DIR);
    env.insert("KESTRO_DEMO_PORT", QString::number(port));
    env.insert("DISPLAY", display.name());
    // A desktop xdg-open knows nothing of: it reads the desktop entries itself.
    for (const char* name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KESTRO_PLATFORM", "BROWSER", "XDG_CURRENT_DESKTOP",
                             "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                             "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(name);
    install_browser(home, env);
    QDir().mkpath(QString::fromStdString(home + "/tools"));
    app_test::build_nothing(env, home + "/tools");

    QProcess script;
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QString(KESTRO_SOURCE_DIR) + "/scripts/run", {"--setup"});
    ASSERT_TRUE(script.waitForStarted(10000));
    stopped_at_end stop{script};
    QByteArray output;
    ASSERT_TRUE(wait_until([&] {
        script.waitForReadyRead(100);
        output += script.readAll();
        return output.contains("To stop:") || script.state() == QProcess::NotRunning;
    })) << output.toStdString();
    const QString address = QString("127.0.0.1:%1").arg(port);
    ASSERT_TRUE(output.contains("type the platform address: " + address.toUtf8())) << output.toStdString();

    // The platform page (736 x 432): the address field, then Enter presses Connect.
    const QString window = setup_window(env);
    ASSERT_FALSE(window.isEmpty()) << output.toStdString();
    ASSERT_EQ(user(env, {"mousemove", "--window", window, "528", "294", "click", "--repeat", "3", "1"}), "");
    ASSERT_EQ(user(env, {"type", "--delay", "20", address}), "");
    ASSERT_EQ(user(env, {"key", "Return"}), "");

    const std::string browser_log = home + "/bin/browser.log";
    const std::string config_db = home + "/.local/share/Kestrova Derav/Config/config.db";

    // While the browser has the sign-in, what it and xdg-open were handed is in their command
    // lines, which every local user reads: the sign-in's one-time address, without the state or
    // the code challenge, and it gives another user nothing.
    std::string handed;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string browsed = kestro_test::read_file(browser_log);
            const auto at = browsed.find("open ");
            if (at == std::string::npos) return false;
            handed = browsed.substr(at + 5, browsed.find('\n', at) - at - 5);
            return true;
        },
        60s))
        << output.toStdString();
    EXPECT_EQ(handed.rfind("http://127.0.0.1:4242/sign-in/", 0), 0u) << handed;
    // The processes of this home (the client, xdg-open, the browser...): others of this computer
    // are no business of the test.
    const std::string own_home = "HOME=" + home + std::string(1, '\0');
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (proc_file(pid, "environ").find(own_home) == std::string::npos) continue;
        const std::string command_line = proc_file(pid, "cmdline");
        for (const char* secret : {"code_challenge", "state=", "/oauth2/authorize"})
            EXPECT_EQ(command_line.find(secret), std::string::npos) << pid.toStdString() << ": " << command_line;
    }
    if (kestro_test::can_act_as_other_user() && handed.find("/sign-in/") != std::string::npos) {
        const std::string path = handed.substr(handed.find("/sign-in/"));
        const kestro_test::other_user_exchange exchange = kestro_test::exchange_as_other_user(
            4242, QByteArray::fromStdString("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_TRUE(exchange.ran) << exchange.error;
        EXPECT_EQ(exchange.reply, QByteArray()) << "another user was answered";
    }
    kestro_test::write_file(home + "/bin/browser.go", "");
    // Signed in: the settings row holds the platform (the setup then shows its folder page).
    ASSERT_TRUE(wait_until([&] { return config_value(config_db, "SELECT apiHost FROM settings") == "127.0.0.1"; }, 60s))
        << "browser: " << kestro_test::read_file(browser_log) << "\n" << output.toStdString();
    const std::string browsed = kestro_test::read_file(browser_log);
    EXPECT_NE(browsed.find("redirect http://" + address.toStdString() + "/oauth2/authorize?"), std::string::npos) << browsed;
    EXPECT_NE(browsed.find("redirect kv-drive://oauth?code="), std::string::npos) << browsed;

    // The folder page: "Select folders"; the tree: "Select all", then Synchronise.
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(click_setup(env, 650, 390), "");
    std::this_thread::sleep_for(5s);
    ASSERT_EQ(click_setup(env, 51, 76), "");
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(click_setup(env, 665, 410), "");
    ASSERT_TRUE(wait_until([&] { return config_value(config_db, "SELECT count(*) FROM task") == "1"; }, 60s))
        << output.toStdString();

    // The client's command server listens once its tasks have started.
    const std::string registry = home + "/.config/KestrovaRozur/registry.ini";
    ASSERT_TRUE(wait_until([&] { return kestro_test::read_file(registry).find("\nPort=") != std::string::npos; }, 60s))
        << kestro_test::read_file(registry);

    // Signed in and syncing: a file put on the platform comes down, and one made beside it goes up.
    const std::string password =
        kestro_test::read_file(home + "/.local/share/kestrova-derav-demo-platform/password");
    apifunctions platform(false, "127.0.0.1", port);
    ASSERT_EQ(platform.authenticate("", "demo", QString::fromStdString(password).trimmed().toStdString()), 0);
    const auto account = platform.get_account_infos();
    ASSERT_TRUE(account.first && !account.first->roots.empty());
    const std::int64_t private_root = account.first->roots.front();
    const std::string made = kestro_test::make_temp_dir("made") + "/from the platform.txt";
    kestro_test::write_file(made, "signed in through the browser");
    ASSERT_TRUE(platform.upload_whole_file(made, private_root, true));
    const QString local_root = QString::fromStdString(home + "/Kestrova");
    std::string arrived;
    EXPECT_TRUE(wait_until([&] {
        QDirIterator it(local_root, {"from the platform.txt"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const std::string path = it.next().toStdString();
            if (kestro_test::read_file(path) == "signed in through the browser") arrived = path;
        }
        return !arrived.empty();
    })) << QDir(local_root).entryList().join(", ").toStdString();
    // And back: a file made beside it goes up to the same folder.
    if (!arrived.empty()) {
        const std::string file = QFileInfo(QString::fromStdString(arrived)).absolutePath().toStdString() + "/hello.txt";
        kestro_test::write_file(file, "made in the synced folder");
        EXPECT_TRUE(wait_until([&] {
            folder_tree_result listed = platform.get_folder_tree(private_root, -1, 0);
            if (listed.code != API_OK || !listed.tree) return false;
            for (const FileInfo* remote : listed.tree->files)
                if (remote->name == "hello.txt" && remote->hash == md5_of_file(file)) return true;
            return false;
        }));
    }

    ::kill(static_cast<pid_t>(script.processId()), SIGTERM);
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_EQ(script.exitCode(), 0);
    EXPECT_EQ(app_test::build_calls(home + "/tools"), "") << "the build under test was built into";
}

}  // namespace
