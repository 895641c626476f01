// The platform deletes a file of a folder the user has just renamed here, before the watcher has
// handed the rename on. The deletion waits for the rename and then removes the file at the
// folder's new place, so that nothing is left here that the platform no longer has. Or the user
// removes a file and then renames its folder, and the file's deletion is handled while the watcher
// still holds the rename: only the file goes, the folder is renamed there, not deleted (nor, as
// another device wrote into it, fetched back at its old name). The rename is found too when it is
// handed on, or queued again by the batch, while the deletion looks for it.

#include "local_pipeline_support.h"
#include "support/waits.h"

#include "api/model/remote_event_types.h"
#include "engine/remote_event_process_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace enginetest;
using kestro_test::write_file;

namespace {

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

class DeletionInFolderRenamedHere : public LocalPipelineTest {
protected:
    // A watched task with a synced folder "box" holding gone.txt and kept.txt.
    void sync_box() {
        install(new_local_tree(), new_remote_tree());
        task_ = std::make_unique<registered_task>(task_root, top);
        start_watching();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("box"))));
        write_file(local("box/gone.txt"), "synced");
        write_file(local("box/kept.txt"), "kept");
        drain();
    }
    void TearDown() override {
        task_.reset();
        LocalPipelineTest::TearDown();
    }

    // Reports box's move to `to` by hand and puts it in the event manager's local batch; the
    // batch runs just before the look at it, while the engine is asked whether a move of box
    // waits (by default as a deletion below it asks).
    bool awaited_while_the_batch_handles_the_move(const std::string& to, std::function<bool()> ask = {}) {
        // The watcher may see a move into a folder made a moment before as a deletion and
        // creations.
        watcher_registry::instance()->stop_watcher(1);
        EXPECT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local(to))));
        EventManager* manager = EventManager::instance();
        manager->addLocalEvent(local_report(LocalElementMoved, local("box"), false, local(to)));
        manager->feedLocalProcessThread();
        LocalEventProcessThread* batch = manager->localProcessThread();
        EXPECT_TRUE(batch->inputHolds(move_of_box()));
        bool ran = false;
        manager->setBeforeLocalLook([&](EventManager::local_look next) {
            if (ran || next != EventManager::local_look::local_batch || !batch->inputHolds(move_of_box())) return;
            ran = true;
            batch->start();
            thread_handoff::wait_for(*batch);
        });
        const bool awaited = ask ? ask() : manager->localFolderMoveAwaited(1, local("box"));
        manager->setBeforeLocalLook(nullptr);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(batch->inputHolds(move_of_box()));
        return awaited;
    }
    std::function<bool(const SharedLocalEvent&)> move_of_box() {
        const std::string from = local("box");
        return [from](const SharedLocalEvent& e) {
            return e && !e->done && e->type == LocalElementMoved && e->path == from;
        };
    }
    bool queued_move_of_box() {
        const QList<SharedLocalEvent> queue = EventManager::instance()->localEventQueueCopy();
        return std::any_of(queue.begin(), queue.end(), move_of_box());
    }
    // The batch's failures queued again, as the event manager does once it ends, and the rest
    // handled: box is at `to` on both sides, with its files, besides the folders `above`.
    void finish_and_expect_box_at(const std::string& to, std::map<std::string, std::string> above) {
        const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
        ASSERT_NE(box, 0);
        LocalEventProcessThread* batch = EventManager::instance()->localProcessThread();
        EventManager::instance()->addLocalEvents(batch->failedEvents());
        batch->clearLists();
        drain();
        EXPECT_EQ(registry().id_by_path(1, local(to), false, true, local_tree_index), box);
        above[to] = "";
        above[to + "/gone.txt"] = md5_text("synced");
        above[to + "/kept.txt"] = md5_text("kept");
        EXPECT_EQ(platform_content(*emulator, top), above);
    }

private:
    std::unique_ptr<registered_task> task_;
};

TEST_P(DeletionInFolderRenamedHere, the_file_is_removed_at_the_folders_new_place) {
    ASSERT_NO_FATAL_FAILURE(sync_box());
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    const std::int64_t file = registry().id_by_path(1, local("box/gone.txt"), true, false, local_tree_index);
    ASSERT_NE(box, 0);
    ASSERT_NE(file, 0);

    // The watcher still holds the rename while the platform's deletion is handled.
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("renamed"))));
    ASSERT_EQ(client.delete_file(file, nullptr), delete_file_result::Ok);
    RemoteEventEntity deletion;
    deletion.eventId = 901;
    deletion.setType(remote_event_type::file_deleted);
    deletion.targetId = file;
    deletion.parentId = box;
    deletion.taskId = 1;
    ASSERT_TRUE(EventManager::instance()->addRemoteEvent(deletion, true));
    run_remote_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_FALSE(exists(local("box")));

    drain();
    // The delayed events' reload, which a timer makes in the running client.
    EventManager::instance()->loadDelayedEventList();
    EXPECT_TRUE(run_remote_until([&] { return !exists(local("renamed/gone.txt")); }, std::chrono::seconds(10)));
    drain();

    EXPECT_FALSE(exists(local("box")));
    EXPECT_EQ(kestro_test::read_file(local("renamed/kept.txt")), "kept");
    EXPECT_TRUE(registry().file_local_path(1, file, true).empty());
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"renamed", ""}, {"renamed/kept.txt", md5_text("kept")}}));
}

TEST_P(DeletionInFolderRenamedHere, a_file_removed_before_the_rename_takes_only_itself_along) {
    ASSERT_NO_FATAL_FAILURE(sync_box());
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    ASSERT_TRUE(upload_from_elsewhere("other.txt", "from elsewhere", box));

    ASSERT_TRUE(QFile::remove(QString::fromStdString(local("box/gone.txt"))));
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("renamed"))));
    // The deletion's report handed on first; the rename's still with the watcher (which, on a
    // busy machine, may take a moment to read it).
    FolderWatcher* watcher = watcher_registry::instance()->watcher(1);
    ASSERT_NE(watcher, nullptr);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!watcher->holdsFolderMoveOf(local("box")) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(watcher->holdsFolderMoveOf(local("box")));
    EventManager::instance()->addLocalEvent(local_report(LocalElementDeleted, local("box/gone.txt"), true));
    drain();

    EXPECT_FALSE(exists(local("box")));
    EXPECT_EQ(registry().id_by_path(1, local("renamed"), false, true, local_tree_index), box);
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"renamed", ""},
                                                  {"renamed/kept.txt", md5_text("kept")},
                                                  {"renamed/other.txt", md5_text("from elsewhere")}}));
}

// The same, with the watcher handing the rename on just before the deletion looks at it there:
// the rename is then in the queue, where it must still be found.
TEST_P(DeletionInFolderRenamedHere, a_rename_handed_on_while_the_deletion_looks_for_it_is_still_found) {
    ASSERT_NO_FATAL_FAILURE(sync_box());
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_NE(box, 0);
    ASSERT_TRUE(upload_from_elsewhere("other.txt", "from elsewhere", box));

    ASSERT_TRUE(QFile::remove(QString::fromStdString(local("box/gone.txt"))));
    ASSERT_TRUE(QDir().rename(QString::fromStdString(local("box")), QString::fromStdString(local("renamed"))));
    FolderWatcher* watcher = watcher_registry::instance()->watcher(1);
    ASSERT_NE(watcher, nullptr);
    const auto rename_held = [&] { return watcher->holdsFolderMoveOf(local("box")); };
    ASSERT_TRUE(kestro_test::wait_unpumped(rename_held, std::chrono::seconds(10)));
    std::atomic<int> handed_on{0};
    EventManager::instance()->setBeforeLocalLook([&](EventManager::local_look next) {
        if (next != EventManager::local_look::watcher || !rename_held()) return;
        // The watcher hands the rename on by itself once it has settled.
        if (kestro_test::wait_unpumped([&] { return !rename_held(); }, std::chrono::seconds(15))) ++handed_on;
    });
    EventManager::instance()->addLocalEvent(local_report(LocalElementDeleted, local("box/gone.txt"), true));
    drain();
    EventManager::instance()->setBeforeLocalLook(nullptr);

    EXPECT_EQ(handed_on.load(), 1);
    EXPECT_FALSE(exists(local("box")));
    EXPECT_EQ(registry().id_by_path(1, local("renamed"), false, true, local_tree_index), box);
    EXPECT_EQ(platform_content(*emulator, top),
              (std::map<std::string, std::string>{{"renamed", ""},
                                                  {"renamed/kept.txt", md5_text("kept")},
                                                  {"renamed/other.txt", md5_text("from elsewhere")}}));
}

// The batch handles a move into a folder not known yet: it puts the folder's creation and a copy
// of the move at the head of the queue, and drops its own. A look for the move made while the
// batch runs has looked at the queue already; it must look again.
TEST_P(DeletionInFolderRenamedHere, a_move_the_batch_queues_again_during_the_look_is_still_found) {
    ASSERT_NO_FATAL_FAILURE(sync_box());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(local("fresh"))));
    EXPECT_TRUE(awaited_while_the_batch_handles_the_move("fresh/box"));
    EXPECT_EQ(EventManager::instance()->localProcessThread()->failedEventCount(), 0);
    EXPECT_TRUE(queued_move_of_box());
    finish_and_expect_box_at("fresh/box", {{"fresh", ""}});
}

// The platform refuses the rename: the batch keeps it among its failures, which go back to the
// queue after it ends. A platform event waiting for the folder, which is gone from its place,
// asks while the batch runs whether a change may explain that; the move is found there.
TEST_P(DeletionInFolderRenamedHere, a_move_that_failed_during_the_look_is_still_found) {
    ASSERT_NO_FATAL_FAILURE(sync_box());
    const std::int64_t box = registry().id_by_path(1, local("box"), false, true, local_tree_index);
    ASSERT_EQ(emulator->control("POST", "faults",
                                R"({"method":"PUT","path":"/api/folder/)" + std::to_string(box) +
                                    R"(","status":502,"times":100})")
                  .status,
              201);
    const bool awaited = awaited_while_the_batch_handles_the_move(
        "renamed", [&] { return EventManager::instance()->folderChangePending(1, box, local("box")); });
    emulator->control("DELETE", "faults");
    EXPECT_TRUE(awaited);
    EXPECT_EQ(EventManager::instance()->localProcessThread()->failedEventCount(), 1);
    finish_and_expect_box_at("renamed", {});
}

INSTANTIATE_TEST_SUITE_P(Http, DeletionInFolderRenamedHere, ::testing::Values(false), api_test::scheme_name);

}  // namespace
