// The event manager's remote side: plain list operations, the intake's checks with the
// event-number table of a real config.db, and the queries of the handlers.
#include "engine_test_support.h"

#include "database/remote_folder_paths.h"
#include "database/taskmanager.h"

#include <algorithm>
#include <map>

using namespace enginetest;

namespace {

RemoteEventEntity remote_event(std::int64_t id, int type, std::int64_t target, std::int64_t parent, int task = 0) {
    RemoteEventEntity e;
    e.eventId = id;
    e.setType(type);
    e.targetId = target;
    e.parentId = parent;
    e.taskId = task;
    return e;
}

std::vector<std::int64_t> ids(const QList<SharedRemoteEvent>& list) {
    std::vector<std::int64_t> out;
    for (const auto& e : list) out.push_back(e->eventId);
    return out;
}

// The platform's answers about folder paths, scripted per folder.
class scripted_paths : public remote_folder_paths {
public:
    std::string folder_path(std::int64_t folder_id) override {
        const auto it = paths.find(folder_id);
        return it == paths.end() ? std::string() : it->second;
    }
    std::pair<std::string, ApiResponse> object_path(std::int64_t, std::int64_t, bool) override {
        return {"/", API_OK};
    }
    std::map<std::int64_t, std::string> paths;
};

class EventManagerRemote : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        static bool tasks_listed = false;
        if (!tasks_listed) {
            for (const auto& [id, root] : std::vector<std::pair<int, std::int64_t>>{{1, 100}, {2, 200}}) {
                auto task = std::make_unique<TaskInfo>();
                task->task_id = id;
                task->remote_root_id = root;
                task->local_path = "/sync" + std::to_string(id);
                TaskManager::instance()->addTask(std::move(task));
            }
            tasks_listed = true;
        }
        auto* local = folder_node(100, "root");
        add(local, folder_node(500, "docs"));
        ASSERT_TRUE(databasemanager::instance()->addFolder(local, 1, true, true, false));
        delete local;
        paths = std::make_shared<scripted_paths>();
        seam<remote_folder_paths>::install(paths);
    }

    // The stored row of the event for the task: {found, done}.
    std::pair<bool, bool> stored(std::int64_t event_id, int task_id) {
        for (const RemoteEventEntity& row : databasemanager::instance()->getEventNumbersOfTask(task_id))
            if (row.eventId == event_id) return {true, row.done};
        return {false, false};
    }

    std::shared_ptr<scripted_paths> paths;
};

}  // namespace

TEST_F(EventManagerRemote, plain_list_operations_keep_their_order_and_commands_go_first) {
    EventManager* manager = EventManager::instance();
    manager->appendRemoteEvent(SharedRemoteEvent(new RemoteEventEntity(remote_event(1, 3, 10, 5))));
    manager->pushFrontRemoteEvent(remote_event(2, 3, 11, 5));
    manager->appendRemoteEvent(SharedRemoteEvent(new RemoteEventEntity(remote_event(3, 3, 12, 5))));
    EXPECT_EQ(ids(manager->remoteEventQueueCopy()), (std::vector<std::int64_t>{2, 1, 3}));

    SharedRemoteEvent command(new RemoteEventEntity(remote_event(4, 25, 0, 0)));
    command->priority = true;
    manager->holdRemoteEvent(SharedRemoteEvent(new RemoteEventEntity(remote_event(5, 3, 13, 5, 1))));
    manager->holdRemoteEvent(command);
    manager->addRemoteEventUnlessQueued(remote_event(6, 3, 13, 5, 1));  // same type, target, parent, task
    manager->addRemoteEventUnlessQueued(remote_event(7, 3, 13, 5, 2));
    EXPECT_EQ(ids(manager->heldRemoteEventsCopy()), (std::vector<std::int64_t>{4, 5, 7}));
    manager->dropHeldRemoteEvents(1);
    EXPECT_EQ(ids(manager->heldRemoteEventsCopy()), (std::vector<std::int64_t>{4, 7}));
}

TEST_F(EventManagerRemote, pending_creations_are_found_and_marked_done_once) {
    EventManager* manager = EventManager::instance();
    manager->appendRemoteEvent(SharedRemoteEvent(new RemoteEventEntity(remote_event(1, 6, 77, 5))));
    manager->appendRemoteEvent(SharedRemoteEvent(new RemoteEventEntity(remote_event(2, 3, 77, 5))));
    manager->appendRemoteEvent(SharedRemoteEvent(new RemoteEventEntity(remote_event(3, 3, 77, 5))));
    EXPECT_TRUE(manager->findPendingFileCreation(77, false));
    EXPECT_TRUE(manager->findPendingFileCreation(77, true));
    const auto queue = manager->remoteEventQueueCopy();
    EXPECT_TRUE(queue[1]->done);
    EXPECT_EQ(queue[1]->attempts, queue[1]->maxAttempts);
    EXPECT_FALSE(queue[2]->done);
    EXPECT_TRUE(manager->findPendingFileCreation(77, true));
    EXPECT_FALSE(manager->findPendingFileCreation(77, true));
    EXPECT_TRUE(manager->findPendingFolderCreation(77, false));
    EXPECT_FALSE(manager->findPendingFolderCreation(78, false));

    EXPECT_TRUE(manager->hasPendingEventInFolder(5) == true);  // the folder event is not done
    manager->findPendingFolderCreation(77, true);
    EXPECT_FALSE(manager->hasPendingEventInFolder(5));  // every event of folder 5 is done now
    manager->holdRemoteEvent(SharedRemoteEvent(new RemoteEventEntity(remote_event(4, 3, 80, 5))));
    EXPECT_TRUE(manager->hasPendingEventInFolder(5));
    EXPECT_FALSE(manager->hasPendingDownloadForTask(1, false));
    EXPECT_FALSE(manager->hasQueuedUploadForTask(1));
}

TEST_F(EventManagerRemote, the_intake_refuses_what_is_queued_handled_or_foreign_and_stores_the_rest) {
    EventManager* manager = EventManager::instance();
    paths->paths[999] = "404";
    paths->paths[998] = "no_connection";

    EXPECT_TRUE(manager->addRemoteEvent(remote_event(41, 3, 10, 500), true));
    ASSERT_EQ(manager->remoteEventQueueCopy().size(), 1);
    EXPECT_EQ(manager->remoteEventQueueCopy().front()->taskId, 1);
    EXPECT_EQ(stored(41, 1), std::make_pair(true, false));

    EXPECT_FALSE(manager->addRemoteEvent(remote_event(41, 3, 10, 500), true));   // already queued
    EXPECT_TRUE(manager->addRemoteEvent(remote_event(41, 15, 0, 0), true));      // a command: no check
    EXPECT_TRUE(manager->addRemoteEvent(remote_event(41, 3, 10, 500, 1), true)); // its task is known
    EXPECT_TRUE(manager->addRemoteEvent(remote_event(41, 3, 10, 500), false));   // no check asked
    EXPECT_EQ(manager->remoteEventQueueCopy().size(), 4);

    ASSERT_TRUE(databasemanager::instance()->saveEventNumber(50, true, 1, 0, QDateTime(), false));
    EXPECT_FALSE(manager->addRemoteEvent(remote_event(50, 3, 10, 500), true));   // handled already

    // A folder of no task: refused, and its number is stored as done for every task.
    EXPECT_FALSE(manager->addRemoteEvent(remote_event(60, 3, 10, 999), true));
    EXPECT_EQ(stored(60, 1), std::make_pair(true, true));
    EXPECT_EQ(stored(60, 2), std::make_pair(true, true));
    // Without a connection nothing says the event is foreign: it waits in the queue.
    EXPECT_TRUE(manager->addRemoteEvent(remote_event(61, 3, 10, 998), true));
    EXPECT_EQ(manager->remoteEventQueueCopy().size(), 5);

    // Folder creations and deletions at the top, and rights events, belong to task 1.
    EXPECT_TRUE(manager->addRemoteEvent(remote_event(62, 8, 10, 0), true));
    EXPECT_TRUE(manager->addRemoteEvent(remote_event(63, 17, 10, 999), true));
    const auto queue = manager->remoteEventQueueCopy();
    EXPECT_EQ(queue[queue.size() - 2]->taskId, 1);
    EXPECT_EQ(queue.back()->taskId, 1);
}

// During the start-up's event generation the events of no task are stored as done only every
// hundred elements and at the last one, so that a restart does not go through them all again.
TEST_F(EventManagerRemote, start_up_events_of_no_task_are_stored_done_every_hundred_and_at_the_end) {
    EventManager* manager = EventManager::instance();
    paths->paths[999] = "404";
    const int phase = manager->syncPhase();
    manager->setSyncPhase(1);
    std::vector<RemoteEventEntity> events;
    for (int i = 0; i < 250; ++i) events.push_back(remote_event(7000 + i, 3, 10 + i, 999));
    QList<RemoteEventEntity*> page;
    for (RemoteEventEntity& event : events) page.append(&event);
    manager->addRemoteEvents(page, true);
    manager->setSyncPhase(phase);

    std::vector<int> stored_at;
    for (int i = 0; i < 250; ++i)
        if (stored(7000 + i, 1) == std::make_pair(true, true)) stored_at.push_back(i);
    EXPECT_EQ(stored_at, (std::vector<int>{100, 200, 249}));
    EXPECT_TRUE(manager->remoteEventQueueCopy().isEmpty());
}

// A removed task's delayed events do not come back with the reloads of the delayed lists (every
// 120 s, and every 60 s for the proxy-delayed ones): nothing of a removed task may run again.
TEST_F(EventManagerRemote, the_reloads_of_the_delayed_lists_leave_a_removed_tasks_events_out) {
    EventManager* manager = EventManager::instance();
    constexpr int removed = 7;  // a task the task manager no longer lists
    const auto event_of = [](std::int64_t id, int task) {
        return SharedRemoteEvent(new RemoteEventEntity(remote_event(id, 3, 10 + id, 500, task)));
    };
    manager->delayRemoteEvents({event_of(81, 1), event_of(82, removed)});
    manager->addProxyDelayedRemoteEvent(event_of(83, 1));
    manager->addProxyDelayedRemoteEvent(event_of(84, removed));
    manager->loadDelayedEventList();
    manager->loadProxyDelayedEventList();
    std::vector<std::int64_t> queued;
    for (const SharedRemoteEvent& event : manager->remoteEventQueueCopy())
        if (event) queued.push_back(event->eventId);
    for (const SharedRemoteEvent& event : manager->heldRemoteEventsCopy())
        if (event) queued.push_back(event->eventId);
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (std::vector<std::int64_t>{81, 83}));
}

TEST_F(EventManagerRemote, engine_commands_go_first_and_are_not_stored) {
    EventManager* manager = EventManager::instance();
    manager->addRemoteEvent(remote_event(41, 3, 10, 500), true);
    EXPECT_TRUE(EventManager::raiseSyncChangesEvent(3));
    const auto queue = manager->remoteEventQueueCopy();
    ASSERT_EQ(queue.size(), 2);
    EXPECT_EQ(queue.front()->type, 35);
    EXPECT_EQ(queue.front()->taskId, 3);
    EXPECT_TRUE(queue.front()->priority);
    EXPECT_EQ(stored(0, 3).first, false);
}

TEST_F(EventManagerRemote, events_take_the_task_of_their_parent_or_target_when_stored) {
    EventManager* manager = EventManager::instance();
    auto* file_parent = folder_node(100, "root");
    add(file_parent, file_node(900, "a.txt"));
    ASSERT_TRUE(databasemanager::instance()->addFile(file_parent->files.front(), 1, true, true));
    delete file_parent;

    RemoteEventEntity row = remote_event(70, 3, 10, 500, 1);
    ASSERT_TRUE(databasemanager::instance()->addEventNumber(row, true));
    SharedRemoteEvent by_parent(new RemoteEventEntity(remote_event(70, 3, 10, 500)));
    by_parent->setDone(true);
    EXPECT_TRUE(manager->storeEventWithParentTask(by_parent));
    EXPECT_EQ(by_parent->taskId, 1);
    EXPECT_EQ(stored(70, 1), std::make_pair(true, true));  // the row of the task is updated
    SharedRemoteEvent unknown(new RemoteEventEntity(remote_event(71, 3, 10, 12345)));
    EXPECT_FALSE(manager->storeEventWithParentTask(unknown));
    EXPECT_EQ(unknown->taskId, 0);
    SharedRemoteEvent by_target(new RemoteEventEntity(remote_event(72, 4, 900, 0)));
    EXPECT_TRUE(manager->storeEventWithTargetTask(by_target));
    EXPECT_EQ(by_target->taskId, 1);
    EXPECT_TRUE(manager->localFolderExists(500));
    EXPECT_FALSE(manager->localFolderExists(501));
}
