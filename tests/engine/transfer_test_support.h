#pragma once

// The transfer tests' world: an emulator with alice signed in through the session manager, a
// sync task 1 whose local root is a fresh folder and whose remote root is alice's private root,
// the engine's seams filled, and the overlay states recorded.

#include "api/apimanager.h"
#include "api/support/call_support.h"
#include "api/support/oauth_support.h"
#include "core/thread_handoff.h"
#include "database/configurationmanager.h"
#include "database/taskmanager.h"
#include "engine/engine_seams.h"
#include "engine/engine_test_support.h"
#include "engine/filetransferthread.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "support/waits.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <string>
#include <vector>

namespace enginetest {

class TransferTest : public api_test::CallTest {
protected:
    void SetUp() override {
        api_test::CallTest::SetUp();
        translations::instance()->load();
        reset_engine();
        shorten_settle_time();
        states = install_state_recorder();
        install_engine_seams();
        configurationmanager* holder = configurationmanager::instance();
        holder->set_login_settings("127.0.0.1", emulator->port(), false, "", "alice", client.get_token(), "", true, "",
                                   proxyconfig(), false, true);
        holder->save();
        ASSERT_EQ(apimanager::instance()->connect_from_config(holder, false), connect_ok);
        root_path = kestro_test::make_temp_dir("sync");
        scratch = kestro_test::make_temp_dir("scratch");
        install_task(1, root_path, folder_node(root, ""), folder_node(root, ""));
    }
    void TearDown() override {
        reset_engine();
        restore_settle_time();
        apimanager::destroy_instance();
    }

    static EventManager* manager() { return EventManager::instance(); }
    // No transfer running or queued.
    static bool transfers_idle() {
        return manager()->runningUploadCount() == 0 && manager()->runningDownloadCount() == 0 &&
               manager()->uploadQueueCopy().isEmpty() && manager()->downloadQueueCopy().isEmpty();
    }

    // A file of that content put on the platform by another device; its node.
    std::unique_ptr<FileInfo> remote_file(const std::string& name, const std::string& content,
                                          std::int64_t parent = 0) {
        return upload_from_elsewhere(name, content, parent ? parent : root);
    }

    // The download event the remote handler hands on for that file.
    QSharedPointer<RemoteEventEntity> download_event(const FileInfo& file, int type = 3) {
        QSharedPointer<RemoteEventEntity> event(new RemoteEventEntity);
        event->setType(type);
        event->eventId = 0;
        event->targetId = file.id;
        event->parentId = file.parent_id;
        event->taskId = 1;
        event->setName(file.name);
        event->setLocalPath(root_path + "/" + file.name);
        event->setParentLocalPath(root_path);
        return event;
    }

    QSharedPointer<LocalEventEntity> upload_event(const std::string& path, int type = LocalElementCreated) {
        QSharedPointer<LocalEventEntity> event(new LocalEventEntity);
        event->setTaskId(1);
        event->setPath(path);
        event->setType(type);
        event->setParentId(static_cast<std::int32_t>(root));
        event->isFile = true;
        return event;
    }

    // Runs one job on a thread of its own and waits for it.
    static bool run_download(const QSharedPointer<RemoteEventEntity>& event) {
        FileTransferThread thread;
        EXPECT_TRUE(thread.set_remote_event(event));
        thread.start();
        thread.wait();
        thread_handoff::acquire(&thread);
        return thread.outcome();
    }
    static bool run_upload(const QSharedPointer<LocalEventEntity>& event) {
        FileTransferThread thread;
        EXPECT_TRUE(thread.set_local_event(event));
        thread.start();
        thread.wait();
        thread_handoff::acquire(&thread);
        return thread.outcome();
    }

    // The platform's file of that name in alice's root; null when none.
    std::unique_ptr<FileInfo> platform_file(const std::string& name) {
        return client.get_file_by_path(root, name).first;
    }

    // Queues the files and waits until each is on the platform with its content.
    void upload_all(const std::vector<std::string>& names, const std::vector<std::string>& contents) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string path = root_path + "/" + names[i];
            kestro_test::write_file(path, contents[i]);
            manager()->queueUpload(upload_event(path));
        }
        ASSERT_TRUE(api_test::pump_while_not([&] {
            if (!transfers_idle()) return false;
            for (std::size_t i = 0; i < names.size(); ++i) {
                const auto file = platform_file(names[i]);
                if (!file || file->hash != md5_text(contents[i])) return false;
            }
            return true;
        }));
    }

    // Whether the root holds a file of that name with that content.
    bool holds(const std::string& name, const std::string& content) {
        const std::string path = root_path + "/" + name;
        return QFileInfo::exists(QString::fromStdString(path)) && kestro_test::read_file(path) == content;
    }

    // Whether the recorder saw that state for the path.
    bool shown(const std::string& path, const std::string& state) {
        for (const std::string& call : states->all())
            if (call == "1|" + path + "|" + state) return true;
        return false;
    }

    std::shared_ptr<state_recorder> states;
    std::string root_path;
    std::string scratch;
};

}  // namespace enginetest
