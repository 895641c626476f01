// The real program against the platform emulator, offscreen: configured by the setup tool, it
// signs in, starts its engine and keeps a folder in step both ways; a second start does not
// run; a termination request ends it cleanly.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/call_support.h"
#include "app_test_support.h"
#include "core/digests.h"
#include "core/registry_utils.h"
#include "filesystem/name_filters.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <signal.h>

namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& condition) { return app_test::wait_until(condition, 120s); }

std::map<std::string, std::string> local_files(const std::string& root) {
    std::map<std::string, std::string> files;
    QDirIterator it(QString::fromStdString(root), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        const std::string relative = path.substr(root.size() + 1);
        // Markers and the folder's icon file are the client's own, never synchronised.
        if (is_ignored_name_local(path)) continue;
        files[relative] = md5_of_file(path);
    }
    return files;
}

void collect(const FolderInfo& folder, const std::string& prefix, std::map<std::string, std::string>& out) {
    for (const FileInfo* file : folder.files) out[prefix + file->name] = file->hash;
    for (const FolderInfo* sub : folder.folders) collect(*sub, prefix + sub->name + "/", out);
}

class ProgramTest : public ::testing::Test {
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
        const auto folder = client.create_folder("Kestrova Derav", account.first->roots.front(), true, nullptr, true);
        ASSERT_TRUE(folder.first);
        remote_root = folder.first->id;
    }

    std::unique_ptr<QProcess> start_program(const QStringList& arguments = {}, bool as_systemd_starts_it = false) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        if (as_systemd_starts_it) env.insert("INVOCATION_ID", "0123456789abcdef0123456789abcdef");
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QString::fromStdString(kestro_test::make_temp_dir("out") + "/stdout"));
        process->start(KESTRO_PROGRAM, arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    std::map<std::string, std::string> remote_files() {
        std::map<std::string, std::string> files;
        folder_tree_result listed = client.get_folder_tree(remote_root, -1, 0);
        if (listed.code == API_OK && listed.tree) collect(*listed.tree, "", files);
        return files;
    }

    kestro_test::Emulator emulator;
    apifunctions client;
    std::string sync_root;
    std::int64_t remote_root = 0;
};

TEST_F(ProgramTest, AMaintenanceWordRunsItsRoutineAndEndsWithoutWindows) {
    const auto junk = client.create_folder(".Trashes", remote_root, true, nullptr, true);
    ASSERT_TRUE(junk.first);
    auto program = start_program({"junkfiles", "fix", QString::number(remote_root)});
    ASSERT_TRUE(program->waitForFinished(120000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    folder_tree_result listed = client.get_folder_tree(remote_root, -1, 0);
    ASSERT_EQ(listed.code, API_OK);
    EXPECT_TRUE(listed.tree->folders.empty());
}

TEST_F(ProgramTest, KeepsTheFolderInStepBothWaysAndEndsCleanly) {
    auto program = start_program();

    // The command server's port is published once the engine runs.
    int port = 0;
    ASSERT_TRUE(wait_until([&] { return registry_read_port(&port) && port > 0; }));

    kestro_test::write_file(sync_root + "/local.txt", "made on this computer");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sync_root + "/sub")));
    kestro_test::write_file(sync_root + "/sub/deep.txt", "deeper");
    const std::string elsewhere = kestro_test::make_temp_dir("elsewhere") + "/remote.txt";
    kestro_test::write_file(elsewhere, "made on the platform");
    ASSERT_TRUE(client.upload_whole_file(elsewhere, remote_root, true));

    const std::map<std::string, std::string> expected{
        {"local.txt", md5_of_file(sync_root + "/local.txt")},
        {"sub/deep.txt", md5_of_file(sync_root + "/sub/deep.txt")},
        {"remote.txt", md5_of_file(elsewhere)},
    };
    EXPECT_TRUE(wait_until([&] { return local_files(sync_root) == expected && remote_files() == expected; }))
        << "local " << local_files(sync_root).size() << " remote " << remote_files().size();
    // No helper error at start-up, and the folder's icon is no file in it.
    const std::string logs = qEnvironmentVariable("XDG_DATA_HOME").toStdString() + "/Kestrova Derav/Logs/";
    EXPECT_EQ(kestro_test::read_file(logs + "log.txt").find("Impossible de récupérer le statut du Helper"),
              std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(sync_root + "/desktop.ini")));

    // A second start does not run a second client.
    auto second = start_program();
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);

    ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
    ASSERT_TRUE(program->waitForFinished(60000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    int left = 0;
    EXPECT_FALSE(registry_read_port(&left));
}

TEST_F(ProgramTest, TheServiceSystemdStartedEndsSoonAfterItsTerminationRequest) {
    auto service = start_program({"service"}, true);
    int port = 0;
    ASSERT_TRUE(wait_until([&] { return registry_read_port(&port) && port > 0; })) << "the engine runs";
    const auto asked = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(service->processId()), SIGTERM);
    ASSERT_TRUE(service->waitForFinished(60000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(service->exitStatus(), QProcess::NormalExit);
}

}  // namespace
