// The transfers a removed task takes along, as the tray popup shows them. In a process of its
// own: the popup lists every transfer the broadcaster still knows, and other tests leave some.

#include "engine/transfer_test_support.h"
#include "gui/foundation/mainmenucontroller.h"
#include "gui/foundation/mainmenuwidget.h"
#include "gui/foundation/mainwindowcontroller.h"
#include "gui/foundation/transferdelegate.h"
#include "gui/foundation/transferitem.h"

namespace enginetest {
namespace {

class RemovedTaskTransfers : public TransferTest {
protected:
    EventManager* manager() { return EventManager::instance(); }

    void add_synced_task() {
        auto task = std::make_unique<TaskInfo>();
        task->task_id = 1;
        task->local_path = root_path;
        task->remote_root_id = root;
        TaskManager::instance()->addTask(std::move(task));
        TaskManager::instance()->setAlreadySynced(true, 1);
    }
};

// The transfers a removed task takes along, waiting or running, end in the tray popup as
// cancelled, not as done and not as failed.
TEST_P(RemovedTaskTransfers, TheTransfersOfARemovedTaskEndCancelledInThePopup) {
    add_synced_task();
    MainWindowController window(nullptr);
    MainMenuWidget* page = window.menuController()->page();
    // The running one stalls on the platform until the task is gone.
    // Large enough not to have arrived whole when the cancellation is looked at.
    const auto running = remote_file("running.txt", std::string(4 << 20, 'r'));
    const auto waiting = remote_file("waiting.txt", "waiting");
    kestro_test::write_file(root_path + "/queued.txt", "queued");
    api_test::add_fault(*emulator, R"({"path":"/api/file/[0-9]+/download","stall":1.5,"times":1})");
    manager()->createTransferPool(1);
    manager()->queueDownload(download_event(*running), false);
    // Under way: its request has reached the platform.
    const std::string asked = "/api/file/" + std::to_string(running->id) + "/download";
    ASSERT_TRUE(api_test::pump_while_not(
        [&] {
            for (const auto& request : api_test::requests(*emulator))
                if (request.target.rfind(asked, 0) == 0) return true;
            return false;
        },
        5000));
    manager()->queueDownload(download_event(*waiting), false);
    manager()->queueUpload(upload_event(root_path + "/queued.txt"));
    const std::vector<std::pair<std::string, const char*>> rows = {
        {root_path + "/waiting.txt", "Download - Cancelled"},
        {root_path + "/queued.txt", "Upload - Cancelled"},
        {root_path + "/running.txt", "Download - Cancelled"},
    };
    for (const auto& [path, text] : rows)
        ASSERT_TRUE(api_test::pump_while_not([&, p = path] { return page->rowOf(QString::fromStdString(p)); }, 5000))
            << path;
    manager()->dropTaskTransfers(1);
    for (const auto& [path, text] : rows) {
        TransferItem* row = page->rowOf(QString::fromStdString(path));
        ASSERT_NE(row, nullptr) << path;
        // Ended: done, or already given back to the pool a second later.
        EXPECT_TRUE(api_test::pump_while_not(
            [&, r = row] { return r->state() == TransferItem::done || r->state() == TransferItem::idle; }, 10000))
            << path;
        EXPECT_EQ(TransferDelegate::statusText(*row).toStdString(), text) << path;
    }
    EXPECT_TRUE(api_test::pump_while_not([&] { return manager()->runningDownloadCount() == 0; }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Plain, RemovedTaskTransfers, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
