// The rules in front of the remote handlers: the selective-sync pre-check, the folder-move
// check, the dispatcher's unhandled types, and the selective-sync change words and texts.

#include "engine_test_support.h"

#include "database/taskmanager.h"
#include "engine/engine_seams.h"
#include "engine/eventworker.h"
#include "engine/move_sync_check.h"
#include "engine/remote_event_process_thread.h"
#include "engine/remote_precheck.h"
#include "engine/sync_changes.h"
#include "support/log_capture.h"

#include "api/support/call_support.h"

using namespace enginetest;

namespace {

// Folders: 10 the root (bits 7), 11 with bits 3, 12 with F only (4), 13 with bits 7, 14 not
// synchronised (0), 15 with S only; file 20 sits in 12.
class RemoteRules : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        root = kestro_test::make_temp_dir("rules") + "/root";
        FolderInfo* local = folder_node(10, "root", 7);
        FolderInfo* remote = folder_node(10, "root", 7);
        for (FolderInfo* tree : {local, remote}) {
            add(tree, folder_node(11, "three", 3));
            FolderInfo* f_only = add(tree, folder_node(12, "files", 4));
            add(f_only, file_node(20, "a.txt"));
            add(tree, folder_node(13, "seven", 7));
            add(tree, folder_node(14, "none", 0));
            add(tree, folder_node(15, "s", 1));
        }
        install_task(1, root, local, remote);
        const std::pair<qint64, int> bits[] = {{10, 7}, {11, 3}, {12, 4}, {13, 7}, {14, 0}, {15, 1}};
        for (const auto& b : bits) {
            databasemanager::instance()->disableFolderSyncType(1, b.first, 7);
            databasemanager::instance()->enableFolderSyncType(1, b.first, b.second);
        }
        auto task = std::make_unique<TaskInfo>();
        task->task_id = 1;
        task->local_path = root;
        task->remote_root_id = 10;
        TaskManager::instance()->addTask(std::move(task));
        install_engine_seams();
    }
    void TearDown() override {
        TaskManager::instance()->removeTask(1);
        EngineTest::TearDown();
    }

    SharedRemoteEvent event(int type, std::int64_t target, std::int64_t parent) {
        RemoteEventEntity e;
        e.setType(type);
        e.taskId = 1;
        e.targetId = target;
        e.parentId = parent;
        return SharedRemoteEvent(new RemoteEventEntity(e));
    }
    QList<SyncChange> stored_changes() {
        QList<SyncChange> changes;
        databasemanager::instance()->getSyncChanges(1, changes);
        return changes;
    }

    std::string root;
};

}  // namespace

TEST_F(RemoteRules, the_precheck_refuses_what_the_folder_bits_exclude) {
    struct row {
        int type;
        std::int64_t target, parent;
        bool refused;
        int type_after;
    };
    const row rows[] = {
        {3, 30, 11, true, 3},   // file created in a folder with bits 3
        {3, 30, 12, false, 3},  // with F
        {5, 30, 11, true, 5},
        {11, 30, 11, true, 11},
        {4, 20, 11, false, 5},  // a file moved out of a folder with F: deleted here
        {4, 20, 99, false, 5},  // into a folder the trees no longer have (deleted since): likewise
        {4, 20, 12, false, 4},
        {6, 40, 0, false, 6},   // parent 0 always passes
        {6, 40, 11, false, 6},  // D set
        {6, 40, 12, true, 6},   // D missing
        {8, 40, 12, true, 8},
        {7, 13, 10, false, 7},  // rename of a folder with S
        {7, 14, 10, true, 7},   // rename of a folder without S
        {7, 13, 14, false, 8},  // moved into a place not followed: deleted here, old parent kept
        {34, 1, 1, false, 34},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.target) + " in " + std::to_string(r.parent));
        const SharedRemoteEvent e = event(r.type, r.target, r.parent);
        EXPECT_EQ(precheck_remote_event(e), r.refused);
        EXPECT_EQ(e->type, r.type_after);
        if (r.type == 7 && r.type_after == 8) {
            EXPECT_EQ(e->parentId, 10);
        }
        // The deletion looks for the file in the folder that holds it here.
        if (r.type == 4 && r.type_after == 5) {
            EXPECT_EQ(e->parentId, 12);
        }
    }
}

// The platform moved the file into a folder, then deleted that folder with it; the move is
// handled after the folder's deletion. The file leaves the disk here too.
TEST_F(RemoteRules, a_file_moved_into_a_folder_deleted_since_is_deleted_here) {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/files")));
    kestro_test::write_file(root + "/files/a.txt", "");
    EventWorker worker{1};
    const SharedRemoteEvent moved = event(4, 20, 99);
    moved->eventId = 5;
    worker.processRemoteEvent(moved);
    EXPECT_FALSE(registry().has_file(1, 20, true));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(root + "/files/a.txt")));
}

TEST_F(RemoteRules, a_folder_moved_between_differently_synchronised_places_queues_its_changes) {
    // A fully synchronised folder moved into one with bits 3 loses D and F.
    const SharedRemoteEvent moved = event(7, 13, 11);
    EXPECT_FALSE(precheck_remote_event(moved));
    QList<int> types;
    for (const SyncChange& change : stored_changes()) types.append(change.type);
    EXPECT_EQ(types, (QList<int>{0x0020, 0x0040}));
    // Events raised while a change is applied pass unchanged.
    const SharedRemoteEvent raised = event(3, 30, 11);
    raised->raisedByChange = 1;
    EXPECT_FALSE(precheck_remote_event(raised));
}

TEST_F(RemoteRules, the_folder_move_check_refuses_only_partly_synchronised_into_not_fully) {
    const QString seven = QString::fromStdString(root + "/seven"), three = QString::fromStdString(root + "/three"),
                  none = QString::fromStdString(root + "/none");
    EXPECT_EQ(check_move_sync_states(1, three, three), 0);
    EXPECT_EQ(check_move_sync_states(1, three, seven), 1);
    EXPECT_EQ(check_move_sync_states(1, seven, three), 1);
    EXPECT_EQ(check_move_sync_states(1, seven, none), 2);
    EXPECT_EQ(check_move_sync_states(1, none, seven), 1);
    EXPECT_EQ(check_move_sync_states(1, none, three), 2);
}

TEST_F(RemoteRules, unhandled_types_are_logged_and_finished) {
    kestro_test::log_capture log(loglevel::debug);
    EventWorker worker(1);
    struct row {
        int type;
        std::string line;
    };
    const row rows[] = {{19, "[DBG] Evenement non gere evttype=DeleteUser evid=5"},
                        {24, "[DBG] Evenement non gere evttype=ResetRightsRequested evid=5"},
                        {34, "[DBG] Type de l'evenement inconnu evid=5 evttype=34"},
                        {21, ""},
                        {35, ""}};
    for (const row& r : rows) {
        const SharedRemoteEvent e = event(r.type, 1, 1);
        e->eventId = 5;
        EXPECT_TRUE(worker.processRemoteEvent(e)) << r.type;
        if (!r.line.empty()) {
            EXPECT_EQ(api_test::count_lines(log.text(), "DEBUG", r.line), 1) << r.line;
        }
    }
    // A refused event is finished without its handler.
    const SharedRemoteEvent refused = event(3, 30, 11);
    EXPECT_TRUE(worker.processRemoteEvent(refused));
    EXPECT_TRUE(refused->done);
}

TEST_F(RemoteRules, every_mask_transition_has_its_change_word) {
    const int masks[] = {0, 1, 3, 7};
    const std::map<std::pair<int, int>, int> words = {
        {{0, 1}, 0x0101}, {{0, 3}, 0x0301}, {{0, 7}, 0x070F}, {{1, 0}, 0x0010}, {{1, 3}, 0x0200}, {{1, 7}, 0x060E},
        {{3, 0}, 0x0010}, {{3, 1}, 0x6060}, {{3, 7}, 0x060E}, {{7, 0}, 0x0010}, {{7, 1}, 0x6060}, {{7, 3}, 0x4040}};
    FolderInfo folder;
    folder.id = 13;
    folder.parent_id = 10;
    for (int from : masks) {
        for (int to : masks) {
            QList<SyncChange> out;
            const auto found = words.find({from, to});
            EXPECT_EQ(compute_sync_state_changes(out, &folder, &from, &to), found != words.end()) << from << "->" << to;
            if (found == words.end()) {
                EXPECT_TRUE(out.isEmpty());
                continue;
            }
            ASSERT_EQ(out.size(), 1);
            EXPECT_EQ(out.first().type, found->second) << from << "->" << to;
            EXPECT_EQ(out.first().event_count, from == 1 && to == 3 ? 0 : -1);
        }
    }
}

TEST_F(RemoteRules, a_change_describes_itself_with_the_pseudo_folder_names) {
    SyncChange change;
    change.id = 7;
    change.type = 0x070F;
    change.target_id = 1042;
    change.parent_id = static_cast<std::int64_t>(-3);
    EXPECT_EQ(describe_sync_change(change).toStdString(),
              "add:SRDF" + std::string(9, ' ') + "on:SDF" + std::string(9, ' ') + "id:...7 target:...1042 parent:COMPANY");
    change.type = 0x6060;
    change.target_id = 0;
    change.parent_id = -1;
    EXPECT_EQ(describe_sync_change(change).toStdString(),
              std::string(9, ' ') + "del:.DF" + std::string(8, ' ') + "off:.DF id:...7 target:..ERROR parent:...ROOT");
}

TEST_F(RemoteRules, a_new_change_supersedes_those_of_the_folder_and_below) {
    databasemanager* db = databasemanager::instance();
    db->addSyncChange(1, 13, 10, 0x070F);
    db->addSyncChange(1, 99, 13, 0x070F);   // below 13
    db->addSyncChange(1, 11, 10, 0x0010);   // elsewhere
    SyncChange change;
    change.target_id = 13;
    change.parent_id = 10;
    change.type = 0x6060;
    apply_sync_changes({change}, 1);
    QList<std::int64_t> targets;
    for (const SyncChange& stored : stored_changes()) targets.append(stored.target_id);
    EXPECT_EQ(targets, (QList<std::int64_t>{11, 13}));
}

namespace {

// A stored change of object 13, then a newer one of the same object that supersedes it; returns
// once the cancellation thread is done.
void supersede_stored_change() {
    databasemanager::instance()->addSyncChange(1, 13, 10, 0x070F);
    SyncChange change;
    change.target_id = 13;
    change.parent_id = 10;
    change.type = 0x6060;
    apply_sync_changes({change}, 1);
    wait_for_sync_change_cancellations();
}

}  // namespace

// The superseded changes are cancelled on a thread of their own, which may be the first to ask
// for the remote batch thread: it still belongs to the manager, which stops and frees it.
TEST_F(RemoteRules, a_cancellation_before_the_pipeline_ran_leaves_the_batch_thread_with_the_manager) {
    EventManager* manager = EventManager::instance();
    supersede_stored_change();
    EXPECT_EQ(manager->remoteProcessThread()->parent(), manager);
    EXPECT_EQ(manager->remoteProcessThread()->thread(), manager->thread());
}

// With no engine running, the cancellation of superseded changes leaves the manager unmade: one
// made on the cancellation's own thread would outlive it and race the next caller's.
TEST_F(RemoteRules, a_cancellation_without_a_running_engine_makes_no_manager) {
    EventManager::destroy_instance();
    supersede_stored_change();
    EXPECT_EQ(EventManager::existing(), nullptr);
    QList<std::pair<std::int64_t, int>> stored;
    for (const SyncChange& kept : stored_changes())
        if (kept.target_id == 13) stored.append({kept.target_id, kept.type});
    EXPECT_EQ(stored, (QList<std::pair<std::int64_t, int>>{{13, 0x6060}}));
}
