// The platform's commands to the clients of an account: acted upon only when addressed to this
// account; restarts start their script and record themselves done first; what the clean-ups,
// the re-initialisations, the report request, the cache check and the partial synchronisations
// delete, keep and queue.

#include "remote_pipeline_support.h"

#include "core/program_info.h"
#include "engine/eventworker.h"
#include "engine/report_export.h"
#include "filesystem/application_folders.h"
#include "filesystem/ntfs_rights.h"
#include "platform/fs_ops.h"
#include "platform/launcher.h"
#include "support/log_capture.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace enginetest;

namespace {

// Notes, at each program start, whether any of the three database files was still there.
class database_watching_launcher : public plat::recording_launcher {
public:
    bool shell_execute(const std::string& verb, const std::string& file, const std::string& parameters, bool wait,
                       int* exit_code) override {
        bool any = false;
        for (const std::string& path : {get_config_db_path(), get_folderscache_db_path(), get_statescache_db_path()})
            any = any || QFileInfo::exists(QString::fromStdString(path));
        databases_at_start.push_back(any);
        return recording_launcher::shell_execute(verb, file, parameters, wait, exit_code);
    }
    std::vector<bool> databases_at_start;
};

class RemoteCommands : public RemotePipelineTest {
protected:
    void SetUp() override {
        RemotePipelineTest::SetUp();
        plat::set_launcher(&launcher);
        EventManager::setRestartSettlePause(std::chrono::milliseconds(0));
    }
    void TearDown() override {
        plat::set_launcher(nullptr);
        EventManager::setRestartSettlePause(std::chrono::milliseconds(5000));
        RemotePipelineTest::TearDown();
    }
    SharedRemoteEvent command(int type, const std::string& author, std::int64_t target, std::int64_t id = 500) {
        RemoteEventEntity e;
        e.setType(type);
        e.eventId = id;
        e.author = author;
        e.targetId = target;
        return SharedRemoteEvent(new RemoteEventEntity(e));
    }
    std::vector<std::string> scripts() {
        std::vector<std::string> names;
        for (const auto& launch : launcher.launches()) names.push_back(launch.target);
        return names;
    }

    // The files under the folder, relative to it, sorted ("name/" for a folder).
    static std::vector<std::string> tree_of(const std::string& folder) {
        std::vector<std::string> names;
        QDirIterator it(QString::fromStdString(folder), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        const QDir base(QString::fromStdString(folder));
        while (it.hasNext()) {
            const QString path = it.next();
            names.push_back(base.relativeFilePath(path).toStdString() + (it.fileInfo().isDir() ? "/" : ""));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static void make_file(const std::string& path) {
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        write_file(path, "content of " + path);
    }
    static bool write_denied(const std::string& path) {
        bool w = true, m = true, d = true;
        kestro::ntfs::get_rights(path, w, m, d);
        return !w;
    }
    // The queued remote events as "type:target".
    static std::vector<std::string> queued_remote() {
        std::vector<std::string> out;
        for (const SharedRemoteEvent& e : EventManager::instance()->remoteEventQueueCopy())
            out.push_back(std::to_string(e->type) + ":" + std::to_string(e->targetId));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The queued local events as "type:path relative to the task".
    std::vector<std::string> queued_local() {
        std::vector<std::string> out;
        for (const SharedLocalEvent& e : EventManager::instance()->localEventQueueCopy())
            out.push_back(std::to_string(e->type) + ":" + e->path.substr(task_root.size() + 1));
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string id(std::int64_t value) { return std::to_string(value); }

    database_watching_launcher launcher;
};

class report_recorder : public report_export {
public:
    bool export_report(int mode, const std::string& reason, const std::string& text) override {
        calls.push_back(std::to_string(mode) + "|" + reason + "|" + text);
        return true;
    }
    std::vector<std::string> calls;
};

}  // namespace

TEST_P(RemoteCommands, a_restart_records_itself_done_for_each_synced_task_then_runs_its_script) {
    install(new_local_tree(), new_remote_tree());
    EventWorker worker(1);
    EXPECT_TRUE(worker.restartRequested(command(31, "someone-else", 1)));
    EXPECT_TRUE(scripts().empty());

    EXPECT_TRUE(worker.restartRequested(command(31, "", std::stoll(account_id))));
    EXPECT_EQ(scripts(), std::vector<std::string>{application_dir() + "/reboot.sh"});
    const QList<RemoteEventEntity> rows = databasemanager::instance()->getEventNumbersOfTask(1);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().eventId, 500);
    EXPECT_TRUE(rows.first().done);

    EventManager::instance()->setServiceMode(true);
    EXPECT_TRUE(worker.restartRequested(command(31, account_id, 0, 501)));
    EXPECT_EQ(scripts().back(), application_dir() + "/reboot_service.sh");
}

TEST_P(RemoteCommands, a_light_reinit_for_no_task_of_ours_lifts_its_pause) {
    install(new_local_tree(), new_remote_tree());
    kestro_test::log_capture log(loglevel::debug);
    EventWorker worker(1);
    const SharedRemoteEvent reinit = command(25, account_id, 987654);
    reinit->option = 3;
    EXPECT_TRUE(worker.reinitRequested(reinit));
    EXPECT_TRUE(scripts().empty());
    EXPECT_NE(apimanager::instance()->get_connection_state(), kestro::connectionstate::connected_paused);
    EXPECT_EQ(api_test::count_lines(log.text(), "DEBUG", "[DBG] Aucune tache de synchronisation sur foid=987654"), 1);
    // The author alone addresses a light re-initialisation.
    EXPECT_TRUE(worker.reinitRequested(command(25, "someone-else", std::stoll(account_id))));
    EXPECT_EQ(api_test::count_lines(log.text(), "DEBUG", "[DBG] Direction de la reinitialisation : "), 0);
}

TEST_P(RemoteCommands, a_forced_upload_goes_ahead_of_waiting_local_events) {
    FolderInfo* tree = new_local_tree();
    add(tree, file_node(4321, "again.txt"));
    install(tree, new_remote_tree());
    EventManager* manager = EventManager::instance();
    LocalEventEntity waiting;
    waiting.setTaskId(1);
    waiting.setPath(local("waiting.txt"));
    manager->addLocalEvent(waiting);

    EventWorker worker(1);
    EXPECT_TRUE(worker.fileUploadRequested(command(22, account_id, 4321)));
    const QList<SharedLocalEvent> queue = manager->localEventQueueCopy();
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(queue.first()->path, local("again.txt"));
    EXPECT_EQ(queue.first()->type, LocalElementForcedCreation);

    // A file no task holds: nothing queued.
    EXPECT_TRUE(worker.fileUploadRequested(command(22, account_id, 999)));
    EXPECT_EQ(manager->localEventQueueCopy().size(), 2);
}

// Clean rights (23), temporary files (33), user content (20): only what the command names goes,
// only when it is addressed to this account; the rest stays.
TEST_P(RemoteCommands, the_clean_up_commands_remove_what_they_name_and_keep_the_rest) {
    const std::string other = kestro_test::make_temp_dir("beside") + "/outside.txt";
    const std::string downloads = get_downloads_folder(), uploads = get_uploads_folder();
    const std::int64_t folder_a = 901, folder_b = 902;
    struct cleanup_case {
        const char* name;
        int type;
        std::string author;
        std::int64_t target;  // the account's id when -1
        std::vector<std::string> task_files;      // what is left in the task's folder
        std::vector<std::string> download_files;  // left in the temporary download folder
        std::vector<std::string> upload_files;    // left in the temporary upload folder
        bool a_denied, b_denied;                  // write still refused in "a" and "b"
        bool task_kept;
        std::vector<std::string> lines;  // logged
        std::string not_logged = "";
    };
    const std::vector<std::string> all_task = {"a/", "a/in.txt", "b/", "b/in.txt", "doc.txt"};
    const std::vector<std::string> all_downloads = {"busy.part", "keep/", "keep/sub.bin", "one.part"};
    const std::vector<std::string> after_downloads = {"busy.part", "keep/", "keep/sub.bin"};
    const std::string rights = "Demande de nettoyage des droits recue (clean)";
    const std::string temporary = "Demande suppression de fichiers temporaires de transferts";
    const std::string purge = "L'utilisateur a ete supprime. Et tessaly_nuke est active. Suppression des taches de "
                              "synchronisation en cours...";
    const std::vector<cleanup_case> cases = {
        {"rights, another account", 23, "someone-else", 0, all_task, all_downloads, {"up.cache"}, true, true, true,
         {rights, "[KVEvt] L'evenement de nettoyage des droits ne nous concerne pas."}},
        {"rights of one folder", 23, "self", folder_a, all_task, all_downloads, {"up.cache"}, false, true, true,
         {rights}, "ne nous concerne pas"},
        {"rights of every task", 23, "self", 0, all_task, all_downloads, {"up.cache"}, false, false, true, {rights},
         "ne nous concerne pas"},
        {"temporary files, another account", 33, "someone-else", 77, all_task, all_downloads, {"up.cache"}, true,
         true, true, {temporary, "[KVEvt] L'evenement de suppression de fichiers temporaires ne nous concerne pas."}},
        {"temporary files, by target", 33, "someone-else", -1, all_task, after_downloads, {}, true, true, true,
         {temporary,
          "[KVEvt] L'evenement de suppression de fichiers temporaires n'a pas pu supprimer le fichier "
          "Downloads/busy.part"},
         "n'a pas pu supprimer le fichier Downloads/one.part"},
        {"user content, another account", 20, "someone-else", 0, all_task, all_downloads, {"up.cache"}, true, true,
         true, {"[KVEvt] L'evenement de suppression du contenu local ne nous concerne pas."}, purge},
        {"user content", 20, "self", 0, {}, all_downloads, {"up.cache"}, true, true, false,
         {purge, "Suppression des taches de synchronisation terminee.", "Tache de synchronisation purgee en cache."}},
    };
    for (const cleanup_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The task, its folder with two read-only folders, its records, the temporary files.
        folder_tree_registry::destroy_instance();
        FolderInfo* tree = new_local_tree();
        add(tree, folder_node(folder_a, "a", 7));
        add(tree, folder_node(folder_b, "b", 7));
        install(tree, new_remote_tree());
        if (!TaskManager::instance()->getTask(1)) {
            auto task = std::make_unique<TaskInfo>();
            task->task_id = 1;
            task->local_path = task_root;
            task->remote_root_id = top;
            TaskManager::instance()->addTask(std::move(task));
        }
        for (const char* name : {"doc.txt", "a/in.txt", "b/in.txt"}) make_file(local(name));
        kestro::ntfs::set_rights(local("a"), false, false, false);
        kestro::ntfs::set_rights(local("b"), false, false, false);
        for (const std::string& name : all_downloads)
            if (name.back() != '/') make_file(downloads + name);
        make_file(uploads + "up.cache");
        make_file(other);
        plat::inject_failure(downloads + "busy.part", plat::op_remove | plat::op_trash, 32);
        databasemanager* db = databasemanager::instance();
        RemoteEventEntity number;
        number.eventId = 40;
        number.taskId = 1;
        db->addEventNumber(number, true);
        db->addTaskSync(1, "none", true);

        kestro_test::log_capture log(loglevel::debug);
        EventWorker worker(1);
        const SharedRemoteEvent event =
            command(c.type, c.author == "self" ? account_id : c.author, c.target < 0 ? std::stoll(account_id) : c.target);
        const bool result = c.type == 23 ? worker.rightsCleanRequested(event)
                            : c.type == 33 ? worker.tempFilesCleanRequested(event)
                                           : worker.userContentDeleted(event);
        EXPECT_TRUE(result);
        plat::clear_injected_failures();

        EXPECT_EQ(tree_of(task_root), c.task_files);
        EXPECT_EQ(exists(task_root), c.task_kept);
        EXPECT_EQ(tree_of(downloads), c.download_files);
        EXPECT_EQ(tree_of(uploads), c.upload_files);
        EXPECT_TRUE(exists(other));
        if (c.task_kept) {
            EXPECT_EQ(write_denied(local("a")), c.a_denied);
            EXPECT_EQ(write_denied(local("b")), c.b_denied);
        }
        EXPECT_EQ(TaskManager::instance()->getTask(1) != nullptr, c.task_kept);
        EXPECT_EQ(db->getEventNumbersOfTask(1).isEmpty(), !c.task_kept);
        std::string priority;
        bool synced = false;
        EXPECT_EQ(db->getTaskSync(1, priority, synced) == 1, c.task_kept);
        for (const std::string& line : c.lines)
            EXPECT_NE(log.text().find(line), std::string::npos) << line << "\n" << log.text();
        if (!c.not_logged.empty()) {
            EXPECT_EQ(log.text().find(c.not_logged), std::string::npos) << log.text();
        }

        // Back to the start for the next case.
        for (const std::string& path : {local("a"), local("b")})
            if (exists(path)) kestro::ntfs::set_rights(path, true, true, true);
        QDir(QString::fromStdString(task_root)).removeRecursively();
        QDir().mkpath(QString::fromStdString(task_root));
        QDir(QString::fromStdString(downloads)).removeRecursively();
        QDir().mkpath(QString::fromStdString(downloads));
        QDir(QString::fromStdString(uploads)).removeRecursively();
        QDir().mkpath(QString::fromStdString(uploads));
        db->deleteEventNumbers(1);
        db->deleteTaskSync(1);
    }
}

// Re-initialisations: the light one of the task whose root is named (25) marks that task for a
// first synchronisation and restarts, keeping the caches and the folder; with no target it
// empties the caches too. The full one (26) removes the three databases and restarts.
TEST_P(RemoteCommands, the_reinitialisations_drop_only_the_records_they_name) {
    struct reinit_case {
        const char* name;
        int type;
        std::string author;
        std::int64_t target;  // the task's root when -2, the account's id when -1
        int option;
        std::string script;           // started, or empty
        std::string priority;         // task 1's tasksync row afterwards
        bool synced;                  // its "alreadysync"
        bool caches_kept, numbers_kept, databases_kept;
        bool service = false;  // the client runs as a background service
        std::string level = "", line = "";  // logged that many times
        int times = 0;
    };
    const std::string direction = "[DBG] Direction de la reinitialisation : ";
    const std::string full = "Demande de reinitialisation complete recue";
    const std::vector<reinit_case> cases = {
        {"light, another author", 25, "someone-else", -2, 4, "", "none", true, true, true, true, false, "DEBUG",
         direction + "local", 0},
        {"light, this task", 25, "self", -2, 4, "reboot.sh", "local", false, true, true, true, false, "DEBUG",
         direction + "local", 1},
        {"light, this task, as a service", 25, "self", -2, 4, "reboot_service.sh", "local", false, true, true, true,
         true},
        {"light, every task", 25, "self", 0, 3, "reboot.sh", "remote", false, false, false, true, false, "DEBUG",
         direction + "remote", 1},
        {"full, another account", 26, "someone-else", 77, 0, "", "none", true, true, true, true, false, "INFO", full,
         1},
        {"full, by target", 26, "someone-else", -1, 0, "fullreload.sh", "", false, false, false, false, false, "INFO",
         full, 1},
        {"full, as a service", 26, "self", 0, 0, "fullreload_service.sh", "", false, false, false, false, true},
    };
    for (const reinit_case& c : cases) {
        SCOPED_TRACE(c.name);
        EventManager::instance()->setServiceMode(c.service);
        databasemanager::destroy_instance();
        folder_tree_registry::destroy_instance();
        databasemanager* db = databasemanager::instance();
        install(new_local_tree(), new_remote_tree());
        write_file(local("mine.txt"), "mine");
        db->deleteEventNumbers(1);
        db->deleteTaskSync(1);
        db->deleteTaskSync(7);
        // An older event, and the command itself as the listener stored it.
        for (const std::int64_t event_id : {40, 600}) {
            RemoteEventEntity number;
            number.eventId = event_id;
            number.taskId = 1;
            db->addEventNumber(number, true);
        }
        db->addTaskSync(1, "none", true);
        db->addTaskSync(7, "none", true);  // a task that is gone
        // A change handled a moment before, its done mark still waiting to be written.
        db->saveEventNumber(40, true, 1, 0, QDateTime::currentDateTime(), false);
        apimanager::instance()->set_paused(false);
        const std::size_t launched = launcher.launches().size();

        kestro_test::log_capture log(loglevel::debug);
        EventWorker worker(1);
        const std::int64_t target = c.target == -2 ? top : c.target == -1 ? std::stoll(account_id) : c.target;
        const SharedRemoteEvent event = command(c.type, c.author == "self" ? account_id : c.author, target, 600);
        event->option = c.option;
        event->taskId = 1;  // as the platform's commands are read
        EXPECT_TRUE(c.type == 25 ? worker.reinitRequested(event) : worker.fullReinitRequested(event));

        EXPECT_EQ(launcher.launches().size(), launched + (c.script.empty() ? 0 : 1));
        if (!c.script.empty() && launcher.launches().size() > launched) {
            EXPECT_EQ(launcher.launches().back().target, application_dir() + "/" + c.script);
            // The script that reloads everything finds no database left behind.
            EXPECT_EQ(launcher.databases_at_start.back(), c.databases_kept);
        }
        if (!c.line.empty()) {
            const std::vector<std::string> lines = api_test::messages(log.text(), c.level);
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) { return line.find(c.line) != std::string::npos; }),
                      c.times)
                << log.text();
        }
        EXPECT_EQ(content_of(local("mine.txt")), "mine");
        for (const std::string& path : {get_config_db_path(), get_folderscache_db_path(), get_statescache_db_path()})
            EXPECT_EQ(exists(path), c.databases_kept) << path;
        if (!c.databases_kept) {
            // Nor does the program, ending before the script starts, leave one behind.
            databasemanager::destroy_instance();
            EXPECT_FALSE(exists(get_config_db_path()));
            continue;
        }
        EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFolders WHERE task_id = 1") != "0", c.caches_kept);
        std::string priority;
        bool synced = true;
        EXPECT_EQ(db->getTaskSync(1, priority, synced), 1);
        EXPECT_EQ(priority, c.priority);
        EXPECT_EQ(synced, c.synced);
        const QList<RemoteEventEntity> numbers = db->getEventNumbersOfTask(1);
        bool has_40 = false, has_600_done = false;
        for (const RemoteEventEntity& row : numbers) {
            has_40 = has_40 || row.eventId == 40;
            has_600_done = has_600_done || (row.eventId == 600 && row.done);
        }
        EXPECT_EQ(has_40, c.numbers_kept);
        // The command marks itself done for the task it reset, so that it is not applied again.
        EXPECT_EQ(has_600_done, c.type == 25 && !c.script.empty() && c.target != 0);
        // The leftover record of a task that is gone is dropped by a light re-initialisation.
        std::string gone_priority;
        EXPECT_EQ(db->getTaskSync(7, gone_priority, synced) == 1, c.type != 25 || c.author != "self");
    }
    EventManager::instance()->setServiceMode(false);
    databasemanager::destroy_instance();
}

// The report request (15) is sent silently, only with the user's consent and when addressed to
// this account; the cache check (36) repairs one file row at a time and queues the folders of
// the account's roots that the local cache lacks or holds elsewhere.
TEST_P(RemoteCommands, a_report_request_is_sent_only_with_consent_and_when_addressed) {
    auto reports = std::make_shared<report_recorder>();
    seam<report_export>::install(reports);
    struct report_case {
        const char* name;
        std::string author;
        std::int64_t target;
        bool consent;
        std::vector<std::string> calls;
        std::string line;
    };
    const std::vector<report_case> cases = {
        {"another account", "someone-else", 12, true, {}, "[KVEvt] L'evenement de generation de log ne nous concerne pas."},
        {"no consent", "self", 0, false, {}, "[KVEvt] L'utilisateur a refuse l'envoi du rapport d'erreur"},
        {"by target", "someone-else", -1, true, {"0|requested|"}, ""},
    };
    for (const report_case& c : cases) {
        SCOPED_TRACE(c.name);
        reports->calls.clear();
        configurationmanager::instance()->set_accept_reports(c.consent);
        kestro_test::log_capture log(loglevel::debug);
        EventWorker worker(1);
        EXPECT_TRUE(worker.reportRequested(
            command(15, c.author == "self" ? account_id : c.author, c.target < 0 ? std::stoll(account_id) : c.target)));
        EXPECT_EQ(reports->calls, c.calls);
        if (!c.line.empty()) {
            EXPECT_EQ(api_test::count_lines(log.text(), "DEBUG", c.line), 1) << log.text();
        }
    }
}

TEST_P(RemoteCommands, the_cache_check_repairs_file_rows_and_queues_missing_top_folders) {
    // A file edited twice on the platform: three versions, one id.
    const auto file = upload_from_elsewhere("edited.txt", "one", top);
    ASSERT_TRUE(file);
    for (const char* content : {"two", "three"})
        ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + id(file->id) + "/upload", content).status, 200);
    std::string guid;
    unsigned status = 0;
    ASSERT_TRUE(client.get_file_guid(file->id, guid, status));
    const std::int64_t fresh = make_folder(top, "fresh");
    const std::int64_t moved = make_folder(top, "moved");
    FolderInfo* tree = new_local_tree();
    FolderInfo* elsewhere = folder_node(5555, "elsewhere", 7);
    add(tree, elsewhere);
    add(elsewhere, folder_node(moved, "moved", 7));  // the platform has it right below "top"
    FolderInfo* remote = new_remote_tree();
    add(remote, file_node(file->id, "edited.txt"));
    add(remote, file_node(987654321, "gone.txt"));
    install(tree, remote);
    {
        dbtest::connection db(databasemanager::instance()->folderscache_path());
        dbtest::run(db, "UPDATE RemoteFiles SET guid = ''");
    }

    kestro_test::log_capture log(loglevel::debug);
    EventWorker worker(1);
    const auto check = [&] {
        RemoteEventEntity e;
        e.setType(36);
        e.taskId = 1;
        return worker.cacheCheck(SharedRemoteEvent(new RemoteEventEntity(e)));
    };
    // One file row per run, each repair queueing the next check.
    EXPECT_TRUE(check());
    EXPECT_TRUE(check());
    EXPECT_EQ(cache_rows("SELECT id, guid FROM RemoteFiles WHERE task_id = 1 ORDER BY id"),
              (std::vector<std::vector<std::string>>{{id(file->id), guid}}));
    const std::string text = log.text();
    EXPECT_EQ(api_test::count_lines(text, "DEBUG", "[CMF] fichier supprimé, suppression de la BDD, fichier:987654321"), 1)
        << text;
    EXPECT_EQ(api_test::count_lines(text, "DEBUG", "[CMF] entrée BDD nettoyée , fichier:" + id(file->id) +
                                                       " doublons_supprimés:0"),
              1)
        << text;

    // Then the roots, whose top-level folders the platform lists with their sub-folders.
    const auto top_listing = emulator->as_user("alice", "GET", "/api/folder/" + id(top) + "?depth=1");
    ASSERT_EQ(top_listing.status, 200);
    answer_once("/api/roots", R"("status":200,"body":[{"type":"private","id":)" + id(root) +
                                  R"(,"name":"root","content":{"folders":[)" + top_listing.body + "]}}]");
    EXPECT_TRUE(check());
    const std::vector<std::string> queued = queued_remote();
    for (const std::string& expected : std::vector<std::string>{"36:0", "6:" + id(fresh), "7:" + id(moved)})
        EXPECT_NE(std::find(queued.begin(), queued.end(), expected), queued.end()) << expected;
    // Nothing for "top" itself, which the local cache holds where the platform has it.
    EXPECT_EQ(std::count_if(queued.begin(), queued.end(),
                            [](const std::string& e) { return e.rfind("6:", 0) == 0 || e.rfind("7:", 0) == 0; }),
              2);
}

// A check repairs the rows of its own task only, and its follow-up stays with that task: a row of
// another task that the platform lost was never deleted by the other task's check, which queued
// the next check again and again.
TEST_P(RemoteCommands, the_cache_check_repairs_only_the_rows_of_its_own_task) {
    install(new_local_tree(), new_remote_tree());
    {
        dbtest::connection db(databasemanager::instance()->folderscache_path());
        dbtest::run(db, "INSERT INTO RemoteFolders VALUES(2, 777, 'other', NULL, 0, '')");
        dbtest::run(db, "INSERT INTO RemoteFiles VALUES(2, 987654321, '', 'gone.txt', 777, 1, '', 0, '')");
    }
    EventWorker worker(1);
    const auto check = [&](int task) {
        RemoteEventEntity e;
        e.setType(36);
        e.taskId = task;
        return worker.cacheCheck(SharedRemoteEvent(new RemoteEventEntity(e)));
    };
    const auto queued_checks = [] {
        std::vector<int> tasks;
        for (const SharedRemoteEvent& e : EventManager::instance()->remoteEventQueueCopy())
            if (e->type == 36) tasks.push_back(e->taskId);
        return tasks;
    };
    kestro_test::log_capture log(loglevel::debug);
    check(1);
    EXPECT_EQ(api_test::count_lines(log.text(), "DEBUG", "[CMF] un fichier n'a pas de GUID, fichier:987654321"), 0)
        << log.text();
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM RemoteFiles WHERE task_id = 2"), "1");
    EXPECT_TRUE(queued_checks().empty());

    EXPECT_TRUE(check(2));
    EXPECT_EQ(cache_value("SELECT COUNT(*) FROM RemoteFiles WHERE task_id = 2"), "0");
    EXPECT_EQ(queued_checks(), std::vector<int>{2});
}

// One file row without a guid per check: the row of the newest version the cache holds gets
// the guid and the other cached versions go; a file the platform refuses or lost loses its row;
// any other failure keeps the row for the next attempt.
TEST_P(RemoteCommands, the_cache_check_repairs_or_drops_one_file_row_and_keeps_it_on_failure) {
    const auto file = upload_from_elsewhere("edited.txt", "one", top);
    ASSERT_TRUE(file);
    for (const char* content : {"two", "three"})
        ASSERT_EQ(emulator->as_user("alice", "PUT", "/api/file/" + id(file->id) + "/upload", content).status, 200);
    std::string guid;
    unsigned status = 0;
    ASSERT_TRUE(client.get_file_guid(file->id, guid, status));
    std::list<std::int64_t> version_list;
    ASSERT_TRUE(client.get_file_version_ids(file->id, version_list, status));
    std::vector<std::int64_t> versions(version_list.begin(), version_list.end());
    std::sort(versions.begin(), versions.end());
    ASSERT_GE(versions.size(), 3u);
    const std::string f = id(file->id), v2 = id(versions[versions.size() - 2]), v3 = id(versions.back());
    struct row_case {
        const char* name;
        std::vector<std::string> cached;  // ids of the rows without a guid
        std::string path, fault;          // a request answered once with that fault
        bool result;
        std::vector<std::vector<std::string>> rows;  // id and guid afterwards
        std::string level, line;
        bool next_check;  // another check queued
    };
    const std::string failed = "[CMF] la requête de GUID a échoué, fichier:" + f + " code:500";
    const std::vector<row_case> cases = {
        {"only the file's own row", {f}, "", "", true, {{f, guid}}, "DEBUG",
         "[CMF] entrée BDD nettoyée , fichier:" + f + " doublons_supprimés:0", true},
        {"older versions cached", {f, v2, v3}, "", "", true, {{v3, guid}}, "DEBUG",
         "[CMF] entrée BDD nettoyée , fichier:" + v3 + " doublons_supprimés:2", true},
        {"refused", {f}, "/api/file/" + f, R"("status":403)", true, {}, "DEBUG",
         "[CMF] fichier non autorisé, suppression de la BDD, fichier:" + f, true},
        {"gone", {f}, "/api/file/" + f, R"("status":404)", true, {}, "DEBUG",
         "[CMF] fichier supprimé, suppression de la BDD, fichier:" + f, true},
        {"guid request failed", {f}, "/api/file/" + f, R"("status":500)", false, {{f, ""}}, "WARN", failed, false},
        {"version request failed", {f}, "/api/file/" + f + "/versions", R"("status":500)", false, {{f, ""}}, "WARN",
         "[CMF] la requête de versions a échoué, fichier:" + f + " code:500", false},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        EventManager::destroy_instance();
        folder_tree_registry::destroy_instance();
        {
            dbtest::connection db(databasemanager::instance()->folderscache_path());
            dbtest::run(db, "DELETE FROM RemoteFiles");
        }
        FolderInfo* remote = new_remote_tree();
        add(remote, file_node(file->id, "edited.txt"));
        install(new_local_tree(), remote);
        {
            dbtest::connection db(databasemanager::instance()->folderscache_path());
            for (const std::string& row : c.cached)
                if (row != f)
                    dbtest::run(db, "INSERT INTO RemoteFiles SELECT task_id, " + row +
                                        ", guid, name, parent_id, size, hash, creation, modification FROM "
                                        "RemoteFiles WHERE id = " + f);
            dbtest::run(db, "UPDATE RemoteFiles SET guid = ''");
        }
        if (!c.path.empty()) answer_once(c.path, c.fault);

        kestro_test::log_capture log(loglevel::debug);
        EventWorker worker(1);
        RemoteEventEntity check;
        check.setType(36);
        check.taskId = 1;
        const SharedRemoteEvent event(new RemoteEventEntity(check));
        EXPECT_EQ(worker.cacheCheck(event), c.result);
        EXPECT_EQ(event->done, c.result);
        EXPECT_EQ(cache_rows("SELECT id, guid FROM RemoteFiles WHERE task_id = 1 ORDER BY id"), c.rows);
        EXPECT_EQ(api_test::count_lines(log.text(), c.level, c.line), 1) << log.text();
        EXPECT_EQ(queued_remote(), c.next_check ? std::vector<std::string>{"36:0"} : std::vector<std::string>{});
        // Nothing else than the one row is looked at: the roots wait for a check without work.
        EXPECT_EQ(api_test::count_lines(log.text(), "DEBUG", "[CMF] Consultation des dossiers racines"), 0);
    }
}

// The checks of one worker go on from the row the last one found, the rows before it having
// their guids; a row written meanwhile into a place before it (rows deleted above it freed the
// places) is still found and repaired before the check says no row is left.
TEST_P(RemoteCommands, the_cache_check_finds_a_row_made_before_where_its_search_goes_on) {
    std::vector<std::int64_t> files;
    for (const char* name : {"kept.txt", "dropped.txt", "last.txt", "later.txt"}) {
        const auto file = upload_from_elsewhere(name, name, top);
        ASSERT_TRUE(file);
        files.push_back(file->id);
    }
    const std::string kept = id(files[0]), dropped = id(files[1]), last = id(files[2]), later = id(files[3]);
    FolderInfo* remote = new_remote_tree();
    for (int i = 0; i < 3; ++i) add(remote, file_node(files[i], "f" + std::to_string(i)));
    install(new_local_tree(), remote);
    {
        dbtest::connection db(databasemanager::instance()->folderscache_path());
        dbtest::run(db, "UPDATE RemoteFiles SET guid = 'known-' || id WHERE id <> " + last);
        dbtest::run(db, "UPDATE RemoteFiles SET guid = '' WHERE id = " + last);
    }
    const std::string last_place = cache_value("SELECT rowid FROM RemoteFiles WHERE id = " + last);

    kestro_test::log_capture log(loglevel::debug);
    EventWorker worker(1);
    const auto check = [&] {
        RemoteEventEntity e;
        e.setType(36);
        e.taskId = 1;
        return worker.cacheCheck(SharedRemoteEvent(new RemoteEventEntity(e)));
    };
    EXPECT_TRUE(check());
    EXPECT_EQ(api_test::count_lines(log.text(), "DEBUG", "[CMF] un fichier n'a pas de GUID, fichier:" + last), 1);
    {
        dbtest::connection db(databasemanager::instance()->folderscache_path());
        dbtest::run(db, "DELETE FROM RemoteFiles WHERE id IN (" + dropped + ", " + last + ")");
        dbtest::run(db, "INSERT INTO RemoteFiles SELECT task_id, " + later +
                            ", '', 'later.txt', parent_id, size, hash, creation, modification FROM RemoteFiles "
                            "WHERE id = " + kept);
    }
    ASSERT_LT(std::stoll(cache_value("SELECT rowid FROM RemoteFiles WHERE id = " + later)), std::stoll(last_place));
    EXPECT_TRUE(check());
    EXPECT_EQ(api_test::count_lines(log.text(), "DEBUG", "[CMF] un fichier n'a pas de GUID, fichier:" + later), 1)
        << log.text();
    std::string guid;
    unsigned status = 0;
    ASSERT_TRUE(client.get_file_guid(files[3], guid, status));
    EXPECT_EQ(cache_value("SELECT guid FROM RemoteFiles WHERE id = " + later), guid);
    EXPECT_EQ(api_test::count_lines(log.text(), "DEBUG", "[CMF] Consultation des dossiers racines"), 0);
}

// Partial synchronisations: the platform's (28) queues what the folder lacks locally, one level
// or all; the local one (29) queues what only the folder holds, dropping its stale cache rows;
// the engine's own (27) waits for the first synchronisation and follows the bits of the folder
// above.
TEST_P(RemoteCommands, the_partial_synchronisations_queue_what_one_side_lacks) {
    const std::int64_t sub = make_folder(top, "sub");
    const auto below = upload_from_elsewhere("below.txt", "below", sub);
    const auto here = upload_from_elsewhere("here.txt", "here", top);
    ASSERT_TRUE(below && here);
    struct partial_case {
        const char* name;
        int type;
        std::string author;
        int option;
        bool synced;
        std::vector<std::string> remote;  // "type:target", names for the ids
        std::vector<std::string> local;   // "type:path"
        bool stale_rows_kept;
        int root_bits = 0;    // the selective-sync bits of the folder above "top" (0: none known)
        bool raised = false;  // the engine's own found files to download
        bool here_refused = false;  // the platform lists "here.txt" as not to be downloaded
    };
    const std::vector<partial_case> cases = {
        {"platform's, another account", 28, "someone-else", 5, true, {}, {}, true},
        {"platform's, one level", 28, "self", 6, true, {"3:here", "6:sub"}, {}, true},
        {"platform's, one level, a file not to download", 28, "self", 6, true, {"6:sub"}, {}, true, 0, false, true},
        {"platform's, all levels", 28, "self", 5, true, {"3:below", "3:here", "6:sub"}, {}, true},
        {"local, all levels", 29, "self", 5, true, {},
         {"0:.config/", "0:.config/set.ini", "0:.env", "0:mine.txt", "0:only/", "0:only/x.txt"}, false},
        {"engine's, first synchronisation running", 27, "self", 5, false, {}, {}, true},
        {"engine's, parent fully synchronised", 27, "self", 5, true, {"3:below", "3:here", "6:sub", "7:top"}, {},
         true, 7, true},
        {"engine's, parent with S alone", 27, "self", 5, true, {}, {}, true, 1, false},
    };
    for (const partial_case& c : cases) {
        SCOPED_TRACE(c.name);
        EventManager::destroy_instance();
        folder_tree_registry::destroy_instance();
        // The local cache still holds "mine.txt" and "only" as if the platform had them.
        FolderInfo* tree = new_local_tree();
        add(tree, file_node(4242, "mine.txt"));
        add(tree, folder_node(4343, "only", 7));
        FolderInfo* remote = new_remote_tree();
        add(remote, file_node(4242, "mine.txt"));
        add(remote, folder_node(4343, "only", 7));
        install(tree, remote);
        TaskManager::instance()->setAlreadySynced(c.synced, 1);
        if (c.root_bits != 0) {
            dbtest::connection db(databasemanager::instance()->folderscache_path());
            dbtest::run(db, "INSERT OR REPLACE INTO RemoteFolders VALUES(1, " + id(root) + ", 'root', NULL, 0, '')");
            dbtest::run(db, "INSERT OR REPLACE INTO FolderRights VALUES(1, " + id(root) + ", " +
                                std::to_string(c.root_bits) + ")");
            dbtest::run(db, "INSERT OR REPLACE INTO FolderRights VALUES(1, " + id(top) + ", 7)");
        }
        write_file(local("mine.txt"), "mine");
        QDir().mkpath(QString::fromStdString(local("only")));
        write_file(local("only/x.txt"), "x");
        // Hidden entries are the user's files too: the watcher sends them, and so must this.
        write_file(local(".env"), "secret=1");
        QDir().mkpath(QString::fromStdString(local(".config")));
        write_file(local(".config/set.ini"), "[s]");
        if (c.here_refused) {
            const auto listing = emulator->as_user("alice", "GET", "/api/folder/" + id(top) + "?depth=1");
            ASSERT_EQ(listing.status, 200);
            QJsonObject folder = QJsonDocument::fromJson(QByteArray::fromStdString(listing.body)).object();
            QJsonObject content = folder["content"].toObject();
            QJsonArray files = content["files"].toArray();
            for (QJsonValueRef entry : files) {
                QJsonObject file = entry.toObject();
                if (file["name"] == "here.txt") file["can_download"] = false;
                entry = file;
            }
            content["files"] = files;
            folder["content"] = content;
            answer_once("/api/folder/" + id(top),
                        R"("status":200,"body":)" + QJsonDocument(folder).toJson(QJsonDocument::Compact).toStdString());
        }
        api_test::clear_requests(*emulator);

        EventWorker worker(1);
        const SharedRemoteEvent event = command(c.type, c.author == "self" ? account_id : c.author, top);
        event->option = c.option;
        event->taskId = 1;
        if (c.type == 28) {
            EXPECT_TRUE(worker.remotePartialSyncRequested(event));
        }
        if (c.type == 29) {
            EXPECT_TRUE(worker.localPartialSyncRequested(event));
        }
        if (c.type == 27) {
            EXPECT_EQ(worker.folderPartialSync(event->eventId, top, 1, true), c.raised);
        }

        std::vector<std::string> expected_remote;
        for (const std::string& entry : c.remote) {
            const std::string name = entry.substr(2);
            const std::int64_t target = name == "here"    ? here->id
                                        : name == "below" ? below->id
                                        : name == "top"   ? top
                                                          : sub;
            expected_remote.push_back(entry.substr(0, 2) + id(target));
        }
        std::sort(expected_remote.begin(), expected_remote.end());
        EXPECT_EQ(queued_remote(), expected_remote);
        std::vector<std::string> expected_local;
        for (const std::string& entry : c.local) expected_local.push_back(entry.back() == '/' ? entry.substr(0, entry.size() - 1) : entry);
        EXPECT_EQ(queued_local(), expected_local);
        EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFiles WHERE id = 4242"), c.stale_rows_kept ? "1" : "0");
        EXPECT_EQ(cache_value("SELECT COUNT(*) FROM LocalFolders WHERE id = 4343"), c.stale_rows_kept ? "1" : "0");
        // Nothing on disk is touched.
        EXPECT_EQ(content_of(local("mine.txt")), "mine");
        EXPECT_EQ(content_of(local("only/x.txt")), "x");
        if (c.type == 27 && !c.synced) {
            EXPECT_TRUE(api_test::requests(*emulator).empty());
        }
    }
    TaskManager::instance()->setAlreadySynced(true, 1);
}

INSTANTIATE_TEST_SUITE_P(Http, RemoteCommands, ::testing::Values(false), api_test::scheme_name);
