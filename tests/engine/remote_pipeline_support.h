#pragma once

// The remote change pipeline end to end against the emulator: alice's task on her folder
// "top", which bob may read and write; bob's changes reach alice's client through the event
// stream, the remote batch thread, the remote handlers and the transfer pool.

#include "api/apimanager.h"
#include "core/msgdispatch.h"
#include "database/configurationmanager.h"
#include "database/taskmanager.h"
#include "engine/engine_seams.h"
#include "engine/event_listener.h"
#include "engine/remote_event_process_thread.h"
#include "engine/sync_state_flags.h"
#include "engine_platform_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <chrono>
#include <functional>

namespace enginetest {

class RemotePipelineTest : public PlatformEngineTest {
protected:
    void SetUp() override {
        PlatformEngineTest::SetUp();
        if (HasFatalFailure()) return;
        // A waiting request of the event stream ends after a second, so the listener stops soon.
        emulator->control("PUT", "settings", R"({"event_hold_seconds":1})");
        account_id = api_test::configure_account(*emulator, client);
        configurationmanager::instance()->set_login_settings("127.0.0.1", emulator->port(), GetParam(), account_id,
                                                             "alice", client.get_token(), "", true, "", proxyconfig(),
                                                             false, true);
        ASSERT_EQ(apimanager::instance()->connect_from_config(configurationmanager::instance(), false), connect_ok);
        apimanager::instance()->set_has_tasks(true);
        states = install_state_recorder();
        install_engine_seams();
        // Each test's emulator numbers its events from the start again.
        databasemanager::instance()->deleteAllEventNumbers();
        auto task = std::make_unique<TaskInfo>();
        task->task_id = 1;
        task->local_path = task_root;
        task->remote_root_id = top;
        TaskManager::instance()->addTask(std::move(task));
        TaskManager::instance()->setTaskReady(1, true);
        TaskManager::instance()->setAlreadySynced(true, 1);
        share_with_bob(top);
        EventManager::setIdlePause(std::chrono::milliseconds(20));
        EventManager::setUnavailablePause(std::chrono::milliseconds(50));
        EventManager::setReconnectPause(std::chrono::milliseconds(100));
        EventManager::setRetryPauses(std::chrono::milliseconds(20), std::chrono::milliseconds(200));
    }
    void TearDown() override {
        EventManager::destroy_instance();
        TaskManager::instance()->removeTask(1);
        apimanager::destroy_instance();
        EventManager::setIdlePause(std::chrono::milliseconds(200));
        EventManager::setUnavailablePause(std::chrono::milliseconds(10'000));
        EventManager::setReconnectPause(std::chrono::milliseconds(60'000));
        EventManager::setPollPause(std::chrono::seconds(2));
        EventManager::setRetryPauses(std::chrono::milliseconds(250), std::chrono::milliseconds(30'000));
        PlatformEngineTest::TearDown();
    }

    void share_with_bob(std::int64_t folder) {
        const auto reply = emulator->control(
            "PUT", "rights",
            R"({"folder":)" + std::to_string(folder) +
                R"(,"login":"bob","rights":{"can_read":true,"can_write":true,"can_download":true,"can_delete":true}})");
        ASSERT_EQ(reply.status, 200) << reply.body;
    }

    // The task with both tops fully synchronised; the pipeline reads from the next event on.
    void start() {
        install(new_local_tree(), new_remote_tree());
        const int all = SyncS | SyncD | SyncF;
        enable_sync_bits(1, top, &all);
        apifunctions api = apimanager::instance()->get_api();
        EventManager* manager = EventManager::instance();
        manager->createTransferPool(2);
        manager->startRemotePipeline(static_cast<std::int64_t>(api.get_latest_event()) + 1);
    }

    // Runs the owner thread's event loop until the condition holds (a minute at most, so that a
    // broken pipeline fails instead of hanging).
    bool wait_until(const std::function<bool()>& condition) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(10);
        }
        return true;
    }

    // Until nothing is queued, handled or transferred any more.
    bool wait_idle() {
        EventManager* manager = EventManager::instance();
        return wait_until([&] {
            return manager->remoteEventQueueCopy().isEmpty() && manager->downloadQueueCopy().isEmpty() &&
                   manager->runningDownloadCount() == 0 && manager->remoteProcessThread()->receivedCount() == 0;
        });
    }

    // bob's calls of the ordinary API.
    QJsonObject bob(const std::string& method, const std::string& path, const std::string& body = {}) {
        const auto reply = emulator->as_user("bob", method, path, body);
        EXPECT_GE(reply.status, 200) << path << " " << reply.body;
        EXPECT_LT(reply.status, 300) << path << " " << reply.body;
        return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
    }
    std::int64_t bob_folder(std::int64_t parent, const std::string& name) {
        return bob("POST", "/api/folder", R"({"parent_id":)" + std::to_string(parent) + R"(,"name":")" + name + "\"}")
            ["id"]
                .toVariant()
                .toLongLong();
    }
    std::int64_t bob_file(std::int64_t parent, const std::string& name, const std::string& content) {
        const std::int64_t id =
            bob("POST", "/api/file", R"({"parent_id":)" + std::to_string(parent) + R"(,"name":")" + name + "\"}")["id"]
                .toVariant()
                .toLongLong();
        bob("PUT", "/api/file/" + std::to_string(id) + "/upload", content);
        return id;
    }

    std::string local(const std::string& relative) const { return task_root + "/" + relative; }
    static std::string content_of(const std::string& path) {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) return "<missing>";
        return file.readAll().toStdString();
    }
    static bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }
    static void write_file(const std::string& path, const std::string& content) {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path;
        file.write(content.data(), static_cast<qint64>(content.size()));
    }

    std::shared_ptr<state_recorder> states;
    std::string account_id;
};

}  // namespace enginetest
