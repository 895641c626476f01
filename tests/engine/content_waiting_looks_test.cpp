// The download's question whether a local change of its path is still on its way to the
// platform, asked while the change moves along the local pipeline: a change handed on between
// two looks is still found, and the empty file it made is kept as a conflict copy instead of
// being written over.

#include "api/unsent_local_changes.h"
#include "engine/folder_watcher.h"
#include "engine/local_event_process_thread.h"
#include "engine/watcher_registry.h"
#include "transfer_test_support.h"
#include "transfers/busy_paths_registry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

namespace enginetest {
namespace {

using look = EventManager::local_look;

// The files of the folder whose name is the stem followed by a conflict suffix.
std::vector<std::string> conflict_copies(const std::string& folder, const std::string& name) {
    const std::string stem = QFileInfo(QString::fromStdString(name)).completeBaseName().toStdString();
    const QString prefix = QString::fromStdString(stem + " " + translations::instance()->tr("TL_CONFLICT"));
    std::vector<std::string> copies;
    for (const QString& entry : QDir(QString::fromStdString(folder)).entryList(QDir::Files))
        if (entry.startsWith(prefix)) copies.push_back(folder + "/" + entry.toStdString());
    return copies;
}

const char* look_name(look place) {
    switch (place) {
    case look::watcher: return "watcher";
    case look::local_queues: return "local queues";
    case look::local_batch: return "local batch";
    case look::batch_results: return "batch results";
    case look::upload_queue: return "upload queue";
    case look::uploads_started: return "uploads started";
    }
    return "?";
}

class ContentWaitingLooks : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        // The task's folder is synchronised whole, as a running task's is: its creations pass
        // the event filter.
        const std::unique_ptr<FolderInfo> top(folder_node(root, ""));
        ASSERT_TRUE(databasemanager::instance()->setFolderSyncType(1, {top.get()}, 7));
    }
    void TearDown() override {
        if (EventManager* manager = EventManager::existing()) manager->setBeforeLocalLook(nullptr);
        watcher_registry::destroy_instance();
        TransferTest::TearDown();
    }

    // Where the change of the path is now; none once it left the pipeline.
    std::optional<look> place_of(const std::string& path) {
        EventManager* manager = EventManager::instance();
        const auto here = [&](const SharedLocalEvent& e) { return e && !e->done && e->path == path; };
        const auto in = [&](const QList<SharedLocalEvent>& list) { return std::any_of(list.begin(), list.end(), here); };
        if (watcher_registry::instance()->with_watcher(1, [&](FolderWatcher& w) { return w.holdsContentAt(path); }))
            return look::watcher;
        if (in(manager->localEventQueueCopy()) || in(manager->heldLocalEventsCopy())) return look::local_queues;
        if (manager->localProcessThread()->inputHolds(here)) return look::local_batch;
        if (manager->localProcessThread()->resultsHold(here)) return look::batch_results;
        if (in(manager->uploadQueueCopy())) return look::upload_queue;
        return std::nullopt;
    }

    // The engine's own step that takes the change out of that place into the next one, run in
    // the event manager's thread as the engine runs it (the watcher hands on in its own thread).
    void hand_on(look from, const std::string& path) {
        EventManager* manager = EventManager::instance();
        switch (from) {
        case look::watcher:
            // The watcher hands its records on by itself once they settled.
            EXPECT_TRUE(wait_until([&] { return place_of(path) != look::watcher; }, 15000));
            return;
        case look::local_queues:
            on_manager_thread([manager] { manager->feedLocalProcessThread(); });
            return;
        case look::local_batch:
            on_manager_thread([manager] {
                LocalEventProcessThread* local = manager->localProcessThread();
                local->start();
                thread_handoff::wait_for(*local);
            });
            return;
        case look::batch_results:
            on_manager_thread([manager] { manager->localEventProcessThreadFinished(); });
            return;
        case look::upload_queue:
        case look::uploads_started: return;
        }
    }

    // Waited for with a promise rather than a blocking connection, whose hand-back the thread
    // sanitizer cannot see inside Qt.
    template <typename Step>
    static void on_manager_thread(Step step) {
        EventManager* manager = EventManager::instance();
        if (QThread::currentThread() == manager->thread()) {
            step();
            return;
        }
        std::promise<void> ran;
        QMetaObject::invokeMethod(
            manager,
            [&] {
                step();
                ran.set_value();
            },
            Qt::QueuedConnection);
        ran.get_future().wait();
    }

    // Without serving this thread's events: called from the download's thread too.
    template <typename Predicate>
    static bool wait_until(Predicate done, int max_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QThread::msleep(5);
        }
        return true;
    }

    // Runs the download on a transfer thread while this thread serves the event manager.
    static bool download_while_serving(const QSharedPointer<RemoteEventEntity>& event) {
        FileTransferThread thread;
        EXPECT_TRUE(thread.set_remote_event(event));
        std::atomic<bool> ended{false};
        QObject::connect(&thread, &QThread::finished, [&] { ended = true; });
        thread.start();
        EXPECT_TRUE(api_test::pump_while_not([&] { return ended.load(); }, 60000));
        thread.wait();
        thread_handoff::acquire(&thread);
        return thread.outcome();
    }
};

// Whatever place the change starts from, each look finds it where it is about to be looked at
// and the engine hands it on just then: it must still be found further on.
TEST_P(ContentWaitingLooks, AChangeHandedOnJustBeforeItsPlaceIsLookedAtIsStillFound) {
    EventManager* manager = EventManager::instance();
    // The watcher last: what it reports of the other rows' files would be in their way.
    for (const look start : {look::local_queues, look::local_batch, look::batch_results, look::watcher}) {
        SCOPED_TRACE(look_name(start));
        const std::string name = std::string("made in ") + look_name(start) + ".txt";
        const std::string path = root_path + "/" + name;
        if (start == look::watcher) {
            ASSERT_TRUE(watcher_registry::instance()->start_watcher(1, root_path));
        }
        kestro_test::write_file(path, "");
        if (start == look::watcher) {
            ASSERT_TRUE(wait_until([&] { return place_of(path) == look::watcher; }, 5000));
        } else {
            manager->addLocalEvents({upload_event(path)});
            for (int step = 0; step < 3 && place_of(path) && *place_of(path) != start; ++step)
                hand_on(*place_of(path), path);
        }
        ASSERT_TRUE(place_of(path) == start);

        std::vector<std::string> moves;
        manager->setBeforeLocalLook([&](look next) {
            if (moves.size() >= 8 || place_of(path) != next) return;
            moves.push_back(look_name(next));
            hand_on(next, path);
        });
        const auto file = remote_file(name, "platform content");
        // The run that sets the local file aside as a conflict copy leaves the download for later.
        bool done = false;
        for (int attempt = 0; attempt < 3 && !done; ++attempt) done = download_while_serving(download_event(*file));
        EXPECT_TRUE(done);
        manager->setBeforeLocalLook(nullptr);

        EXPECT_FALSE(moves.empty());
        EXPECT_EQ(kestro_test::read_file(path), "platform content");
        const auto copies = conflict_copies(root_path, name);
        EXPECT_EQ(copies.size(), 1u) << "handed on before the looks at: " << ::testing::PrintToString(moves);
        if (copies.size() == 1) {
            EXPECT_EQ(kestro_test::read_file(copies.front()), "");
        }
        // Nothing of this row is left for the next one to take first.
        while (manager->takeNextLocalEvent()) {
        }
        manager->localProcessThread()->clearLists();
    }
}

// An upload handed to a transfer thread while a download holds the path fails there and goes
// back to the local queue, which was looked at already: the look is made again and finds it.
// The download's later checks would find it too, so the question is asked here once, as the
// download asks it, while the path is held as a download holds it.
TEST_P(ContentWaitingLooks, AnUploadSentBackToTheQueueDuringTheLookIsStillFound) {
    EventManager* manager = EventManager::instance();
    const std::string path = root_path + "/sent back.txt";
    kestro_test::write_file(path, "");
    manager->addLocalEvents({upload_event(path)});
    for (int step = 0; step < 3 && place_of(path) && *place_of(path) != look::upload_queue; ++step)
        hand_on(*place_of(path), path);
    ASSERT_TRUE(place_of(path) == look::upload_queue);

    bool sent_back = false;
    manager->setBeforeLocalLook([&](look next) {
        if (sent_back || next != look::upload_queue || place_of(path) != look::upload_queue) return;
        // The local step that finds an upload waiting starts it; the transfer thread cannot take
        // the path, and its failure queues the change again.
        on_manager_thread([&] {
            manager->createTransferPool(1);
            manager->localEventProcessThreadFinished();
            sent_back = api_test::pump_while_not(
                [&] { return manager->runningUploadCount() == 0 && place_of(path) == look::local_queues; }, 15000);
        });
    });
    ASSERT_TRUE(busy_paths_registry::instance()->add_path(path, false));
    const auto unsent = seam<unsent_local_changes>::get();
    ASSERT_TRUE(unsent);
    std::atomic<int> answer{-1};
    std::thread asking([&] { answer = unsent->content_waiting(1, path) ? 1 : 0; });
    EXPECT_TRUE(api_test::pump_while_not([&] { return answer.load() != -1; }, 30000));
    asking.join();
    busy_paths_registry::instance()->remove_path(path);
    manager->setBeforeLocalLook(nullptr);

    EXPECT_TRUE(sent_back);
    EXPECT_EQ(answer.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Emulator, ContentWaitingLooks, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
