// The running engine against the emulator: the user makes an empty file while the platform's
// file of that name comes down, and the engine hands the user's change on just while the
// download asks whether one waits. Neither content may be lost.

#include "startup_support.h"

#include <QThread>

#include <atomic>

namespace enginetest {
namespace {

class UnsentFileAtDownload : public StartupTest {};

TEST_P(UnsentFileAtDownload, TheUsersEmptyFileHandedOnDuringTheQuestionIsKept) {
    add_task(TwoWays);
    ASSERT_TRUE(start_engine());
    ASSERT_TRUE(settle());

    const std::string path = task_root + "/notes.txt";
    using look = EventManager::local_look;
    EventManager* manager = EventManager::instance();
    // Whether the user's change of the file is at that place now.
    const auto at = [&](look place) {
        const auto here = [&](const SharedLocalEvent& e) { return e && !e->done && e->path == path; };
        const auto in = [&](const QList<SharedLocalEvent>& list) { return std::any_of(list.begin(), list.end(), here); };
        switch (place) {
        case look::watcher:
            return watcher_registry::instance()->with_watcher(task_id,
                                                              [&](FolderWatcher& w) { return w.holdsContentAt(path); });
        case look::local_queues: return in(manager->localEventQueueCopy()) || in(manager->heldLocalEventsCopy());
        case look::local_batch: return manager->localProcessThread()->inputHolds(here);
        case look::batch_results: return manager->localProcessThread()->resultsHold(here);
        case look::upload_queue: return in(manager->uploadQueueCopy());
        case look::uploads_started: return false;
        }
        return false;
    };
    std::atomic<int> handed_on{0};
    // Just before each look at the place the change is in, the engine hands it on (the watcher
    // once the file has settled, the owner thread, the local thread and the transfer threads as
    // they run), up to the upload queue.
    manager->setBeforeLocalLook([&](look next) {
        if (!at(next)) return;
        for (int waited = 0; at(next) && waited < 15000; waited += 2) QThread::msleep(2);
        ++handed_on;
    });
    local_file("notes.txt", "");
    ASSERT_NE(remote_file("notes.txt", "written on another device", top), 0);
    ASSERT_TRUE(settle());
    manager->setBeforeLocalLook(nullptr);

    EXPECT_GE(handed_on.load(), 1);
    const auto local = local_state();
    EXPECT_EQ(local, remote_state());
    std::size_t empty = 0, written = 0;
    for (const auto& [name, md5] : local) {
        empty += md5 == md5_text("");
        written += md5 == md5_text("written on another device");
    }
    EXPECT_EQ(empty, 1u) << ::testing::PrintToString(local);
    EXPECT_EQ(written, 1u) << ::testing::PrintToString(local);
}

INSTANTIATE_TEST_SUITE_P(Emulator, UnsentFileAtDownload, ::testing::Values(false), api_test::scheme_name);

}  // namespace
}  // namespace enginetest
