// The real program against the platform emulator, offscreen: configured by the setup tool, it
// signs in, starts its engine and keeps a folder in step both ways; a second start does not
// run; a termination request ends it cleanly; the file manager's overlays, asking its command
// server, see each file's state.

#include "Overlay/core/overlay_rules.h"
#include "ShellExtCommon/core/tcp_client.h"
#include "ShellExtCommon/posix/posix_client_system.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/support/call_support.h"
#include "app_test_support.h"
#include "program_fixture.h"
#include "core/digests.h"
#include "core/registry_utils.h"
#include "database/configurationmanager.h"
#include "filesystem/name_filters.h"
#include "platform/product_version.h"
#include "support/emulator_fixture.h"
#include "support/files.h"
#include "support/sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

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

// The overlay the extensions' own rules give the path, asking the running program as they do,
// with the state pair it answered.
std::string overlay_of(const std::string& path) {
    shellext::ShellExtTcpClient client(shellext::overlay_options(), shellext::make_posix_client_system());
    int sync_state = 0;
    int lock_state = 0;
    client.getDocumentStatus(path, sync_state, lock_state);
    std::string shown = "none";
    for (const overlay::overlay_handler& handler : overlay::overlay_handlers())
        if (overlay::isMemberOfStatus(client, path, handler)) shown = handler.class_name;
    return shown + " (" + std::to_string(sync_state) + " " + std::to_string(lock_state) + ")";
}

// True once the path shows the overlay; the states follow the files within seconds.
bool comes_to_show(const std::string& path, const std::string& overlay) {
    return app_test::wait_until([&] { return overlay_of(path).rfind(overlay + " (", 0) == 0; }, 30s);
}

class ProgramTest : public program_test::ConfiguredProgram {
protected:
    std::unique_ptr<QProcess> start_program(const QStringList& arguments = {}, bool as_systemd_starts_it = false) {
        if (!as_systemd_starts_it) return ConfiguredProgram::start_program(arguments);
        return ConfiguredProgram::start_program(arguments, {{"INVOCATION_ID", "0123456789abcdef0123456789abcdef"}});
    }

    std::map<std::string, std::string> remote_files() { return ConfiguredProgram::remote_files(remote_root); }

    // The platform id of the folder of that name at the top of the synced folder; 0 when none.
    std::int64_t folder_id(const std::string& name) {
        folder_tree_result listed = client.get_folder_tree(remote_root, 0, 0);
        if (listed.code != API_OK || !listed.tree) return 0;
        for (const FolderInfo* sub : listed.tree->folders)
            if (sub->name == name) return sub->id;
        return 0;
    }
};

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The client's own folders: its data, its configuration and its working area.
std::vector<std::string> client_folders() {
    return {env("XDG_DATA_HOME") + "/Kestrova Derav", env("XDG_CONFIG_HOME") + "/KestrovaRozur",
            env("XDG_RUNTIME_DIR") + "/Kestrova Derav"};
}

// What a file held beyond its first `from` bytes.
std::string read_from(const std::string& path, std::size_t from) {
    const std::string text = kestro_test::read_file(path);
    return text.size() > from ? text.substr(from) : std::string();
}

std::vector<std::string> lines_with(const std::string& text, const std::string& word) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.find(word) != std::string::npos) found.push_back(line);
        start = end + 1;
    }
    return found;
}

// The log a user opens after an ordinary run, folders made on both sides and a normal stop:
// information lines only, no error for what went well, no word of another system, and the
// crash monitor's log in the same encoding and version as the client's. First of the program's
// tests, so that the run is the first one on this computer, as a user's first run is.
TEST_F(ProgramTest, TheLogsOfAnOrdinaryRunHoldNoDebugNoErrorAndNoWordsOfAnotherSystem) {
    const std::string logs = qEnvironmentVariable("XDG_DATA_HOME").toStdString() + "/Kestrova Derav/Logs/";
    const std::size_t log_start = kestro_test::read_file(logs + "log.txt").size();
    const std::size_t monitor_start = kestro_test::read_file(logs + "crashMonitor.log").size();
    auto program = start_program();
    int port = 0;
    ASSERT_TRUE(wait_until([&] { return registry_read_port(&port) && port > 0; }));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sync_root + "/made here")));
    kestro_test::write_file(sync_root + "/made here/note.txt", "local");
    const auto remote_folder = client.create_folder("made there", remote_root, true, nullptr, true);
    ASSERT_TRUE(remote_folder.first);
    const auto deeper = client.create_folder("deeper", remote_folder.first->id, true, nullptr, true);
    ASSERT_TRUE(deeper.first);
    const std::string elsewhere = kestro_test::make_temp_dir("elsewhere") + "/remote.txt";
    kestro_test::write_file(elsewhere, "made on the platform");
    ASSERT_TRUE(client.upload_whole_file(elsewhere, deeper.first->id, true));
    const std::map<std::string, std::string> expected{
        {"made here/note.txt", md5_of_file(sync_root + "/made here/note.txt")},
        {"made there/deeper/remote.txt", md5_of_file(elsewhere)},
    };
    ASSERT_TRUE(wait_until([&] { return local_files(sync_root) == expected && remote_files() == expected; }));
    stop_program(*program);
    EXPECT_EQ(program->exitCode(), 0);

    const std::string log = read_from(logs + "log.txt", log_start);
    ASSERT_NE(log.find("Kestrova Derav V" KESTRO_PRODUCT_VERSION " x64"), std::string::npos) << log;
    EXPECT_EQ(lines_with(log, "[DEBUG]"), std::vector<std::string>{});
    EXPECT_EQ(lines_with(log, "[ERROR]"), std::vector<std::string>{});
    EXPECT_EQ(lines_with(log, "[FATAL]"), std::vector<std::string>{});
    for (const char* word : {"cle de registre", "Registry", "CheckLongPathSupport", "Windows", "Explorer"})
        EXPECT_EQ(lines_with(log, word), std::vector<std::string>{}) << word;

    // The monitor outlives the client a moment.
    std::string monitor;
    EXPECT_TRUE(app_test::wait_until(
        [&] {
            monitor = read_from(logs + "crashMonitor.log", monitor_start);
            return monitor.find("Processus parent termine") != std::string::npos;
        },
        30s))
        << monitor;
    EXPECT_NE(monitor.find("crashMonitor " KESTRO_PRODUCT_VERSION " x64"), std::string::npos) << monitor;
    EXPECT_EQ(monitor.find('\r'), std::string::npos);
    EXPECT_EQ(lines_with(monitor, "[WARN ]"), std::vector<std::string>{});
    EXPECT_EQ(lines_with(monitor, "[ERROR]"), std::vector<std::string>{});
    EXPECT_TRUE(QString::fromUtf8(monitor.c_str()).toUtf8() == QByteArray::fromStdString(monitor))
        << "the monitor's log is UTF-8";
}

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

// Run as a user would from a terminal without a display: the standard streams and exit code.
struct finished_run {
    int code = -1;
    std::string out;
    std::string err;
};

finished_run run_without_display(const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(KESTRO_PROGRAM, arguments);
    finished_run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return run;
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

// "--help" prints the words the program reads and ends, touching nothing, whether or not a
// client runs; a second start without a display says why it ends, on standard error and in the
// log.
TEST_F(ProgramTest, HelpPrintsTheUsageAndASecondStartSaysWhyItEnds) {
    const std::string log_before = client_log();
    for (const QStringList& asked : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"debugmode", "--help"}}) {
        const finished_run help = run_without_display(asked);
        EXPECT_EQ(help.code, 0) << asked.join(' ').toStdString();
        for (const char* word : {"Usage: kestrova-derav", "service", "debugmode", "-test", "kv-drive://oauth",
                                 "conflict", "junkfiles", "dltoroot", "resetevents", "pathprecomposition", "sudo",
                                 "threadsnumber", "override", "download_only", "upload_only"})
            EXPECT_NE(help.out.find(word), std::string::npos) << word;
        EXPECT_EQ(help.err, "");
    }
    // Nothing ran: not a line was logged.
    EXPECT_EQ(client_log(), log_before);

    auto program = start_program();
    int port = 0;
    ASSERT_TRUE(wait_until([&] { return registry_read_port(&port) && port > 0; }));
    const finished_run help = run_without_display({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: kestrova-derav"), std::string::npos);
    EXPECT_EQ(client_log().find("tourne deja"), std::string::npos);

    const finished_run second = run_without_display({});
    EXPECT_EQ(second.code, 1);
    EXPECT_NE(second.err.find("Kestrova Derav already runs for this user; this start ends (there is no display"),
              std::string::npos)
        << second.err;
    EXPECT_TRUE(wait_until([] {
        return client_log().find("[APP] Kestrova Derav tourne deja pour cet utilisateur, ce lancement se termine") !=
               std::string::npos;
    }));
    stop_program(*program);
    EXPECT_EQ(program->exitCode(), 0);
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

// With the file-manager integration on, as the settings' box sets it: files and folders in step
// after the first synchronisation show the checked overlay, a file on its way up the syncing
// one, a file this user locked the locked one until it is unlocked; after a restart the states
// are worked out again.
TEST_F(ProgramTest, TheOverlaysShowEachFilesStateFromTheCommandServer) {
#ifndef KESTRO_FILE_MANAGER_EXTENSION
    GTEST_SKIP() << "built without the file-manager extension, which the program's start-up asks for";
#endif
    // Installed as the user who accepted the offer has it, so no start-up offers it again.
    QProcess installer;
    installer.start(QFileInfo(KESTRO_PROGRAM).absolutePath() + "/KVHelperInstaller", {"install"});
    ASSERT_TRUE(installer.waitForFinished(60000));
    ASSERT_EQ(installer.exitCode(), 5);
    // Over the configuration the setup tool has just written, not one read before it.
    configurationmanager* configuration = configurationmanager::instance();
    configuration->reload();
    configuration->set_helper(true, false);
    ASSERT_TRUE(configuration->save());
    const std::string elsewhere = kestro_test::make_temp_dir("elsewhere");
    kestro_test::write_file(elsewhere + "/both.txt", "the same on both sides");
    kestro_test::write_file(elsewhere + "/remote.txt", "made on the platform");
    ASSERT_TRUE(client.upload_whole_file(elsewhere + "/both.txt", remote_root, true));
    ASSERT_TRUE(client.upload_whole_file(elsewhere + "/remote.txt", remote_root, true));
    kestro_test::write_file(sync_root + "/both.txt", "the same on both sides");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sync_root + "/sub")));
    kestro_test::write_file(sync_root + "/sub/local.txt", "made on this computer");
    const std::vector<std::string> synced{"both.txt", "remote.txt", "sub", "sub/local.txt"};

    auto program = start_program();
    ASSERT_TRUE(wait_until([&] { return remote_files().size() == 3 && local_files(sync_root).size() == 3; }));
    for (const std::string& name : synced)
        EXPECT_TRUE(comes_to_show(sync_root + "/" + name, "CCheckedOverlay"))
            << name << ": " << overlay_of(sync_root + "/" + name);

    // The upload's first request waits on the platform, so the file stays on its way up a while.
    ASSERT_EQ(emulator.control("POST", "faults", R"({"method":"POST","path":"/api/sync/check","stall":4,"times":1})")
                  .status,
              201);
    const std::string uploading = sync_root + "/uploading.txt";
    kestro_test::write_file(uploading, "on its way up");
    EXPECT_TRUE(comes_to_show(uploading, "CSyncingOverlay")) << overlay_of(uploading);
    EXPECT_TRUE(wait_until([&] { return remote_files().count("uploading.txt") == 1; }));
    EXPECT_TRUE(comes_to_show(uploading, "CCheckedOverlay")) << overlay_of(uploading);

    // Locked from the file manager's menu, as the context menu sends it.
    const std::string locked = sync_root + "/remote.txt";
    shellext::ShellExtTcpClient menu(shellext::context_menu_options(), shellext::make_posix_client_system());
    ASSERT_TRUE(menu.sendCommand(1, {locked}));
    EXPECT_TRUE(comes_to_show(locked, "CLockedOverlay")) << overlay_of(locked);
    ASSERT_TRUE(menu.sendCommand(2, {locked}));
    EXPECT_TRUE(comes_to_show(locked, "CCheckedOverlay")) << overlay_of(locked);

    // A second start works the states out again from its caches.
    stop_program(*program);
    program = start_program();
    int port = 0;
    ASSERT_TRUE(wait_until([&] { return registry_read_port(&port) && port > 0; }));
    for (const std::string name : {"both.txt", "remote.txt", "sub", "sub/local.txt", "uploading.txt"})
        EXPECT_TRUE(comes_to_show(sync_root + "/" + name, "CCheckedOverlay"))
            << name << ": " << overlay_of(sync_root + "/" + name);
    stop_program(*program);
}

TEST_F(ProgramTest, NothingTheClientWritesForItselfIsReadableByOtherUsers) {
    auto program = start_program();
    int port = 0;
    ASSERT_TRUE(wait_until([&] { return registry_read_port(&port) && port > 0; }));
    kestro_test::write_file(sync_root + "/local.txt", "made on this computer");
    const std::string elsewhere = kestro_test::make_temp_dir("elsewhere") + "/remote.txt";
    kestro_test::write_file(elsewhere, "made on the platform");
    ASSERT_TRUE(client.upload_whole_file(elsewhere, remote_root, true));
    const std::map<std::string, std::string> expected{
        {"local.txt", md5_of_file(sync_root + "/local.txt")},
        {"remote.txt", md5_of_file(elsewhere)},
    };
    ASSERT_TRUE(wait_until([&] { return local_files(sync_root) == expected && remote_files() == expected; }));
    // The synced folder is the user's own and keeps the user's umask.
    EXPECT_EQ(kestro_test::mode_of(sync_root + "/remote.txt"), 0644u);

    for (const std::string& folder : client_folders()) {
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder))) << folder;
        EXPECT_EQ(kestro_test::open_to_others(folder), std::vector<std::string>{}) << folder;
    }
    ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
    ASSERT_TRUE(program->waitForFinished(60000));
    for (const std::string& folder : client_folders())
        EXPECT_EQ(kestro_test::open_to_others(folder), std::vector<std::string>{})
            << folder << ", after the end";
}

// The synced folder holds the user's files only: a folder the client synchronised can be
// emptied and removed, and a folder renamed while the program was stopped keeps its platform id.
TEST_F(ProgramTest, TheFolderHoldsOnlyTheUsersFilesAndAFolderRenamedWhileStoppedKeepsItsId) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sync_root + "/box/sub")));
    kestro_test::write_file(sync_root + "/kept.txt", "stays");
    kestro_test::write_file(sync_root + "/box/sub/in.txt", "in the box");
    auto program = start_program();
    ASSERT_TRUE(wait_until([&] { return remote_files().count("box/sub/in.txt") != 0; }));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sync_root + "/d")));
    kestro_test::write_file(sync_root + "/d/f", "x");
    ASSERT_TRUE(wait_until([&] { return remote_files().count("d/f") != 0; }));
    std::set<std::string> files;
    QDirIterator it(QString::fromStdString(sync_root), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) files.insert(it.next().toStdString().substr(sync_root.size() + 1));
    EXPECT_EQ(files, (std::set<std::string>{"box/sub/in.txt", "d/f", "kept.txt"}));
    ASSERT_EQ(::unlink((sync_root + "/d/f").c_str()), 0);
    EXPECT_EQ(::rmdir((sync_root + "/d").c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(wait_until([&] { return remote_files().count("d/f") == 0 && folder_id("d") == 0; }));
    const std::int64_t box = folder_id("box");
    ASSERT_NE(box, 0);
    stop_program(*program);

    ASSERT_EQ(::rename((sync_root + "/box").c_str(), (sync_root + "/renamed box").c_str()), 0);
    program = start_program();
    EXPECT_TRUE(wait_until(
        [&] { return remote_files().count("renamed box/sub/in.txt") != 0 && folder_id("box") == 0; }));
    EXPECT_EQ(folder_id("renamed box"), box);
    stop_program(*program);
}

TEST_F(ProgramTest, TheServiceStartedByHandSaysWhyItEnds) {
    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("INVOCATION_ID");
    service.setProcessEnvironment(env);
    service.start(KESTRO_PROGRAM, {"service"});
    ASSERT_TRUE(service.waitForFinished(60000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 1);
    const QString said = QString::fromUtf8(service.readAllStandardError());
    EXPECT_TRUE(said.contains("systemd user unit kestrova-derav.service")) << said.toStdString();
    EXPECT_TRUE(said.contains("systemctl --user start kestrova-derav.service")) << said.toStdString();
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
