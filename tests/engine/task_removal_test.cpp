// Removing a running task: its queued and running work is drained and cancelled, nothing of it
// is written into its folder afterwards, and the GUI is told once everything has stopped.

#include "startup_support.h"

#include "core/message_keys.h"
#include "core/msgdispatch.h"

#include "engine/remote_event_process_thread.h"

#include <condition_variable>
#include <future>
#include <mutex>

namespace enginetest {
namespace {

using TaskRemoval = StartupTest;

std::size_t files_in(const std::string& folder) {
    std::size_t n = 0;
    QDirIterator it(QString::fromStdString(folder), QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!is_ignored_name_local(it.filePath().toStdString())) ++n;
    }
    return n;
}

TEST_P(TaskRemoval, DrainsItsWorkBeforeTellingTheGui) {
    api_test::control_json(*emulator, "POST", "tree",
                           "{\"owner\":\"alice\",\"parent\":" + std::to_string(top) +
                               ",\"fanout\":[4],\"files\":60,\"content\":\"" + std::string(2000, 'z') + "\"}");
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    // Downloads are under way: the task is removed in the middle of them.
    ASSERT_TRUE(api_test::pump_while_not([&] { return files_in(task_root) > 3; }));
    msgdispatch::instance()->fetch_group(TASK_OP_GROUP);

    auto removal = std::async(std::launch::async, [&] {
        applicationinitialisation::instance()->remove_sync_task(task_id, task_root);
    });
    ASSERT_TRUE(api_test::pump_while_not(
        [&] { return removal.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    const std::size_t at_removal = files_in(task_root);

    const auto messages = msgdispatch::instance()->fetch_group(TASK_OP_GROUP);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->get<int>("task_op_taskid"), task_id);
    EXPECT_FALSE(messages[0]->get<bool>("task_op_added"));
    EXPECT_TRUE(messages[0]->get<bool>("task_op_persist"));

    EventManager* manager = EventManager::instance();
    for (const auto& event : manager->downloadQueueCopy()) EXPECT_NE(event->taskId, task_id);
    for (const auto& event : manager->remoteEventQueueCopy()) EXPECT_NE(event->taskId, task_id);
    EXPECT_FALSE(manager->hasTaskWork(task_id));
    EXPECT_EQ(watcher_registry::instance()->watcher(task_id), nullptr);
    EXPECT_TRUE(folder_tree_registry::instance()->root_path(task_id).empty());

    // Nothing of the removed task lands in its folder afterwards.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    api_test::pump_while_not([&] { return std::chrono::steady_clock::now() > until; }, 5000);
    EXPECT_EQ(files_in(task_root), at_removal);
    EXPECT_LT(at_removal, 240u);
}

// A batch of platform events ends just as the task is removed: the downloads it handed over
// must not be queued again and run afterwards.
TEST_P(TaskRemoval, DownloadsOfABatchEndingDuringTheRemovalNeverLand) {
    api_test::control_json(*emulator, "POST", "tree",
                           "{\"owner\":\"alice\",\"parent\":" + std::to_string(top) +
                               ",\"fanout\":[2],\"files\":30,\"content\":\"" + std::string(2000, 'y') + "\"}");
    add_task(TwoWays);

    // Called on the batch thread before the event manager's own slot: the batch's results
    // stay uncollected while the test holds it here.
    std::mutex mutex;
    std::condition_variable wake;
    bool caught = false;
    bool released = false;
    std::vector<std::string> handed_over;
    RemoteEventProcessThread* remote = EventManager::instance()->remoteProcessThread();
    const QMetaObject::Connection hold = QObject::connect(
        remote, &batch_thread::batch_done, remote,
        [&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (caught) return;
            for (const SharedRemoteEvent& event : remote->downloadEvents())
                if (event && event->taskId == task_id && !event->localPath().empty())
                    handed_over.push_back(event->localPath());
            if (handed_over.empty()) return;
            caught = true;
            wake.notify_all();
            wake.wait(lock, [&] { return released; });
        },
        Qt::DirectConnection);
    const auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        wake.notify_all();
    };

    ASSERT_TRUE(start_engine());
    const bool batch_caught = api_test::pump_while_not([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return caught;
    });
    if (!batch_caught) release();
    ASSERT_TRUE(batch_caught);

    auto removal = std::async(std::launch::async, [&] {
        applicationinitialisation::instance()->remove_sync_task(task_id, task_root);
    });
    // The removal runs its course while the batch's results wait, then the batch goes on.
    removal.wait_for(std::chrono::milliseconds(1500));
    release();
    ASSERT_TRUE(api_test::pump_while_not(
        [&] { return removal.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    QObject::disconnect(hold);

    EventManager* manager = EventManager::instance();
    EXPECT_FALSE(manager->hasTaskWork(task_id));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    api_test::pump_while_not([&] { return std::chrono::steady_clock::now() > until; }, 5000);
    for (const auto& event : manager->downloadQueueCopy()) EXPECT_NE(event->taskId, task_id);
    for (const auto& event : manager->remoteEventQueueCopy()) EXPECT_NE(event->taskId, task_id);
    for (const std::string& path : handed_over)
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path))) << path;
}

TEST_P(TaskRemoval, IdleTaskReturnsAtOnceAndUnknownIdStillPosts) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());
    msgdispatch::instance()->fetch_group(TASK_OP_GROUP);
    applicationinitialisation::instance()->remove_sync_task(task_id, task_root);
    applicationinitialisation::instance()->remove_sync_task(4242, "/nowhere");
    const auto messages = msgdispatch::instance()->fetch_group(TASK_OP_GROUP);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]->get<int>("task_op_taskid"), 4242);
    EXPECT_EQ(apimanager::instance()->get_connection_state(), kestro::connectionstate::connected_no_task);
}

INSTANTIATE_TEST_SUITE_P(Emulator, TaskRemoval, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
