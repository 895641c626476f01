/*
 * Tests two singletons: the one that cancels work on another thread and the one that holds the
 * list of synced tasks. A cancellation is only recorded under a thread id; the target raises it
 * itself at its next check. Tasks outlive a single test, so tests use their own ids and remove
 * what they add. The resolve tests find the task of a remote event from its parent folder: the
 * local cache is asked first, then the platform for the folder's path, then for the object's path
 * under the root that matched. Doubles stand in for the platform and record the requests.
 */
#include "api/model/folderinfo.h"
#include "api/model/remoteevententity.h"
#include "api/model/tessalyexception.h"
#include "core/seam.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "database/threadcanceller.h"
#include "support/doubles/db2_doubles.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace {

// Runs body on a new thread that first publishes its id; returns what body returned.
template <typename Body>
auto on_thread(std::promise<int>& id_out, std::future<void> go, Body body) {
    // The promise is held by reference and must outlive the thread; the future cannot be copied
    // and is moved in.
    return std::async(std::launch::async, [&id_out, go = std::move(go), body]() mutable {
        // The id goes out before the wait, so the test can aim a cancellation at a thread that has
        // not begun its work. No sleep is needed to get the order right.
        id_out.set_value(threadcanceller::current_thread_id());
        go.wait();
        return body();
    });
}

struct check_outcome {
    bool thrown = false;
    int code = 0;
    std::string message;
    bool has_details = false;
    bool second_check_thrown = false;
};

// Checks twice on purpose: the first check shows whether a request was waiting, the second whether
// raising it used it up.
check_outcome check_twice() {
    check_outcome outcome;
    try {
        threadcanceller::instance()->throw_if_cancelled();
    } catch (const tessalyexception& e) {
        outcome.thrown = true;
        outcome.code = e.code();
        outcome.message = e.message();
        outcome.has_details = e.details() != nullptr;
    }
    try {
        threadcanceller::instance()->throw_if_cancelled();
    } catch (const tessalyexception&) {
        outcome.second_check_thrown = true;
    }
    return outcome;
}

}  // namespace

TEST(ThreadCanceller, AnotherThreadIsCancelledOnceWithTheFirstReason) {
    std::promise<int> id;
    std::promise<void> go;
    auto result = on_thread(id, go.get_future(), check_twice);
    const int target = id.get_future().get();
    ASSERT_NE(target, threadcanceller::current_thread_id());
    threadcanceller::instance()->cancel_thread(target, "InterruptUpload");
    // The second request must not replace the first: the thread is told InterruptUpload, not
    // TaskDeleted.
    threadcanceller::instance()->cancel_thread(target, "TaskDeleted");
    go.set_value();
    const check_outcome outcome = result.get();
    EXPECT_TRUE(outcome.thrown);
    EXPECT_EQ(outcome.code, 5);
    EXPECT_EQ(outcome.message, "InterruptUpload");
    EXPECT_FALSE(outcome.has_details);  // no call stack
    EXPECT_FALSE(outcome.second_check_thrown);
    // Raising the exception also removes the registration, which is why the second check passed.
    EXPECT_FALSE(threadcanceller::instance()->is_registered(target));
}

TEST(ThreadCanceller, AThreadNotRegisteredReturnsAtOnceAndOthersStayRegistered) {
    std::promise<int> id;
    std::promise<void> go;
    auto result = on_thread(id, go.get_future(), check_twice);
    const int target = id.get_future().get();
    // An id other than the target's: its request must neither stop the target nor be swept away by
    // the target's check.
    const int bystander = target + 100000;
    threadcanceller::instance()->cancel_thread(bystander, "");
    go.set_value();
    const check_outcome outcome = result.get();
    EXPECT_FALSE(outcome.thrown);
    EXPECT_TRUE(threadcanceller::instance()->is_registered(bystander));
}

TEST(ThreadCanceller, ARegistrationLeftBehindDoesNotCancelTheNextTransfer) {
    // A request that arrived after the thread's last check of its first transfer.
    const int self = threadcanceller::current_thread_id();
    threadcanceller::instance()->cancel_thread(self, "");
    // The next transfer starts by clearing what was aimed at an earlier one.
    threadcanceller::instance()->clear_current();
    EXPECT_NO_THROW(threadcanceller::instance()->throw_if_cancelled());
    EXPECT_FALSE(threadcanceller::instance()->is_registered(self));
}

TEST(ThreadCanceller, ThreadIdsAreNeverReused) {
    std::vector<int> ids;
    // Each thread is joined before the next starts, so the vector needs no lock. It is also the
    // case in which a system may hand out a finished thread's native id again, which would let an
    // old request hit a new thread.
    for (int i = 0; i < 20; ++i)
        std::thread([&ids] { ids.push_back(threadcanceller::current_thread_id()); }).join();
    // std::unique only finds equal neighbours, so the ids have to be sorted first.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

class TaskManagerTest : public ::testing::Test {
protected:
    // Installed again before each test, because one of the resolve tests takes the doubles out.
    void SetUp() override { db2_doubles::install(); }

    // Builds an entry that the caller hands over to addTask; from then on the manager owns it and
    // the test keeps at most a plain pointer.
    std::unique_ptr<TaskInfo> make(int task_id, std::int64_t root, const std::string& path,
                                   bool synced = false, InitSyncPriority priority = None) {
        auto task = std::make_unique<TaskInfo>();
        task->task_id = task_id;
        task->remote_root_id = root;
        task->local_path = path;
        task->already_synced = synced;
        task->init_sync_priority = priority;
        return task;
    }
};

TEST_F(TaskManagerTest, DuplicateRemoteRootsAreRefusedAlsoAbove32Bits) {
    TaskManager* manager = TaskManager::instance();
    // 2^32 + 7 is 4294967303, which cut to 32 bits becomes 7, the root of task 102. The two are
    // told apart only if the whole 64-bit id is compared.
    const std::int64_t big = (std::int64_t{1} << 32) + 7;
    TaskInfo* first = manager->addTask(make(101, big, "/t/101"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->task_id, 101);
    EXPECT_NE(manager->addTask(make(102, 7, "/t/102")), nullptr);  // same low 32 bits: another folder
    // Refused: the manager frees the entry it does not keep (the sanitizer build sees a leak
    // otherwise) and says so.
    EXPECT_EQ(manager->addTask(make(103, big, "/t/103")), nullptr);
    EXPECT_EQ(manager->addTask(nullptr), nullptr);
    // The list gives out the very entry that addTask returned. The pointer is good only until
    // removeTask.
    EXPECT_EQ(manager->getTask(101), first);
    EXPECT_NE(manager->getTask(102), nullptr);
    EXPECT_EQ(manager->getTask(103), nullptr);
    EXPECT_EQ(manager->getTask(101)->remote_root_id, big);
    manager->removeTask(101);
    manager->removeTask(102);
}

TEST_F(TaskManagerTest, FlagsPrioritiesAndNeutralAnswers) {
    TaskManager* manager = TaskManager::instance();
    manager->addTask(make(201, 2001, "/t/201", false, Import));
    manager->addTask(make(202, 2002, "/t/202", true, None));
    auto odd = make(203, 2003, "/t/203");
    // A value outside the named priorities is kept as it is, but its name reads as none.
    odd->init_sync_priority = static_cast<InitSyncPriority>(9);
    manager->addTask(std::move(odd));

    EXPECT_EQ(manager->getInitSyncPriorityName(201), "import");
    EXPECT_EQ(manager->getInitSyncPriorityName(202), "none");
    EXPECT_EQ(manager->getInitSyncPriorityName(203), "none");
    // An id that is not in the list is no error: the name is empty, the priority None and the
    // flags false. Callers cannot tell this from a real None or false.
    EXPECT_EQ(manager->getInitSyncPriorityName(999), "");
    EXPECT_EQ(manager->getInitSyncPriority(999), None);
    EXPECT_EQ(manager->getInitSyncPriority(std::string("/t/201")), Import);
    EXPECT_FALSE(manager->isTaskReady(999));
    EXPECT_FALSE(manager->isAlreadySynced(999));

    EXPECT_TRUE(manager->hasUnsyncedTask());
    // Counted as a difference, since the shared list may hold tasks from elsewhere.
    const int synced_before = manager->countSyncedTasks();
    // Mind the order of the arguments: the flag comes first here, while setTaskReady takes the id
    // first.
    manager->setAlreadySynced(true, 201);
    EXPECT_TRUE(manager->isAlreadySynced(201));
    EXPECT_TRUE(manager->isTaskReady(201));
    EXPECT_EQ(manager->countSyncedTasks(), synced_before + 1);
    manager->setTaskReady(201, false);
    EXPECT_FALSE(manager->isTaskReady(201));
    manager->setScanState(201, 2);
    EXPECT_EQ(manager->getTask(201)->scan_state, 2);

    for (int id : {201, 202, 203})
        manager->removeTask(id);
}

TEST_F(TaskManagerTest, SetTaskIdMatchesThePathByteForByte) {
    // "\\" is an ordinary character of a name here: it neither is nor matches a "/".
    TaskManager* manager = TaskManager::instance();
    // Both tasks start with id 0, and the list accepts that. Their path is then what setTaskId
    // finds them by, and the root id read back shows that the right one was numbered.
    manager->addTask(make(0, 3001, "/home/u/Sync A"));
    manager->addTask(make(0, 3002, "/home/u/back\\slash"));
    // A refusal must leave the entry as it was: the same id is given to the correct path further
    // down and has to succeed.
    EXPECT_FALSE(manager->setTaskId("\\home\\u\\Sync A", 301));
    EXPECT_FALSE(manager->setTaskId("/home/u/back/slash", 302));
    EXPECT_TRUE(manager->setTaskId("/home/u/back\\slash", 302));
    EXPECT_EQ(manager->getTask(302)->remote_root_id, 3002);
    EXPECT_TRUE(manager->setTaskId("/home/u/Sync A", 301));
    EXPECT_EQ(manager->getTask(301)->remote_root_id, 3001);
    EXPECT_FALSE(manager->setTaskId("/nowhere", 303));
    manager->removeTask(301);
    manager->removeTask(302);
}

TEST_F(TaskManagerTest, RemovingATaskDropsItsHeldEventsEvenWhenItIsNotListed) {
    TaskManager* manager = TaskManager::instance();
    manager->addTask(make(401, 4001, "/t/401"));
    manager->removeTask(401);
    // Task 402 was never added, yet its held events are dropped too, remote before local, just as
    // for a listed task.
    manager->removeTask(402);
    EXPECT_EQ(manager->getTask(401), nullptr);
    EXPECT_EQ(db2_doubles::event_manager_calls(),
              (std::vector<std::string>{"dropRemote:401", "dropLocal:401", "dropRemote:402",
                                        "dropLocal:402"}));
}

class ResolveTest : public TaskManagerTest {
protected:
    void SetUp() override {
        TaskManagerTest::SetUp();
        TaskManager::instance()->addTask(make(501, big_root, "/t/501"));
        TaskManager::instance()->addTask(make(502, 5002, "/t/502"));
    }
    void TearDown() override {
        TaskManager::instance()->removeTask(501);
        TaskManager::instance()->removeTask(502);
    }
    // Only the parent is set. taskId stays 0 until an event is resolved, and the tests read it as
    // the sign that nothing was assigned.
    QSharedPointer<RemoteEventEntity> event_in(std::int64_t parent) {
        auto event = QSharedPointer<RemoteEventEntity>::create();
        event->parentId = parent;
        return event;
    }
    // 2^33 + 5 is 8589934597, so a root cut to 32 bits anywhere on the way would no longer match.
    const std::int64_t big_root = (std::int64_t{1} << 33) + 5;
};

TEST_F(ResolveTest, PlatformFailuresGiveTheirCodes) {
    // On the left is what the platform gives in place of a folder path, on the right the error
    // code the caller must get.
    const std::pair<const char*, int> cases[] = {
        {"404", 1}, {"403", 2}, {"401", 9}, {"no_connection", 10}};
    for (const auto& c : cases) {
        db2_doubles::set_folder_path(77, c.first);
        // Starts at -1, a value that none of the cases yields, so an error that was never written
        // shows up.
        int error = -1;
        auto event = event_in(77);
        EXPECT_FALSE(TaskManager::instance()->resolveRemoteEventTask(event, error)) << c.first;
        EXPECT_EQ(error, c.second) << c.first;
        EXPECT_EQ(event->taskId, 0);
    }
    db2_doubles::set_folder_path(77, "");
    int error = -1;
    EXPECT_FALSE(TaskManager::instance()->resolveRemoteEventTask(event_in(77), error));
    EXPECT_EQ(error, -1);
    // None of these answers led on to the second request, the one for the object's path.
    EXPECT_TRUE(db2_doubles::object_path_requests().empty());
}

TEST_F(ResolveTest, WithoutThePlatformClientTheEventStaysUnresolvedAsNoResponse) {
    // Takes out the doubles that SetUp installed. Having no client at all must end in the same
    // code 10 as no_connection above.
    seams::reset_all();
    int error = -1;
    auto event = event_in(88);
    EXPECT_FALSE(TaskManager::instance()->resolveRemoteEventTask(event, error));
    EXPECT_EQ(error, 10);
    EXPECT_EQ(event->taskId, 0);
}

TEST_F(ResolveTest, ThePathThroughATasksRootGivesThatTaskAskingForAFolder) {
    // The path lists folder ids from the top down: /-1/8589934597/12/. Its second part is the root
    // of task 501, so the event belongs there.
    db2_doubles::set_folder_path(88, "/-1/" + std::to_string(big_root) + "/12/");
    int error = -1;
    auto event = event_in(88);
    EXPECT_TRUE(TaskManager::instance()->resolveRemoteEventTask(event, error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(event->taskId, 501);
    const auto requests = db2_doubles::object_path_requests();
    ASSERT_EQ(requests.size(), 1u);
    // The second request joins the root found in the path with the event's parent, and asks for a
    // folder because a parent is never a file.
    EXPECT_EQ(requests[0].root_id, big_root);
    EXPECT_EQ(requests[0].object_id, 88);
    EXPECT_FALSE(requests[0].is_file);

    // Finding the task is not enough: when the object request is refused, its code becomes the
    // error and the event keeps taskId 0.
    db2_doubles::set_object_path_code(2);
    auto refused = event_in(88);
    EXPECT_FALSE(TaskManager::instance()->resolveRemoteEventTask(refused, error));
    EXPECT_EQ(error, 2);
    EXPECT_EQ(refused->taskId, 0);
}

TEST_F(ResolveTest, APathWithoutItsClosingSlashKeepsTheParentApart) {
    // The parent 5002 is itself the root of task 502 and is added to the end of the path. Joined
    // without a slash it would read /-1/125002 and match no root; kept apart it is /-1/12/5002.
    db2_doubles::set_folder_path(5002, "/-1/12");
    int error = -1;
    auto event = event_in(5002);
    EXPECT_TRUE(TaskManager::instance()->resolveRemoteEventTask(event, error));
    EXPECT_EQ(event->taskId, 502);
    const auto requests = db2_doubles::object_path_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].root_id, 5002);
}

TEST_F(ResolveTest, APathOutsideEveryRootLeavesTheErrorUntouched) {
    // 4242 is the root of neither task. The untouched -1 lets a caller tell an event that concerns
    // no task from a platform failure.
    db2_doubles::set_folder_path(99, "/-1/4242/");
    int error = -1;
    EXPECT_FALSE(TaskManager::instance()->resolveRemoteEventTask(event_in(99), error));
    EXPECT_EQ(error, -1);
    EXPECT_TRUE(db2_doubles::object_path_requests().empty());
}

TEST_F(ResolveTest, AFolderKnownToTheLocalCacheNeedsNoRequest) {
    FolderInfo folder;
    folder.id = 123;
    folder.name = "top";
    // Records the folder under task 502, so its parent id alone leads to the task and the platform
    // need not be asked.
    ASSERT_TRUE(databasemanager::instance()->addFolder(&folder, 502, true, true, false));
    int error = -1;
    auto event = event_in(123);
    EXPECT_TRUE(TaskManager::instance()->resolveRemoteEventTask(event, error));
    EXPECT_EQ(event->taskId, 502);
    // A hit in the cache leaves the error as it was, whereas the way through the platform sets it
    // to 0. Success must therefore be read from the return value.
    EXPECT_EQ(error, -1);
    EXPECT_TRUE(db2_doubles::folder_path_requests().empty());
    EXPECT_TRUE(db2_doubles::object_path_requests().empty());
}
