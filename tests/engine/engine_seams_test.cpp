// The seams the layers below the engine call, filled by install_engine_seams with the real
// registry, event manager and lock manager; the tree look-ups also from inside one of the
// registry's own operations, on the thread that holds its lock.
#include "engine_test_support.h"

#include "core/error_manager.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/sync_event_queue.h"
#include "core/sync_tree_registry.h"
#include "database/task_event_queues.h"
#include "database/taskmanager.h"
#include "engine/engine_seams.h"
#include "filesystem/local_lock_states.h"
#include "filesystem/task_tree_lookup.h"

#include <atomic>
#include <thread>

using namespace enginetest;

namespace {

class EngineSeams : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        install_engine_seams();
        root = kestro_test::make_temp_dir("sync");
        auto* local = folder_node(100, "sync");
        auto* a = add(local, folder_node(10, "a"));
        add(a, file_node(11, "f.txt"));
        auto* remote = folder_node(100, "sync");
        auto* ra = add(remote, folder_node(10, "a"));
        add(ra, file_node(11, "f.txt"));
        add(ra, file_node(12, "g.txt"));
        install_task(3, root, local, remote);
    }
    std::string root;
};

}  // namespace

TEST_F(EngineSeams, every_seam_is_filled) {
    EXPECT_TRUE(seam<task_tree_lookup>::get());
    EXPECT_TRUE(seam<local_lock_states>::get());
    EXPECT_TRUE(seam<task_event_queues>::get());
    EXPECT_TRUE(seam<sync_event_queue>::get());
    EXPECT_TRUE(seam<sync_tree_registry>::get());
}

TEST_F(EngineSeams, tree_look_ups_also_from_inside_a_registry_operation) {
    const auto lookup = seam<task_tree_lookup>::get();
    const auto ask = [&] {
        EXPECT_EQ(lookup->task_ids(), std::vector<int>{3});
        EXPECT_EQ(lookup->root_path(3), root);
        EXPECT_EQ(lookup->root_path_unlocked(3), root);
        EXPECT_EQ(lookup->id_by_path_unlocked(3, root + "/a/f.txt", true, false, 0), 11);
        EXPECT_EQ(lookup->parent_id_unlocked(3, 10, false), 100);
        EXPECT_EQ(lookup->root_path(4), "");
    };
    ask();
    folder_tree_registry::instance()->with_entry(3, [&](folder_manager*) { ask(); });
    EXPECT_EQ(databasemanager::getRelativePath(3, QString::fromStdString(root + "/a/f.txt")), "a/f.txt");

    // Another thread waits for the operation that holds the lock to end.
    std::atomic<bool> released{false};
    std::atomic<bool> answered_before_release{false};
    std::thread other;
    folder_tree_registry::instance()->with_entry(3, [&](folder_manager*) {
        other = std::thread([&] {
            const std::string path = lookup->root_path_unlocked(3);
            answered_before_release = !released.load();
            EXPECT_EQ(path, root);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
    });
    other.join();
    EXPECT_FALSE(answered_before_release.load());
}

TEST_F(EngineSeams, lock_states_and_event_queues) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/a")));
    kestro_test::write_file(root + "/a/f.txt", "x");
    ASSERT_TRUE(lock_manager::instance()->add_lock(root + "/a/f.txt", other_user_lock, "Bob", false));
    EXPECT_EQ(seam<local_lock_states>::get()->lock_state(root + "/a/f.txt"), local_lock_state::locked_by_other);
    EXPECT_EQ(seam<local_lock_states>::get()->lock_state(root + "/a/g.txt"), local_lock_state::not_locked);

    EventManager* manager = EventManager::instance();
    LocalEventEntity held;
    held.setTaskId(3);
    manager->addHeldLocalEvent(held);
    RemoteEventEntity remote_held;
    remote_held.taskId = 3;
    manager->holdRemoteEvent(SharedRemoteEvent(new RemoteEventEntity(remote_held)));
    const auto queues = seam<task_event_queues>::get();
    queues->dropHeldLocalEvents(3);
    queues->dropHeldRemoteEvents(3);
    EXPECT_TRUE(manager->heldLocalEventsCopy().isEmpty());
    EXPECT_TRUE(manager->heldRemoteEventsCopy().isEmpty());
    EXPECT_TRUE(queues->raiseSyncChangesEvent(3));
    ASSERT_EQ(manager->remoteEventQueueCopy().size(), 1);
    EXPECT_EQ(manager->remoteEventQueueCopy().front()->type, 35);

    const auto intake = seam<sync_event_queue>::get();
    remote_event_request request;
    request.event_id = 900;
    request.target_id = 10;
    request.parent_id = 5;
    request.type = 27;
    request.option = 6;
    request.task_id = 3;
    EXPECT_TRUE(intake->addRemoteEvent(request, false));
    const auto last = manager->remoteEventQueueCopy().back();
    EXPECT_EQ(last->eventId, 900);
    EXPECT_EQ(last->type, 27);
    EXPECT_EQ(last->option, 6);
    EXPECT_EQ(last->taskId, 3);
    EXPECT_TRUE(intake->addLocalCreatedEvent(root + "/a/f.txt", 3));
    ASSERT_EQ(manager->localEventQueueCopy().size(), 1);
    EXPECT_TRUE(manager->localEventQueueCopy().front()->isFile);
}

TEST_F(EngineSeams, the_error_manager_trims_the_real_trees) {
    const auto trees = seam<sync_tree_registry>::get();
    EXPECT_TRUE(trees->file_path_by_id(3, 12));
    EXPECT_FALSE(trees->file_path_by_id(4, 12));
    EXPECT_TRUE(trees->forget_remote_element(3, root + "/a/f.txt"));
    EXPECT_FALSE(folder_tree_registry::instance()->has_file(3, 11, false));
    EXPECT_TRUE(trees->remove_by_path(3, root + "/a/f.txt"));
    EXPECT_FALSE(folder_tree_registry::instance()->has_file(3, 11, true));
    EXPECT_FALSE(trees->remove_by_path(4, root + "/a"));

    // A download whose local path is too long: the file leaves the remote tree, the user is told.
    msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP);
    error_manager::instance()->add_path_too_long_error(1, 12, 10, true, root + "/a/g.txt", 3);
    EXPECT_FALSE(folder_tree_registry::instance()->has_file(3, 12, false));
    EXPECT_EQ(msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP).size(), 1u);
    EXPECT_FALSE(trees->remove_file(3, 12));

    // A new platform file is in no tree yet, and a retry that fails again finds the file gone
    // from the tree: the user is told all the same, each time.
    for (const std::uint64_t file : {std::uint64_t{99}, std::uint64_t{12}}) {
        SCOPED_TRACE(file);
        error_manager::instance()->add_path_too_long_error(2, file, 10, true, root + "/a/new.txt", 3);
        std::size_t added = 0;
        for (const auto& message : msgdispatch::instance()->fetch_group(ERROR_NOTIF_GROUP))
            if (message->contains(ERROR_NOTIF_ADDED) && message->get<bool>(ERROR_NOTIF_ADDED)) ++added;
        EXPECT_EQ(added, 1u);
    }
    error_manager::destroy_instance();
}

TEST_F(EngineSeams, removing_a_task_drops_its_held_events_through_the_seam) {
    EventManager* manager = EventManager::instance();
    LocalEventEntity held;
    held.setTaskId(77);
    manager->addHeldLocalEvent(held);
    auto task = std::make_unique<TaskInfo>();
    task->task_id = 77;
    task->remote_root_id = 7700;
    TaskManager::instance()->addTask(std::move(task));
    TaskManager::instance()->removeTask(77);
    EXPECT_TRUE(manager->heldLocalEventsCopy().isEmpty());
}
