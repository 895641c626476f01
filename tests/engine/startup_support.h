#pragma once

// The engine started as the application starts it, against the emulator: a configured sync
// task, the start-up sequence, the pre-synchronisation and the steady phase pumped on the test
// thread until nothing is left to do; the engine stopped as a quit stops it, and started again
// on the same databases.

#include "api/apimanager.h"
#include "api/foldersmanip.h"
#include "api/support/call_support.h"
#include "api/support/oauth_support.h"
#include "database/sqldb.h"
#include "database/taskmanager.h"
#include "engine/applicationinitialisation.h"
#include "engine/engine_seams.h"
#include "engine/filetransferthread.h"
#include "engine/folder_watcher.h"
#include "engine/local_event_process_thread.h"
#include "engine/watcher_registry.h"
#include "engine_test_support.h"
#include "filesystem/application_folders.h"
#include "filesystem/name_filters.h"
#include "gui/foundation/platform_mapper_tree_builder.h"
#include "platform/launcher.h"
#include "platform/test_knobs.h"
#include "support/log_capture.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <optional>

namespace enginetest {

// The program makes the folder tree registry before any engine thread; made lazily during the
// start, the watcher thread and the start-up would both make it.
inline void make_shared_registry() { folder_tree_registry::instance(); }

class StartupTest : public api_test::CallTest {
protected:
    void SetUp() override {
        stop_engine();
        api_test::CallTest::SetUp();
        translations::instance()->load();
        applicationinitialisation::set_startup_retries(3, std::chrono::milliseconds(10), std::chrono::milliseconds(50));
        EventManager::setIdlePause(std::chrono::milliseconds(20));
        shorten_settle_time();
        // The platform holds an event request 0.2 s: an answer that long is its own, not a failure.
        EventManager::setPollPause(std::chrono::milliseconds(100));
        // A stop waits for the listener's pending request: a short hold keeps each stop short.
        api_test::set_settings(*emulator, R"({"event_hold_seconds":0.2})");
        top = make_folder(root, "top");
        task_root = kestro_test::make_temp_dir("sync") + "/top";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(task_root)));
        configurationmanager* holder = configurationmanager::instance();
        holder->set_login_settings("127.0.0.1", emulator->port(), false, "", "alice", client.get_token(), "", true, "",
                                   proxyconfig(), false, true);
        holder->save();
        ASSERT_EQ(apimanager::instance()->connect_from_config(holder, false), connect_ok);
        // Each test starts without tasks: the database files outlive the singletons in a process.
        serverconfig configured;
        holder->get_config(&configured);
        for (const synctask& task : configured.tasks) holder->remove_task(task.id);
        databasemanager* db = databasemanager::instance();
        for (const tasksync_entry& row : db->getTaskSyncs()) db->deleteTaskSync(row.task_id);
        db->deleteAllEventNumbers();
        db->clearCaches();
    }
    void TearDown() override {
        stop_engine();
        restore_settle_time();
        if (HasFailure()) std::cerr << "Engine log:\n" << earlier_runs_log_ << "\n";
        apimanager::destroy_instance();
    }

    int add_task(SyncMode mode) {
        task_id = configurationmanager::instance()->add_task(task_root, top, mode, NoOverride);
        EXPECT_NE(task_id, 0);
        return task_id;
    }

    // The start-up as the init thread runs it; true when the engine runs. A test may list the
    // platform through its own builder.
    bool start_engine(std::shared_ptr<remote_tree_builder> builder = nullptr) {
        install_engine_seams();
        seam<remote_tree_builder>::install(builder ? builder : std::make_shared<platform_mapper_tree_builder>());
        bool report_error = false;
        kestro_test::log_capture& log = engine_log();
        make_shared_registry();
        const bool started = applicationinitialisation::instance()->initialise(report_error);
        start_log = earlier_runs_log_ + log.text();
        return started;
    }

    // The log of the engine from its start to stop_engine(). The capture ends only there: its
    // end restarts the logger, which the engine's threads must not be writing to.
    kestro_test::log_capture& engine_log() {
        if (!engine_log_) engine_log_.emplace();
        return *engine_log_;
    }

    // What a quit leaves behind: the databases, nothing in memory.
    void stop_engine() {
        applicationinitialisation::destroy_instance();
        watcher_registry::destroy_instance();
        EventManager::destroy_instance();
        if (engine_log_) {
            earlier_runs_log_ += engine_log_->text();
            engine_log_.reset();
        }
        for (TaskInfo* task : TaskManager::instance()->getTasks())
            if (task) TaskManager::instance()->removeTask(task->task_id);
        reset_engine();
        configurationmanager::instance()->reload();
    }

    bool idle() { return EventManager::instance()->syncPhase() == 3 && no_work_left(); }

    // Nothing queued, held or running, whatever the phase.
    bool no_work_left() {
        EventManager* m = EventManager::instance();
        if (!m->remoteEventQueueCopy().isEmpty() || !m->heldRemoteEventsCopy().isEmpty() ||
            !m->localEventQueueCopy().isEmpty() || !m->heldLocalEventsCopy().isEmpty() ||
            !m->downloadQueueCopy().isEmpty() || !m->uploadQueueCopy().isEmpty())
            return false;
        // The local thread's batch has left the queue but may still be waiting to run.
        if (m->localProcessThread()->inputEventCount() != 0) return false;
        return m->runningDownloadCount() == 0 && m->runningUploadCount() == 0;
    }

    // Records the watchers hold back before handing them on.
    bool watchers_quiet() {
        for (TaskInfo* task : TaskManager::instance()->getTasks()) {
            if (!task) continue;
            FolderWatcher* watcher = watcher_registry::instance()->watcher(task->task_id);
            if (watcher && watcher->pendingCount() != 0) return false;
        }
        return true;
    }

    // Pumps until the engine has nothing left to do and no watcher holds a record, for longer
    // than the listener needs to bring a platform event in.
    bool settle(int max_ms = 120000) { return quiet_for_a_second([this] { return idle(); }, max_ms); }
    // The same for a task added while the engine runs, whose start leaves the engine in the
    // pre-synchronisation phase: only the work is waited for.
    bool settle_work(int max_ms) { return quiet_for_a_second([this] { return no_work_left(); }, max_ms); }
    template <typename Quiet>
    bool quiet_for_a_second(Quiet quiet, int max_ms) {
        auto quiet_since = std::chrono::steady_clock::now();
        return api_test::pump_while_not(
            [&] {
                if (!quiet() || !watchers_quiet()) {
                    quiet_since = std::chrono::steady_clock::now();
                    return false;
                }
                return std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(1000);
            },
            max_ms);
    }

    // "relative path" -> content digest of every file below the task's folder; folders as "dir/".
    std::map<std::string, std::string> local_state() {
        std::map<std::string, std::string> state;
        QDirIterator it(QString::fromStdString(task_root), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const std::string relative = path.toStdString().substr(task_root.size() + 1);
            // Markers and the folder's icon file are the client's own, never synchronised.
            if (is_ignored_name_local(path.toStdString())) continue;
            if (QFileInfo(path).isDir())
                state[relative + "/"] = "";
            else
                state[relative] = md5_of_file(path.toStdString());
        }
        return state;
    }
    std::map<std::string, std::string> remote_state() {
        std::map<std::string, std::string> state;
        folder_tree_result listed = client.get_folder_tree(top, -1, 0);
        EXPECT_EQ(listed.code, API_OK);
        if (listed.tree) collect(*listed.tree, "", state);
        return state;
    }
    // The digests of every version the platform keeps of the file at the top of the task, newest
    // first.
    std::vector<std::string> platform_versions(const std::string& name) {
        std::vector<std::string> hashes;
        folder_tree_result listed = client.get_folder_tree(top, 0, 0);
        if (!listed.tree) return hashes;
        for (const FileInfo* file : listed.tree->files) {
            if (file->name != name) continue;
            const std::string versions = "/api/file/" + std::to_string(file->id) + "/versions";
            const auto reply = emulator->as_user("alice", "GET", versions);
            for (const auto& version : QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).array())
                hashes.push_back(version.toObject()["hash"].toString().toStdString());
        }
        return hashes;
    }
    static void collect(const FolderInfo& folder, const std::string& prefix, std::map<std::string, std::string>& state) {
        for (const FileInfo* file : folder.files) state[prefix + file->name] = file->hash;
        for (const FolderInfo* sub : folder.folders) {
            state[prefix + sub->name + "/"] = "";
            collect(*sub, prefix + sub->name + "/", state);
        }
    }

    std::int64_t remote_file(const std::string& name, const std::string& content, std::int64_t parent) {
        const auto file = upload_from_elsewhere(name, content, parent);
        return file ? file->id : 0;
    }
    void local_file(const std::string& relative, const std::string& content) {
        const QString path = QString::fromStdString(task_root + "/" + relative);
        QDir().mkpath(QFileInfo(path).path());
        kestro_test::write_file(path.toStdString(), content);
    }
    // Writes that many new files into `folder` and waits until the engine is idle again; the runs
    // of the statement of that text that threads of that name made meanwhile on that cache file.
    std::uint64_t statement_runs_for_burst(const std::string& text, const std::string& db_file,
                                           const std::string& thread, const std::string& folder, int files) {
        sqldb::count_runs_of(text, db_file, thread);
        for (int i = 0; i < files; ++i)
            local_file(folder + "/file-" + std::to_string(i) + ".txt", folder + " content " + std::to_string(i));
        EXPECT_TRUE(settle());
        const std::uint64_t runs = sqldb::runs_counted();
        sqldb::count_runs_of("", "", "");
        return runs;
    }

    std::string start_log;
    std::int64_t top = 0;
    int task_id = 0;
    std::string task_root;

private:
    std::optional<kestro_test::log_capture> engine_log_;
    std::string earlier_runs_log_;
};

}  // namespace enginetest
