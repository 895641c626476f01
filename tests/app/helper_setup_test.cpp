// The shell helpers' installer and overlay checker, run as stand-in programs that record their
// command lines and answer scripted exit codes; elevated runs go through a stand-in elevation
// program. Also the repair, reset and restart of the configuration.
#include "app/helper_setup.h"

#include "api/model/folderinfo.h"
#include "app/app_seams.h"
#include "app/configuration_repair.h"
#include "app/first_run.h"
#include "app/report_queue.h"
#include "core/seam.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/event_queue.h"
#include "engine/folder_tree_registry.h"
#include "filesystem/application_folders.h"
#include "platform/launcher.h"
#include "platform/system_info.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include "app_test_support.h"
#include "helper_stand_ins.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Stands in for the tray icon and counts how often the code under test asks for its recreation.
// The counter is atomic, so a request from another thread would be counted without a race.
class counting_tray : public tray_icon_recreation {
public:
    void recreate() override { ++count; }
    std::atomic<int> count{0};
};

class HelperSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = programs.folder;
        tray = std::make_shared<counting_tray>();
        // The fixture keeps its own reference to the installed tray, so the tests can read the
        // count afterwards.
        seam<tray_icon_recreation>::install(tray);

        root = kestro_test::make_temp_dir("sync root");
        // This root is the folder the tests expect as the argument of the "install" and "register"
        // verbs.
        folder_tree_registry::instance()->add(1, root, std::make_unique<FolderInfo>(), std::make_unique<FolderInfo>());
        // The reset tests depend on these values: host and SSL must outlive a reset under a lock,
        // while account "7", user "alice" and token "t" must not.
        configurationmanager::instance()->set_login_settings("platform.example", 443, true, "7", "alice", "t", "",
                                                             true, "", proxyconfig(), false, true);
        reset_error_report_queue();
    }
    // The registry, event queue and report queue are process-wide. They are dropped here so that a
    // root or a pending report does not reach the next test.
    void TearDown() override {
        folder_tree_registry::destroy_instance();
        event_queue::destroy_instance();
        reset_error_report_queue();
    }
    // The real Linux installer in the program folder, which ships a small extension Nautilus can
    // load; its path.
    QString ship_extension() {
        const QString installer = QString::fromStdString(folder + "/KVHelperInstaller");
        QFile::remove(installer);
        EXPECT_TRUE(QFile::copy(QStringLiteral(KESTRO_HELPER_INSTALLER), installer));
        QDir().mkpath(QString::fromStdString(shipped + "/kestrova-derav"));
        QDir().mkpath(QString::fromStdString(shipped + "/emblems"));
        // Short, distinct contents let the tests tell which version of which file was installed.
        kestro_test::write_file(shipped + "/kestrova_derav_nautilus.py", "python side 1");
        kestro_test::write_file(shipped + "/kestrova-derav/libkestrova-derav-nautilus.so", "library");
        kestro_test::write_file(shipped + "/emblems/emblem-kestrova-synced.png", "emblem");
        const std::string support = kestro_test::make_temp_dir("nautilus modules");
        // An empty file is enough for the installer to take Nautilus as able to load the
        // extension; with an empty folder in its place it offers nothing.
        kestro_test::write_file(support + "/libnautilus-python.so", "");
        qputenv("KESTRO_NAUTILUS_EXTENSION_DIR", QByteArray::fromStdString(support));
        // The installed paths are worked out from the user's data folder, the same place the
        // installer copies to.
        data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
        extensions = data + "/nautilus-python/extensions";
        installed_python = extensions + "/kestrova_derav_nautilus.py";
        return installer;
    }
    void codes(const std::string& lines) { programs.codes(lines); }
    void checker_code(int code) { programs.checker_code(code); }
    QStringList calls() { return programs.calls(); }

    // Must stay declared before shipped, whose initialiser reads programs.folder; members are
    // initialised in the order of their declaration.
    app_test::helper_stand_ins programs;
    std::string folder;
    std::string root;
    std::shared_ptr<counting_tray> tray;
    std::string shipped = programs.folder + "/nautilus";
    std::string data;
    std::string extensions;
    std::string installed_python;
};

// Exit code 2 means nothing to do, 3 an update, 4 an installation. Code 1 is no answer, so the
// call returns false and both flags are cleared.
TEST_F(HelperSetupTest, TheInstallationCheckReadsTheInstallersAnswer) {
    const struct {
        int code;
        bool answered, install, update;
    } cases[] = {{2, true, false, false}, {3, true, false, true}, {4, true, true, false}, {1, false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        codes("check_install " + std::to_string(c.code) + "\n");
        // Both start as true, so a false result can only come from the call having written it,
        // including when the installer gave no answer.
        bool install = true, update = true;
        EXPECT_EQ(check_helper_install(install, update), c.answered);
        EXPECT_EQ(install, c.install);
        EXPECT_EQ(update, c.update);
    }
    EXPECT_EQ(calls(), (QStringList{"check_install", "check_install", "check_install", "check_install"}));  // never elevated
}

// The update answers 1 and counts as failed, so the installer runs a second time with "install"
// and the root, where 5 is success. Two runs still recreate the tray just once.
TEST_F(HelperSetupTest, AFailedUpdateFallsBackToAnInstallOfTheLocalRootForTheUser) {
    codes("update 1\ninstall 5\n");
    EXPECT_TRUE(install_helpers(false));
    EXPECT_EQ(calls(), (QStringList{"update", QString::fromStdString("install " + root)}));
    EXPECT_EQ(tray->count, 1);
}

// Registration answers 8 for success, and only then does the checker run, through the elevation
// program. Checker code 6 must log two findings in a fixed order.
TEST_F(HelperSetupTest, RegistrationRunsTheOverlayCheckerWhichQueuesOneReport) {
    codes("register 8\n");
    checker_code(6);
    kestro_test::log_capture log(loglevel::debug);
    EXPECT_TRUE(register_helpers());
    // The elevation program records its line before it hands over to the checker, hence the order.
    // The trailing space comes from the checker's echo with no arguments behind its name.
    EXPECT_EQ(calls(), (QStringList{QString::fromStdString("register " + root), "elevated KVOverlayChecker",
                                    "overlay-checker "}));
    const std::string text = log.text();
    const auto not_loaded = text.find(translations::instance()->tr("TL2_OVERLAYS_DEBUG_DLL_NOT_LOADED"));
    const auto not_installed = text.find(translations::instance()->tr("TL2_OVERLAYS_DEBUG_NOT_INSTALLED"));
    ASSERT_NE(not_loaded, std::string::npos);
    ASSERT_NE(not_installed, std::string::npos);
    EXPECT_LT(not_loaded, not_installed);
    EXPECT_EQ(text.find(translations::instance()->tr("TL2_OVERLAYS_DEBUG_TOO_MANY_OVERLAYS")), std::string::npos);
    // Two findings in the log, but a single queued event.
    EXPECT_EQ(event_queue::instance()->pending_count(), 1u);
    EXPECT_EQ(tray->count, 1);

    checker_code(0);
    // Run directly this time, without a registration; code 0 has a log line of its own.
    run_overlay_checker();
    EXPECT_NE(log.text().find(translations::instance()->tr("TL2_OVERLAYS_DEBUG_NO_ERROR")), std::string::npos);
}

// The installer is looked up for each operation, so removing the file is enough to make them all
// report failure.
TEST_F(HelperSetupTest, AMissingInstallerRunsNothingButTheTrayIsStillRecreated) {
    QFile::remove(QString::fromStdString(folder + "/KVHelperInstaller"));
    EXPECT_FALSE(install_helpers(true));
    EXPECT_FALSE(unregister_helpers());
    // The check has to return false by itself; the flags say nothing here, as they already start
    // as false.
    bool install = false, update = false;
    EXPECT_FALSE(check_helper_install(install, update));
    EXPECT_TRUE(calls().isEmpty());
    // The failed install and the failed unregister each recreate the tray, which makes two; the
    // check does not touch it.
    EXPECT_EQ(tray->count, 2);
}

// Code 12 reports a prepared update and code 10 a successful finalisation. The system version
// decides whether the installer is asked at all.
TEST_F(HelperSetupTest, APreparedUpdateIsFinalisedOnlyOnASupportedSystem) {
    codes("check_update 12\nfinalize_install 10\n");
    QDir().mkpath(QString::fromStdString(folder + "/bin/dllexplorer"));
    EXPECT_TRUE(helper_dll_update_pending());
    EXPECT_TRUE(finalize_helper_install());
    // Finalising asks "check_update" again before it acts, so the verb appears twice: once from
    // the direct question and once from inside the finalisation.
    EXPECT_EQ(calls(), (QStringList{"check_update", "check_update", "finalize_install"}));
    EXPECT_EQ(tray->count, 1);

    // With version code 0 both calls return false without starting anything, so the record stays
    // at three lines and the tray at one.
    plat::set_windows_version_code(0);
    EXPECT_FALSE(helper_dll_update_pending());
    EXPECT_FALSE(finalize_helper_install());
    EXPECT_EQ(calls().size(), 3);
    EXPECT_EQ(tray->count, 1);
}

// Only code 10 counts as done. Code 11 and a code with no meaning for this verb, such as 3, both
// fail but log different lines.
TEST_F(HelperSetupTest, FinalisationLogsHowItEnded) {
    const struct {
        int code;
        bool done;
        const char* line;
    } cases[] = {
        {10, true, "[DLL] Finalisation de l'installation terminee avec succes"},
        {11, false, "[DLL] La finalisation de l'installation a rencontree une erreur et n'a pas pu se terminer"},
        {3, false, "[DLL] Erreur inconnu durant la finalisation de l'installation."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        codes("finalize_install " + std::to_string(c.code) + "\n");
        kestro_test::log_capture log(loglevel::debug);
        // Calls the inner function with the installer's path, so neither the version check nor
        // "check_update" comes into play.
        EXPECT_EQ(helper_installer_finalize(helper_installer_path()), c.done);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
}

// The Linux installer itself, in a program folder that ships a small extension: what the client
// reads from it, and the user's copy it puts in place, updates and takes away.
TEST_F(HelperSetupTest, TheLinuxInstallerKeepsTheUsersCopyOfTheExtension) {
    const QString installer = ship_extension();
    QDir().mkpath(QString::fromStdString(extensions));
    // A file of the user's own in the same folder, to show later that removal takes only what the
    // installer put there.
    kestro_test::write_file(extensions + "/users_own.py", "the user's");

    bool install = false, update = false;
    ASSERT_TRUE(check_helper_install(install, update));
    // Nothing is in place yet, so the answer is an installation and not an update.
    EXPECT_TRUE(install);
    EXPECT_FALSE(update);
    EXPECT_TRUE(install_helpers(true));
    EXPECT_EQ(kestro_test::read_file(installed_python), "python side 1");
    EXPECT_EQ(kestro_test::read_file(extensions + "/kestrova-derav/libkestrova-derav-nautilus.so"), "library");
    EXPECT_EQ(kestro_test::read_file(data + "/icons/hicolor/48x48/emblems/emblem-kestrova-synced.png"), "emblem");
    ASSERT_TRUE(check_helper_install(install, update));
    // The installed copy now equals the shipped one, so neither flag may be set.
    EXPECT_FALSE(install || update);

    // Changing the shipped content alone makes the check ask for an update, so the installer
    // compares contents and not mere presence.
    kestro_test::write_file(shipped + "/kestrova_derav_nautilus.py", "python side 2");
    ASSERT_TRUE(check_helper_install(install, update));
    EXPECT_TRUE(update);
    // False takes the update path, which must overwrite the existing copy.
    EXPECT_TRUE(install_helpers(false));
    EXPECT_EQ(kestro_test::read_file(installed_python), "python side 2");

    EXPECT_TRUE(unregister_helpers());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(installed_python)));
    // The library's folder belongs to the extension and goes as a whole, unlike the extensions
    // folder around it.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(extensions + "/kestrova-derav")));
    EXPECT_EQ(kestro_test::read_file(extensions + "/users_own.py"), "the user's");
    // Registering after a removal puts the copy back, so it works as an installation here.
    EXPECT_TRUE(register_helpers());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(installed_python)));

    // Nothing to offer where Nautilus cannot load it, or where the program ships no extension.
    EXPECT_TRUE(unregister_helpers());
    // The copy has just been removed, so an installation would be due; the folder without the
    // Nautilus module is what turns the answer to no.
    qputenv("KESTRO_NAUTILUS_EXTENSION_DIR", QByteArray::fromStdString(kestro_test::make_temp_dir("no modules")));
    ASSERT_TRUE(check_helper_install(install, update));
    EXPECT_FALSE(install || update);
    qunsetenv("KESTRO_NAUTILUS_EXTENSION_DIR");
    QDir(QString::fromStdString(shipped)).removeRecursively();
    ASSERT_TRUE(check_helper_install(install, update));
    EXPECT_FALSE(install || update);

    // No update is ever prepared beside the program.
    const auto code_of = [&](const QStringList& arguments) {
        QProcess run;
        run.start(installer, arguments);
        // A run that does not end within 30 seconds yields -1 in place of an exit code.
        return run.waitForFinished(30000) ? run.exitCode() : -1;
    };
    EXPECT_EQ(code_of({"check_update"}), RC_DLL_UPDATE_NOT_NEEDED);
    EXPECT_EQ(code_of({"finalize_install"}), RC_FINALIZE_INSTALL_FAIL);
    // Verbs are matched by exact case: "Install" is refused just like a call without a verb.
    EXPECT_EQ(code_of({"Install"}), RC_ERROR_OCCURRED);
    EXPECT_EQ(code_of({}), RC_ERROR_OCCURRED);
    EXPECT_FALSE(helper_dll_update_pending());
}

// A helper in a folder other users could write to would run with the user's rights: it is not
// started, whatever the user asked, and the log says why.
TEST_F(HelperSetupTest, HelpersOthersCouldChangeAreNotStarted) {
    // Each row opens one path to writing by others. The same path is then searched for in the log,
    // so the message must name what was at fault.
    const struct {
        const char* name;
        std::string path;
        QFileDevice::Permissions permissions;
    } cases[] = {
        {"program folder writable by all", folder,
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
             QFileDevice::WriteOther | QFileDevice::ExeOther},
        {"installer writable by all", folder + "/KVHelperInstaller",
         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther |
             QFileDevice::WriteOther | QFileDevice::ExeOther},
    };
    // These codes would make every operation succeed, so a false result can only come from the
    // permission check.
    codes("check_install 2\ninstall 5\nregister 8\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString(c.path);
        // Kept to be put back at the end of the round. Otherwise the second row would still find
        // the folder open and would not test the installer file alone.
        const QFileDevice::Permissions before = QFile::permissions(path);
        ASSERT_TRUE(QFile::setPermissions(path, c.permissions));
        kestro_test::log_capture log;
        bool install = false, update = false;
        EXPECT_FALSE(check_helper_install(install, update));
        EXPECT_FALSE(install_helpers(true));
        EXPECT_FALSE(register_helpers());
        EXPECT_TRUE(calls().isEmpty());
        EXPECT_NE(log.text().find("[SECU]"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(c.path), std::string::npos) << log.text();
        ASSERT_TRUE(QFile::setPermissions(path, before));
    }
    // With the permissions back the same helper is used again, and the single recorded line
    // confirms that the refused rounds left none.
    bool install = false, update = false;
    EXPECT_TRUE(check_helper_install(install, update));
    EXPECT_EQ(calls(), QStringList{"check_install"});
}

// The user's copy of the extension gets the installer's modes, never the shipped file's, and an
// extension others could have changed is not installed at all.
TEST_F(HelperSetupTest, TheLinuxInstallerWritesItsOwnModesAndOnlyWhatNobodyElseCouldChange) {
    // The returned path is not needed, since the installer is run through the program folder.
    ship_extension();
    const QString python = QString::fromStdString(shipped + "/kestrova_derav_nautilus.py");
    const QFileDevice::Permissions open_to_all = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadOther | QFileDevice::WriteOther;
    // In octal 0644: the owner reads and writes, group and others only read.
    const QFileDevice::Permissions expected =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // Differs from the expected modes in both directions, with execute bits too many and read bits
    // for group and others missing, so a copied mode would show up either way.
    ASSERT_TRUE(QFile::setPermissions(python, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ExeOther));
    EXPECT_TRUE(install_helpers(true));
    const QStringList installed = {QString::fromStdString(installed_python),
                                   QString::fromStdString(extensions + "/kestrova-derav/libkestrova-derav-nautilus.so")};
    for (const QString& file : installed) {
        SCOPED_TRACE(file.toStdString());
        // Qt also reports the current user's rights in the User flags. They are masked out because
        // they repeat the owner's rights and are not part of the stored mode.
        EXPECT_EQ(QFile::permissions(file) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                  expected);
    }
    // Clears the way for the refusals below, where the file must be absent.
    EXPECT_TRUE(unregister_helpers());

    // One shipped file, the shipped folder and the library's folder are opened in turn. The
    // folders keep their execute bits, so they can still be entered and the refusal is not just an
    // unreachable file.
    const struct {
        const char* name;
        QString path;
        QFileDevice::Permissions permissions;
    } planted[] = {
        {"shipped file writable by all", python, open_to_all},
        {"shipped folder writable by all", QString::fromStdString(shipped),
         open_to_all | QFileDevice::ExeOwner | QFileDevice::ExeOther},
        {"library folder writable by all", QString::fromStdString(shipped + "/kestrova-derav"),
         open_to_all | QFileDevice::ExeOwner | QFileDevice::ExeOther},
    };
    for (const auto& c : planted) {
        SCOPED_TRACE(c.name);
        const QFileDevice::Permissions before = QFile::permissions(c.path);
        ASSERT_TRUE(QFile::setPermissions(c.path, c.permissions));
        EXPECT_FALSE(install_helpers(true));
        // Holds for the library folder's row too: one path open to others stops the whole
        // installation, the Python file included.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(installed_python)));
        ASSERT_TRUE(QFile::setPermissions(c.path, before));
    }
    // Everything has its old modes again, so the same call now succeeds; the refusals came from
    // the permissions alone.
    EXPECT_TRUE(install_helpers(true));
    EXPECT_EQ(kestro_test::read_file(installed_python), "python side 1");
    qunsetenv("KESTRO_NAUTILUS_EXTENSION_DIR");
}

TEST_F(HelperSetupTest, RepairWithoutATaskDoesNothing) {
    ASSERT_TRUE(TaskManager::instance()->getTasks().isEmpty());
    // The restart script is present on purpose: if the repair did restart, it would leave a line
    // in "calls".
    app_test::write_program(folder + "/reboot.sh", "echo \"restart $*\" >> \"$(dirname \"$0\")/calls\"\n");
    repair_configuration();
    EXPECT_TRUE(calls().isEmpty());
}

// The task is known both to the task manager and to the database. The repair goes through the
// tasks, resets their stored sync state and then restarts the program.
TEST_F(HelperSetupTest, RepairMarksEveryTaskForAFirstSyncAndRestartsThroughTheScript) {
    const int task = 7;
    auto info = std::make_unique<TaskInfo>();
    info->local_path = kestro_test::make_temp_dir("synced");
    info->task_id = task;
    info->remote_root_id = 42;
    ASSERT_TRUE(TaskManager::instance()->addTask(std::move(info)));
    // Starts as already synced with priority "local", the opposite of what the repair must leave:
    // not synced and "none".
    databasemanager::instance()->addTaskSync(task, "local", true);
    app_test::write_program(folder + "/reboot.sh", "echo \"restart $*\" >> \"$(dirname \"$0\")/calls\"\n");

    repair_configuration();
    // The script runs as a separate process, so its line may appear only after the call has
    // returned.
    ASSERT_TRUE(app_test::wait_until([&] { return !calls().isEmpty(); }, 30s));
    EXPECT_EQ(calls(), QStringList{QString::fromStdString("restart " + folder + "/reboot.sh")});
    // Set to true so that a lookup which writes nothing fails the test.
    bool already_synced = true;
    std::string priority;
    databasemanager::instance()->getTaskSync(task, priority, already_synced);
    EXPECT_FALSE(already_synced);
    EXPECT_EQ(priority, "none");
    // The task manager outlives the fixture, and the repair test without a task requires an empty
    // list.
    TaskManager::instance()->removeTask(task);
}

// The restart is asked from a worker while the test's thread runs the event loop; the loop must
// end with 0 and the script must have been started.
TEST_F(HelperSetupTest, ARestartAskedOnAnotherThreadEndsTheEventLoop) {
    app_test::write_program(folder + "/reboot.sh", "echo \"restart $*\" >> \"$(dirname \"$0\")/calls\"\n");
    QTimer guard;  // only so that a lost quit fails instead of hanging
    guard.setSingleShot(true);
    // Exit code 2 keeps the two-minute guard apart from a proper quit, which ends with 0.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(120000);
    std::thread worker([] { restart_application(); });
    const int code = QCoreApplication::exec();
    // Joined before the ASSERT below, which may leave the function early; destroying a thread that
    // is still joinable would end the whole process.
    worker.join();
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(app_test::wait_until([&] { return !calls().isEmpty(); }, 30s));
    EXPECT_EQ(calls(), QStringList{QString::fromStdString("restart " + folder + "/reboot.sh")});
}

// A lock an administrator set survives the reset with the platform whose administrators may lift
// it; no account, token or task does, and the next start opens the setup.
TEST_F(HelperSetupTest, ResetKeepsASetConfigurationLockAndNothingElse) {
    configurationmanager* holder = configurationmanager::instance();
    holder->set_config_locked(true);
    // Saved before the reset, so that the lock is on disk as well as in memory.
    ASSERT_TRUE(holder->save());
    // Gives the reset a task to remove; without it the empty task list further down would prove
    // nothing.
    ASSERT_GT(holder->add_task(kestro_test::make_temp_dir("task"), 5, TwoWays, NoOverride), 0);
    app_test::write_program(folder + "/reboot.sh", "echo \"restart $*\" >> \"$(dirname \"$0\")/calls\"\n");
    reset_configuration();
    ASSERT_TRUE(app_test::wait_until([&] { return !calls().isEmpty(); }, 30s));

    serverconfig in_memory;
    // Read through the pointer taken before the reset, so the reset has to keep this instance
    // alive and update it in place.
    holder->get_config(&in_memory);
    EXPECT_TRUE(in_memory.isConfigLocked);
    EXPECT_TRUE(in_memory.access_token.empty());

    // What the next start reads.
    configurationmanager::destroy_instance();
    databasemanager::destroy_instance();
    // Both instances were dropped, so this one can only know what the reset left on disk.
    configurationmanager* next = configurationmanager::instance();
    serverconfig stored;
    next->get_config(&stored);
    EXPECT_TRUE(stored.isConfigLocked);
    // Host and SSL setting are those of SetUp and stay with the lock; the account fields checked
    // below must all be empty.
    EXPECT_EQ(stored.apiHost, "platform.example");
    EXPECT_TRUE(stored.useSsl);
    EXPECT_TRUE(stored.username.empty());
    EXPECT_TRUE(stored.accountid.empty());
    EXPECT_TRUE(stored.access_token.empty());
    EXPECT_TRUE(stored.tasks.empty());
    char program[] = "kestrova-derav";
    char* arguments[] = {program, nullptr};
    // One argument and no tasks lead to the setup. The decision also changes the stored state, so
    // the lock is checked again after it.
    EXPECT_TRUE(decide_first_run(next->is_default_config(), 1, arguments));
    // The start that opens the setup keeps the lock for it, in memory and on disk.
    serverconfig after_start;
    next->get_config(&after_start);
    EXPECT_TRUE(after_start.isConfigLocked);
    EXPECT_EQ(after_start.apiHost, "platform.example");
    configurationmanager::destroy_instance();
    databasemanager::destroy_instance();
    serverconfig reread;
    // A third fresh instance shows that the decision itself did not drop the lock from disk.
    configurationmanager::instance()->get_config(&reread);
    EXPECT_TRUE(reread.isConfigLocked);
}

// Last of the file: the configuration folder is gone afterwards.
TEST_F(HelperSetupTest, ResetRemovesTheConfigurationAndRestarts) {
    // Taken before the reset, so the later check concerns the folder that was in use.
    const QString config = QString::fromStdString(get_config_folder());
    // A file the configuration does not know: the reset must remove the whole folder, not only its
    // own files.
    kestro_test::write_file(get_config_folder() + "extra.txt", "x");
    app_test::write_program(folder + "/reboot.sh", "echo \"restart $*\" >> \"$(dirname \"$0\")/calls\"\n");
    reset_configuration();
    // Checked before waiting for the script, as the folder must be gone by the time the reset
    // returns.
    EXPECT_FALSE(QDir(config).exists());
    ASSERT_TRUE(app_test::wait_until([&] { return !calls().isEmpty(); }, 30s));
    EXPECT_EQ(calls(), QStringList{QString::fromStdString("restart " + folder + "/reboot.sh")});
}

}  // namespace
