#pragma once

// The local change pipeline end to end against the emulator: a watched task folder, the event
// manager's local queue, the local event process thread, and the event manager's transfer pool
// that uploads the processed files.

#include "api/apimanager.h"
#include "api/model/remote_event_types.h"
#include "core/thread_handoff.h"
#include "database/configurationmanager.h"
#include "database/taskmanager.h"
#include "engine/engine_seams.h"
#include "engine/filetransferthread.h"
#include "engine/folder_watcher.h"
#include "engine/local_event_process_thread.h"
#include "engine/remote_event_process_thread.h"
#include "engine/watcher_registry.h"
#include "engine_platform_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <map>

namespace enginetest {

// The platform's content below the folder: path -> MD5 ("" for a folder).
inline void flatten_platform_folder(const QJsonObject& folder, const std::string& prefix,
                                    std::map<std::string, std::string>& out) {
    const QJsonObject content = folder["content"].toObject();
    for (const auto& item : content["folders"].toArray()) {
        const QJsonObject sub = item.toObject();
        const std::string path = prefix + sub["name"].toString().toStdString();
        out[path] = "";
        flatten_platform_folder(sub, path + "/", out);
    }
    for (const auto& item : content["files"].toArray()) {
        const QJsonObject file = item.toObject();
        out[prefix + file["name"].toString().toStdString()] = file["hash"].toString().toStdString();
    }
}

inline std::map<std::string, std::string> platform_content(const kestro_test::Emulator& emulator, std::int64_t top) {
    std::map<std::string, std::string> out;
    flatten_platform_folder(api_test::emulator_tree(emulator, top), "", out);
    return out;
}

// A platform event of task 1 about the target in the parent, as the event stream brings it.
inline SharedRemoteEvent platform_event(int type, std::int64_t target, std::int64_t parent, std::int64_t event_id = 0) {
    SharedRemoteEvent event(new RemoteEventEntity);
    event->setType(type);
    event->taskId = 1;
    event->eventId = event_id;
    event->targetId = target;
    event->parentId = parent;
    return event;
}

// Brings the platform's file into the local folder as a transfer thread does.
inline bool download(const FileInfo& file, const std::string& folder) {
    QSharedPointer<RemoteEventEntity> event(new RemoteEventEntity);
    event->setType(remote_event_type::file_created);
    event->targetId = file.id;
    event->parentId = file.parent_id;
    event->taskId = 1;
    event->setName(file.name);
    event->setLocalPath(folder + "/" + file.name);
    event->setParentLocalPath(folder);
    FileTransferThread thread;
    if (!thread.set_remote_event(event)) return false;
    thread.start();
    thread_handoff::wait_for(thread);
    return thread.outcome();
}

// The task known to the task manager for the length of a test, as the running engine has it.
struct registered_task {
    registered_task(const std::string& root, std::int64_t remote_root) {
        auto task = std::make_unique<TaskInfo>();
        task->task_id = 1;
        task->local_path = root;
        task->remote_root_id = remote_root;
        TaskManager::instance()->addTask(std::move(task));
    }
    ~registered_task() { TaskManager::instance()->removeTask(1); }
    registered_task(const registered_task&) = delete;
    registered_task& operator=(const registered_task&) = delete;
};

// A watcher report of task 1, as the folder watcher hands it on.
inline LocalEventEntity local_report(int type, const std::string& path, bool is_file, const std::string& second = {}) {
    LocalEventEntity event;
    event.setTaskId(1);
    event.setType(type);
    event.setPath(path);
    event.setSecondPath(second);
    event.isFile = is_file;
    return event;
}

class LocalPipelineTest : public PlatformEngineTest {
protected:
    void SetUp() override {
        PlatformEngineTest::SetUp();
        if (HasFatalFailure()) return;
        configurationmanager::instance()->set_login_settings("127.0.0.1", emulator->port(), GetParam(), "", "alice",
                                                             client.get_token(), "", true, "", proxyconfig(),
                                                             false, true);
        ASSERT_EQ(apimanager::instance()->connect_from_config(configurationmanager::instance(), false), connect_ok);
        states = install_state_recorder();
        install_engine_seams();
        EventManager::setRetryPauses(std::chrono::milliseconds(20), std::chrono::milliseconds(200));
    }
    void TearDown() override {
        EventManager::setRetryPauses(std::chrono::milliseconds(250), std::chrono::milliseconds(30'000));
        watcher_registry::destroy_instance();
        apimanager::destroy_instance();
        PlatformEngineTest::TearDown();
    }

    void start_watching() {
        // The event manager exists (in this thread, whose event loop drain() runs) before any
        // watcher thread reaches it.
        EventManager::instance()->createTransferPool(2);
        ASSERT_TRUE(watcher_registry::instance()->start_watcher(1, task_root));
    }

    std::string local(const std::string& relative) const { return task_root + "/" + relative; }

    // Feeds the local queue to the process thread one event at a time, as the event manager
    // does, queues failed events again and hands the processed files to the transfer pool, until
    // the watcher has nothing pending, no upload waits or runs, and the queue has stayed empty
    // for a second (the watcher reads a change within milliseconds; what it holds is pending).
    void drain() {
        LocalEventProcessThread thread;
        EventManager* manager = EventManager::instance();
        auto quiet_since = std::chrono::steady_clock::now();
        for (int round = 0; round < 4000; ++round) {
            QCoreApplication::processEvents();
            const SharedLocalEvent next = manager->takeNextLocalEvent();
            if (!next) {
                FolderWatcher* watcher = watcher_registry::instance()->watcher(1);
                if ((watcher && watcher->pendingCount() != 0) || manager->runningUploadCount() != 0 ||
                    !manager->uploadQueueCopy().isEmpty())
                    quiet_since = std::chrono::steady_clock::now();
                if (std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(1000)) return;
                QThread::msleep(50);
                continue;
            }
            quiet_since = std::chrono::steady_clock::now();
            thread.clearLists();
            thread.appendEvent(next);
            thread.start();
            thread_handoff::wait_for(thread);
            for (const SharedLocalEvent& failed : thread.failedEvents()) {
                ++failures;
                EventManager::instance()->addLocalEvents({failed});
            }
            for (const SharedLocalEvent& file : thread.processedFiles()) {
                uploads.push_back(file->path.substr(task_root.size() + 1));
                manager->queueUpload(file);
            }
        }
        ADD_FAILURE() << "the local queue never became quiet";
    }

    // The names of the requests that reached the platform with that method and target prefix.
    std::size_t count(const std::string& method, const std::string& prefix) {
        return requests_to(method, prefix).size();
    }

    std::shared_ptr<state_recorder> states;
    std::vector<std::string> uploads;  // the files handed to the transfer pool
    int failures = 0;
    // The event manager's remote batches, each collected by its finished slot (which feeds the
    // next) as the running pipeline does, until the condition holds; false after the limit.
    bool run_remote_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
        EventManager* manager = EventManager::instance();
        RemoteEventProcessThread* thread = manager->remoteProcessThread();
        if (!remote_fed) manager->feedRemoteProcessThread();
        remote_fed = true;
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < give_up) {
            thread->start();
            thread_handoff::wait_for(*thread);
            ++remote_batches;
            manager->remoteEventProcessThreadFinished();
            QCoreApplication::processEvents();
            if (condition()) return true;
            QThread::msleep(20);
        }
        return false;
    }
    bool remote_fed = false;
    int remote_batches = 0;
};

}  // namespace enginetest
