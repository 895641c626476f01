// The real program, offscreen against the platform emulator: records of its own changed behind
// its back steer nothing outside its synced folders; a sign-in leaves the user's own handler of
// the sign-in's link scheme in place.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/call_support.h"
#include "platform/url_scheme.h"
#include "app_test_support.h"
#include "core/digests.h"
#include "database/configurationmanager.h"
#include "filesystem/application_folders.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <signal.h>

namespace {

using namespace std::chrono_literals;

std::string md5_text(const std::string& content) { return md5_hex(content.data(), content.size()); }

std::string log_file() { return qEnvironmentVariable("XDG_DATA_HOME").toStdString() + "/Kestrova Derav/Logs/log.txt"; }

class ProgramSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        sync_root = kestro_test::make_temp_dir("home") + "/Kestrova Derav";
        const std::string password_file = kestro_test::make_temp_dir("secret") + "/password";
        kestro_test::write_file(password_file, "secret\n");
        QProcess setup;
        setup.start(KESTRO_SETUP_TOOL, {"--host", "127.0.0.1", "--port", QString::number(emulator.port()), "--login",
                                        "alice", "--password-file", QString::fromStdString(password_file), "--local",
                                        QString::fromStdString(sync_root)});
        ASSERT_TRUE(setup.waitForFinished(60000));
        ASSERT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();
        client = api_test::signed_in_client(emulator, "alice");
        const auto account = client.get_account_infos();
        ASSERT_TRUE(account.first);
        account_root = account.first->roots.front();
        const auto folder = client.create_folder("Kestrova Derav", account_root, true, nullptr, true);
        ASSERT_TRUE(folder.first);
        remote_root = folder.first->id;
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        ASSERT_EQ(config.tasks.size(), 1u);
        task_id = config.tasks.front().id;
    }

    std::unique_ptr<QProcess> start_program() {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QString::fromStdString(kestro_test::make_temp_dir("out") + "/stdout"));
        process->start(KESTRO_PROGRAM, QStringList());
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    void stop_program(QProcess& program) {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    }

    // A platform file of `contents`, oldest first, in a folder the client does not sync.
    std::unique_ptr<FileInfo> unsynced_file(const std::vector<std::string>& contents) {
        const auto folder = client.create_folder("not synced", account_root, true, nullptr, true);
        if (!folder.first) return nullptr;
        const std::string local = kestro_test::make_temp_dir("versions") + "/victim.txt";
        std::unique_ptr<FileInfo> file;
        for (const std::string& content : contents) {
            kestro_test::write_file(local, content);
            file = client.upload_whole_file(local, folder.first->id, true);
            if (!file) return nullptr;
        }
        return file;
    }

    kestro_test::Emulator emulator;
    apifunctions client;
    std::string sync_root;
    std::int64_t account_root = 0;
    std::int64_t remote_root = 0;  // the synced folder
    int task_id = 0;
};

std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        names.push_back(name.toStdString());
    return names;
}

// Held uploads an ended process left, changed to name a path that is not in the task's folder:
// plainly outside it, outside it through "..", or inside it by the text but through a symbolic
// link to a folder elsewhere. The platform's versions of the file they name would come down
// beside that path; nothing is written there, and each record is dropped with a line in the log.
TEST_F(ProgramSafetyTest, HeldUploadsNamingAPathOutsideTheirTaskWriteNothingThere) {
    const auto file = unsynced_file({"started", "sent by the ended process", "landed on top"});
    ASSERT_TRUE(file);
    const std::string outside = kestro_test::make_temp_dir("outside");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sync_root)));
    ASSERT_TRUE(QFile::link(QString::fromStdString(outside), QString::fromStdString(sync_root + "/link")));
    const std::vector<std::string> paths{outside + "/victim.txt", sync_root + "/../../outside-too/victim.txt",
                                         sync_root + "/link/victim.txt"};
    QJsonArray records;
    for (const std::string& path : paths) {
        QJsonObject record;
        record["task"] = task_id;
        record["file"] = QString::number(file->id);
        record["path"] = QString::fromStdString(path);
        record["started"] = QString::fromStdString(md5_text("started"));
        record["sent"] = QString::fromStdString(md5_text("sent by the ended process"));
        record["at"] = QString::number(QDateTime::currentSecsSinceEpoch());
        record["landed"] = true;
        records.append(record);
    }
    const std::string store = get_config_folder() + "held_uploads.json";
    kestro_test::write_file(store, QJsonDocument(records).toJson().toStdString());
    const std::string parent_of_root = QFileInfo(QString::fromStdString(sync_root)).dir().absolutePath().toStdString();
    const std::string outside_too = QDir::cleanPath(QString::fromStdString(parent_of_root + "/../outside-too")).toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(outside_too)));
    const std::size_t log_start = kestro_test::read_file(log_file()).size();

    auto program = start_program();
    const auto dropped = [&] {
        const std::string log = kestro_test::read_file(log_file()).substr(log_start);
        std::size_t lines = 0;
        for (auto at = log.find("hors du dossier de sa tache"); at != std::string::npos;
             at = log.find("hors du dossier de sa tache", at + 1))
            ++lines;
        return lines;
    };
    const auto written_outside = [&] { return entries_of(outside).size() + entries_of(outside_too).size(); };
    EXPECT_TRUE(app_test::wait_until([&] { return dropped() == paths.size() || written_outside() > 0; }, 60s));
    // Whatever was still on its way.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(entries_of(outside), std::vector<std::string>{}) << "written beside a path outside the task";
    EXPECT_EQ(entries_of(outside_too), std::vector<std::string>{}) << "written beside a path outside the task";
    EXPECT_EQ(dropped(), paths.size());
    stop_program(*program);
    EXPECT_EQ(kestro_test::read_file(store).find("victim"), std::string::npos) << "the records were kept";
}

// One statement on a database file of the client while it is stopped; false when it failed.
bool change_database(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    bool done = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK && sqlite3_changes(db) > 0;
    sqlite3_close(db);
    return done;
}

// The folder cache changed while the client was stopped: a synced folder's row now names it
// "../outside", which would put a file the platform adds in it beside the synced folder. The
// row is dropped with a line in the log, and nothing reaches the place it named.
TEST_F(ProgramSafetyTest, AFolderCacheNameThatLeavesTheTaskFolderLeadsNothingOutside) {
    const auto sub = client.create_folder("sub", remote_root, true, nullptr, true);
    ASSERT_TRUE(sub.first);
    const std::string first = kestro_test::make_temp_dir("first") + "/first.txt";
    kestro_test::write_file(first, "first");
    ASSERT_TRUE(client.upload_whole_file(first, sub.first->id, true));
    auto program = start_program();
    ASSERT_TRUE(app_test::wait_until([&] { return QFileInfo::exists(QString::fromStdString(sync_root + "/sub/first.txt")); }, 60s));
    // Written to the cache once the engine is idle.
    std::this_thread::sleep_for(3s);
    stop_program(*program);

    ASSERT_TRUE(change_database(get_folderscache_db_path(),
                                "UPDATE LocalFolders SET name = '../outside' WHERE name = 'sub'"));
    const std::string outside =
        QFileInfo(QString::fromStdString(sync_root)).dir().absolutePath().toStdString() + "/outside";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(outside)));
    const std::size_t log_start = kestro_test::read_file(log_file()).size();
    program = start_program();
    const std::string later = kestro_test::make_temp_dir("later") + "/later.txt";
    kestro_test::write_file(later, "added on the platform");
    ASSERT_TRUE(client.upload_whole_file(later, sub.first->id, true));
    EXPECT_TRUE(app_test::wait_until(
        [&] {
            return QFileInfo::exists(QString::fromStdString(sync_root + "/sub/later.txt")) ||
                   !entries_of(outside).empty();
        },
        60s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(entries_of(outside), std::vector<std::string>{}) << "written where the changed cache row pointed";
    const std::string log = kestro_test::read_file(log_file()).substr(log_start);
    EXPECT_NE(log.find("../outside"), std::string::npos) << "the dropped row is not in the log";
    stop_program(*program);
}

// The user opens the sign-in's links with a program of their own, set as the scheme's default.
// A browser sign-in, which the client starts when the platform refuses its session, registers
// the client's entry beside it: the user's default stays, the client's entry is only added to
// the scheme's handlers, and the log says so.
TEST_F(ProgramSafetyTest, ASignInKeepsTheUsersOwnHandlerOfItsLinks) {
    const std::string applications = qEnvironmentVariable("XDG_DATA_HOME").toStdString() + "/applications";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(applications)));
    kestro_test::write_file(applications + "/my-links.desktop",
                            "[Desktop Entry]\nType=Application\nName=My links\nExec=/usr/bin/true %u\n"
                            "MimeType=x-scheme-handler/kv-drive;\n");
    const std::string list = plat::mimeapps_list_path().toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QString::fromStdString(list)).absolutePath()));
    kestro_test::write_file(list, "[Default Applications]\nx-scheme-handler/kv-drive=my-links.desktop\n"
                                  "text/html=browser.desktop\n");
    const std::string entry = plat::url_scheme_entry_path("kestrova-derav-url.desktop").toStdString();
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(entry)));
    // The session the setup made is refused once: the client signs in through the browser.
    api_test::add_fault(emulator, R"({"method":"GET","path":"/api/account","status":401,"times":1})");
    const std::size_t log_start = kestro_test::read_file(log_file()).size();

    auto program = start_program();
    EXPECT_TRUE(app_test::wait_until([&] { return QFileInfo::exists(QString::fromStdString(entry)); }, 60s))
        << "the sign-in never registered its entry";
    EXPECT_TRUE(app_test::wait_until(
        [&] { return kestro_test::read_file(log_file()).substr(log_start).find("my-links.desktop") != std::string::npos; },
        10s))
        << "the log does not say whose handler was kept";
    stop_program(*program);
    EXPECT_EQ(kestro_test::read_file(list),
              "[Default Applications]\nx-scheme-handler/kv-drive=my-links.desktop\ntext/html=browser.desktop\n"
              "[Added Associations]\nx-scheme-handler/kv-drive=kestrova-derav-url.desktop;\n");
}

}  // namespace
