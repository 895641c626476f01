// The event manager's transfer pool against the platform emulator: the split of the threads
// between the directions, parallel transfers, one thread serving both queues, and a save made
// while the same file is being uploaded.

#include "core/thread_handoff.h"
#include "engine/remote_event_process_thread.h"
#include "engine/sync_state_flags.h"
#include "engine/transfer_test_support.h"
#include "support/sanitizer_build.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

namespace enginetest {
namespace {

class TransferPool : public TransferTest {
protected:
    EventManager* manager() { return EventManager::instance(); }

    // Task 1 on the test's folders, past its first synchronisation.
    void add_synced_task() {
        auto task = std::make_unique<TaskInfo>();
        task->task_id = 1;
        task->local_path = root_path;
        task->remote_root_id = root;
        TaskManager::instance()->addTask(std::move(task));
        TaskManager::instance()->setAlreadySynced(true, 1);
    }

    bool idle() {
        return manager()->runningDownloadCount() == 0 && manager()->runningUploadCount() == 0 &&
               manager()->downloadQueueCopy().isEmpty() && manager()->uploadQueueCopy().isEmpty();
    }

    // Pumps until nothing is queued or running; the most transfers seen running at once.
    int drain() {
        int most = 0;
        EXPECT_TRUE(api_test::pump_while_not([&] {
            most = std::max(most, manager()->runningDownloadCount() + manager()->runningUploadCount());
            return idle();
        }));
        return most;
    }

    // A failed download goes back to the remote queue after its retry pause.
    bool queued_again() {
        return api_test::pump_while_not([&] { return !manager()->remoteEventQueueCopy().isEmpty(); }, 5000);
    }

    // n platform files to download and n local files to upload.
    void queue_both(int n) {
        for (int i = 0; i < n; ++i) {
            const auto file = remote_file("down" + std::to_string(i) + ".txt", "down " + std::to_string(i));
            manager()->queueDownload(download_event(*file), false);
            const std::string path = root_path + "/up" + std::to_string(i) + ".txt";
            kestro_test::write_file(path, "up " + std::to_string(i));
            manager()->queueUpload(upload_event(path));
        }
    }

    void expect_both_done(int n) {
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(kestro_test::read_file(root_path + "/down" + std::to_string(i) + ".txt"), "down " + std::to_string(i));
            const auto file = platform_file("up" + std::to_string(i) + ".txt");
            ASSERT_TRUE(file) << i;
            EXPECT_EQ(file->hash, md5_text("up " + std::to_string(i)));
        }
    }
};

// Threads per direction after a queueing, without any thread to run them.
TEST_P(TransferPool, SlotSplit) {
    struct row {
        int threads;
        bool downloads;
        bool uploads;
        int download_slots;
        int upload_slots;
    };
    const std::vector<row> rows = {
        {4, true, false, 4, 0}, {4, false, true, 0, 4}, {4, true, true, 2, 2},
        {3, true, true, 1, 1},  {1, true, true, 1, 1},  {1, true, false, 1, 0},
    };
    const auto file = remote_file("a.txt", "a");
    kestro_test::write_file(root_path + "/b.txt", "b");
    for (const row& r : rows) {
        reset_engine();
        manager()->setTransferThreadCount(r.threads);
        if (r.downloads) manager()->queueDownload(download_event(*file), false);
        if (r.uploads) manager()->queueUpload(upload_event(root_path + "/b.txt"));
        EXPECT_EQ(manager()->downloadSlotCount(), r.download_slots) << r.threads;
        EXPECT_EQ(manager()->uploadSlotCount(), r.upload_slots) << r.threads;
    }
}

TEST_P(TransferPool, QueueRules) {
    manager()->setTransferThreadCount(2);
    const std::string path = root_path + "/a.txt";
    kestro_test::write_file(path, "a");
    // A second upload of a waiting path is the same upload.
    manager()->queueUpload(upload_event(path));
    manager()->queueUpload(upload_event(path));
    EXPECT_EQ(manager()->uploadQueueCopy().size(), 1);
    // Exhausted attempts: an upload is dropped, a download given up and stored as done.
    auto spent = upload_event(root_path + "/b.txt");
    spent->attempts = spent->maxAttempts;
    manager()->queueUpload(spent);
    EXPECT_EQ(manager()->uploadQueueCopy().size(), 1);
    const auto file = remote_file("c.txt", "c");
    auto download = download_event(*file);
    download->eventId = 77;
    download->attempts = download->maxAttempts + 1;
    databasemanager::instance()->addEventNumber(*download, false);
    manager()->queueDownload(download, false);
    EXPECT_TRUE(manager()->downloadQueueCopy().isEmpty());
    EXPECT_TRUE(download->done);
    EXPECT_TRUE(databasemanager::instance()->getEventNumber(77).done);
    // Commands and retries go first.
    auto first = download_event(*file);
    manager()->queueDownload(first, false);
    auto command = download_event(*file);
    command->setPriority(true);
    manager()->queueDownload(command, false);
    EXPECT_EQ(manager()->downloadQueueCopy().front(), command);
}

// Each queued upload compared its path with every upload already waiting: a folder of many new
// files cost the event manager's thread a time growing with the square of their number.
TEST_P(TransferPool, QueueingAnUploadTakesNoPassOverTheWaitingOnes) {
    manager()->setTransferThreadCount(2);
    constexpr int count = 30000;
    // Paths of one length: telling them apart takes a comparison of their text.
    const auto path_of = [this](int i) {
        const std::string number = std::to_string(1000000 + i);
        return root_path + "/up" + number;
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) manager()->queueUpload(upload_event(path_of(i)));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(elapsed.count(), 3000 * kestro_test::sanitizer_slowdown);
    EXPECT_EQ(manager()->uploadQueueCopy().size(), count);
    // A waiting path is still queued once, and takes the later event's destination.
    auto again = upload_event(path_of(count / 2));
    again->setParentId(4242);
    manager()->queueUpload(again);
    EXPECT_EQ(manager()->uploadQueueCopy().size(), count);
    EXPECT_EQ(manager()->uploadQueueCopy()[count / 2]->parentId, 4242);
}

TEST_P(TransferPool, DownloadsAndUploadsRunInParallel) {
    // Each transfer waits a little on the platform, so that they overlap.
    api_test::add_fault(*emulator, R"({"path":"/api/sync/check","stall":0.4})");
    api_test::add_fault(*emulator, R"({"path":"/api/hash/.*","stall":0.4})");
    manager()->createTransferPool(4);
    queue_both(4);
    EXPECT_EQ(drain(), 4);
    expect_both_done(4);
}

// One thread and work in both queues: neither direction is left without a slot.
TEST_P(TransferPool, OneThreadDrainsBothQueues) {
    manager()->createTransferPool(1);
    queue_both(3);
    EXPECT_EQ(drain(), 1);
    expect_both_done(3);
}

// A save made while the file is being uploaded is uploaded afterwards, with its new content.
TEST_P(TransferPool, SaveDuringUploadIsUploadedAfterIt) {
    api_test::add_fault(*emulator, R"({"path":"/api/sync/check","stall":1.0,"times":1})");
    manager()->createTransferPool(2);
    const std::string path = root_path + "/draft.txt";
    kestro_test::write_file(path, "first version");
    manager()->queueUpload(upload_event(path));
    ASSERT_EQ(manager()->runningUploadCount(), 1);
    kestro_test::write_file(path, "second version");
    manager()->queueUpload(upload_event(path));
    EXPECT_EQ(manager()->uploadQueueCopy().size(), 1);
    // The waiting upload does not start beside the running one.
    EXPECT_EQ(manager()->runningUploadCount(), 1);
    drain();
    const auto file = platform_file("draft.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->hash, md5_text("second version"));
}

// A failed download goes back to the remote queue; a removed task's transfers are forgotten.
TEST_P(TransferPool, FailuresAndTaskRemoval) {
    add_synced_task();
    manager()->createTransferPool(1);
    const auto file = remote_file("a.txt", "a");
    auto event = download_event(*file);
    event->setParentLocalPath("");
    manager()->queueDownload(event, false);
    drain();
    EXPECT_EQ(event->transferOutcome, 2);
    EXPECT_FALSE(event->inTransfer());
    EXPECT_TRUE(queued_again());
    EXPECT_EQ(manager()->remoteEventQueueCopy().size(), 1);

    manager()->setTransferThreadCount(0);
    manager()->queueDownload(download_event(*file), false);
    kestro_test::write_file(root_path + "/b.txt", "b");
    manager()->queueUpload(upload_event(root_path + "/b.txt"));
    manager()->dropTaskTransfers(1);
    EXPECT_TRUE(manager()->downloadQueueCopy().isEmpty());
    EXPECT_TRUE(manager()->uploadQueueCopy().isEmpty());
    EXPECT_TRUE(manager()->remoteEventQueueCopy().isEmpty());
}

// An event reloaded from the delayed events gets one attempt, which its handler uses. When its
// download then fails, it goes back to the queue with attempts left, to be handled and fetched
// again, not given up.
TEST_P(TransferPool, ADelayedEventWhoseDownloadFailsIsTriedAgain) {
    add_synced_task();
    const int all = SyncS | SyncD | SyncF;
    enable_sync_bits(1, root, &all);
    manager()->createTransferPool(1);
    const auto file = remote_file("late.txt", "late content");
    auto event = download_event(*file);
    event->eventId = 91;
    databasemanager::instance()->addEventNumber(*event, false);
    event->maxAttempts = 1;
    event->attempts = 1;
    event->setParentLocalPath("");  // the download fails: no folder to write into
    manager()->queueDownload(event, false);
    drain();
    ASSERT_TRUE(queued_again());
    ASSERT_EQ(manager()->remoteEventQueueCopy().size(), 1);

    RemoteEventProcessThread thread;
    thread.addEvent(manager()->remoteEventQueueCopy().front());
    thread.start();
    thread_handoff::wait_for(thread);
    EXPECT_FALSE(databasemanager::instance()->getEventNumber(91).done);
    ASSERT_EQ(thread.downloadEvents().size(), 1);
    manager()->queueDownload(thread.downloadEvents().front(), false);
    drain();
    EXPECT_EQ(kestro_test::read_file(root_path + "/late.txt"), "late content");
    EXPECT_TRUE(databasemanager::instance()->getEventNumber(91).done);
}

// A download that finds the local file changed sets it aside as a conflict copy and goes again
// at once: an event back from the delayed ones has a single attempt, and sent through the remote
// queue it would be stored as done with the platform's content never fetched.
TEST_P(TransferPool, ADownloadThatSetALocalChangeAsideGoesAgainAtOnce) {
    // Made here, so that the pool's threads report their end to this thread.
    manager();
    add_synced_task();
    const auto synced = remote_file("notes.txt", "synced content");
    ASSERT_TRUE(run_download(download_event(*synced)));
    const std::string path = root_path + "/notes.txt";
    kestro_test::write_file(path, "edited here");
    const auto newer = remote_file("notes.txt", "newer on the platform");

    manager()->createTransferPool(1);
    auto event = download_event(*newer, 4);
    event->maxAttempts = 1;
    event->attempts = 1;
    manager()->queueDownload(event, false);
    drain();

    EXPECT_TRUE(event->done);
    EXPECT_EQ(kestro_test::read_file(path), "newer on the platform");
    const QString copy_prefix =
        QStringLiteral("notes ") + QString::fromStdString(translations::instance()->tr("TL_CONFLICT"));
    std::vector<std::string> copies;
    for (const QString& name : QDir(QString::fromStdString(root_path)).entryList(QDir::Files))
        if (name.startsWith(copy_prefix))
            copies.push_back(kestro_test::read_file(root_path + "/" + name.toStdString()));
    EXPECT_EQ(copies, std::vector<std::string>{"edited here"});
    EXPECT_TRUE(manager()->remoteEventQueueCopy().isEmpty());
}

// The folder of a file waiting to be sent is removed on the platform and sent again: the file's
// new creation event finds the old one still queued and is merged into it, and the upload goes to
// the folder's new id, not to the removed one.
TEST_P(TransferPool, AQueuedUploadGoesToTheFolderItsLaterEventNames) {
    // No thread yet: both events wait in the queue.
    const std::int64_t removed = make_folder(root, "dir1");
    ASSERT_EQ(emulator->as_user("alice", "DELETE", "/api/folder/" + std::to_string(removed)).status, 204);
    const std::int64_t sent_again = make_folder(root, "dir1");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root_path + "/dir1")));
    const std::string path = root_path + "/dir1/n8.txt";
    kestro_test::write_file(path, "made while the folder went and came back");

    auto first = upload_event(path);
    first->setParentId(static_cast<std::int32_t>(removed));
    manager()->queueUpload(first);
    auto second = upload_event(path);
    second->setParentId(static_cast<std::int32_t>(sent_again));
    manager()->queueUpload(second);
    ASSERT_EQ(manager()->uploadQueueCopy().size(), 1);

    manager()->createTransferPool(1);
    manager()->startFileTransferThread();
    drain();
    const auto sent = client.get_file_by_path(sent_again, "n8.txt").first;
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->hash, md5_text("made while the folder went and came back"));
}

// Each finished download stores its event done; many of them reach config.db in a few commits
// rather than one each, and each row is done once read back.
TEST_P(TransferPool, FinishedDownloadsStoreTheirEventsDoneTogether) {
    add_synced_task();
    databasemanager* db = databasemanager::instance();
    constexpr int count = 12;
    std::vector<QSharedPointer<RemoteEventEntity>> events;
    for (int i = 0; i < count; ++i) {
        const auto file = remote_file("many" + std::to_string(i) + ".txt", "many " + std::to_string(i));
        auto event = download_event(*file);
        event->eventId = 700 + i;
        RemoteEventEntity row;
        row.eventId = event->eventId;
        row.taskId = 1;
        db->addEventNumber(row, true);
        events.push_back(event);
    }
    manager()->createTransferPool(2);
    const std::uint32_t before = kestro_test::sqlite_change_counter(db->config_path());
    for (const auto& event : events) manager()->queueDownload(event, false);
    drain();
    const std::uint32_t commits = kestro_test::sqlite_change_counter(db->config_path()) - before;
    EXPECT_LT(commits, 4u);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(kestro_test::read_file(root_path + "/many" + std::to_string(i) + ".txt"), "many " + std::to_string(i));
        EXPECT_TRUE(db->getEventNumber(700 + i).done) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Plain, TransferPool, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
