/*
 * Runs the folder cache's queue of changes and its folder rights against a real SQLite file. The
 * fixture makes a new database with three remote folder rows, on which the rights tests depend.
 * Tests then call the folderscache functions and read the result back, either through the same
 * functions or with plain SQL when the stored form matters. A change enters the queue with an id
 * that also gives its place, moves from pending to running to finished as its event count is set
 * and lowered, and raises an event through a test double when it finishes.
 */
#include "api/model/folderinfo.h"
#include "database/changes_queue.h"
#include "database/folderscache.h"
#include "database/db_test_support.h"
#include "support/doubles/db2_doubles.h"

#include <gtest/gtest.h>

namespace {

class ChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        db2_doubles::install();
        path_ = dbtest::temp_file("folderscache.db");
        ASSERT_TRUE(folderscache::create_schema(path_));
        db_ = std::make_unique<dbtest::connection>(path_);
        // Remote folders 10 and 11 of task 1, 10 also in task 2.
        dbtest::run(*db_, "INSERT INTO RemoteFolders VALUES(1, 10, 'a', NULL, 0, '')");
        // Folder 11 has 10 as its parent, so deleting 10 in the rights test can take 11 with it.
        dbtest::run(*db_, "INSERT INTO RemoteFolders VALUES(1, 11, 'b', 10, 0, '')");
        dbtest::run(*db_, "INSERT INTO RemoteFolders VALUES(2, 10, 'a', NULL, 0, '')");
    }
    sqlite3* db() { return db_->get(); }
    // The default condition "1" is true for every row and counts the whole table. The result is
    // text, so callers compare it with strings.
    std::string count(const std::string& where = "1") {
        return dbtest::value(db(), "SELECT COUNT(*) FROM Changes WHERE " + where);
    }
    // An event_count of -1 means that there is no count and is stored as NULL, while 0 is stored
    // as a real 0.
    SyncChange change(std::int64_t target, int type, int event_count = -1) {
        SyncChange c;
        c.target_id = target;
        c.parent_id = 1;
        c.type = type;
        c.event_count = event_count;
        return c;
    }

    std::string path_;
    std::unique_ptr<dbtest::connection> db_;
};

}  // namespace

TEST_F(ChangesTest, RightsBitsFollowTheRemoteFolderRows) {
    EXPECT_FALSE(folderscache::write_sync_type(1, 99, 7, db()));  // not a remote folder of task 1
    EXPECT_FALSE(folderscache::write_sync_type(3, 10, 7, db()));
    // A folder without a rights row reads as 0, so the two refused writes left nothing behind.
    EXPECT_EQ(folderscache::folder_sync_type(1, 10, db()), 0);

    EXPECT_TRUE(folderscache::set_sync_type_bits(1, 10, 3, db()));  // creates the row
    EXPECT_EQ(folderscache::folder_sync_type(1, 10, db()), 3);
    EXPECT_TRUE(folderscache::set_sync_type_bits(1, 10, 4, db()));  // adds to it
    EXPECT_EQ(folderscache::folder_sync_type(1, 10, db()), 7);
    // SQLite's total counts every row written on this connection, even one rewritten with the same
    // value. An equal total therefore proves that no write took place, which reading the bits back
    // could not show.
    const int writes = sqlite3_total_changes(db());
    EXPECT_TRUE(folderscache::set_sync_type_bits(1, 10, 3, db()));  // already there: nothing written
    EXPECT_EQ(sqlite3_total_changes(db()), writes);
    EXPECT_EQ(folderscache::folder_sync_type(1, 10, db()), 7);
    // Clearing every bit leaves the row in place with 0; it does not delete it.
    EXPECT_TRUE(folderscache::clear_sync_type_bits(1, 10, 7, db()));
    EXPECT_EQ(dbtest::value(db(), "SELECT sync_type FROM FolderRights WHERE folder_id=10"), "0");

    EXPECT_TRUE(folderscache::clear_sync_type_bits(1, 11, 1, db()));  // creates nothing
    EXPECT_EQ(dbtest::value(db(), "SELECT COUNT(*) FROM FolderRights WHERE folder_id=11"), "0");

    // 263 is 256 + 7, so the bit above the low eight is dropped and 7 is read.
    dbtest::run(db(), "UPDATE FolderRights SET sync_type=263 WHERE folder_id=10");
    EXPECT_EQ(folderscache::folder_sync_type(1, 10, db()), 7);  // low 8 bits

    FolderInfo a, b;
    a.id = 10;
    b.id = 11;
    EXPECT_TRUE(folderscache::write_sync_type_list(1, {&a, &b}, 5, db()));
    EXPECT_EQ(folderscache::folder_sync_type(1, 11, db()), 5);
    EXPECT_FALSE(folderscache::write_sync_type_list(1, {}, 5, db()));

    dbtest::run(db(), "DELETE FROM RemoteFolders WHERE task_id=1 AND id=10");  // 11 goes too
    EXPECT_EQ(dbtest::value(db(), "SELECT COUNT(*) FROM FolderRights"), "0");
}

TEST_F(ChangesTest, AddingChangesSkipsRepeatsAndNeverReusesIds) {
    const std::int64_t first = folderscache::add_change(1, 10, 1, 256, db());
    EXPECT_GT(first, 0);
    EXPECT_EQ(folderscache::add_change(1, 10, 1, 256, db()), 0);
    EXPECT_EQ(count(), "1");
    const std::int64_t other_task = folderscache::add_change(2, 10, 1, 256, db());
    EXPECT_GT(other_task, first);

    // Two of these four are skipped without failing the call: 10/256 is already queued and the
    // second 11/512 repeats the one before it. Task 1 ends with 10, 11 and 12, three rows.
    EXPECT_TRUE(folderscache::add_changes(1, {change(10, 256), change(11, 512), change(11, 512),
                                              change(12, 16, 0)},
                                          db()));
    EXPECT_EQ(count("task_id=1"), "3");
    EXPECT_EQ(dbtest::value(db(), "SELECT event_count FROM Changes WHERE target_id=12"), "0");
    EXPECT_EQ(dbtest::value(db(), "SELECT event_count IS NULL FROM Changes WHERE target_id=11"),
              "1");
    EXPECT_FALSE(folderscache::add_changes(1, {}, db()));

    // Only rows still in the table count as repeats: once deleted, the same task, target and type
    // can be added again, under a higher id.
    folderscache::delete_change(other_task, db());
    EXPECT_GT(folderscache::add_change(2, 10, 1, 256, db()), other_task);
}

TEST_F(ChangesTest, ReplacingIsAllOrNothingAndOnlyForTheTask) {
    folderscache::add_change(1, 10, 1, 256, db());
    folderscache::add_change(2, 10, 1, 256, db());

    // An empty replacement succeeds and leaves the queue as it was; it does not clear it. Adding
    // an empty list, by contrast, returns false.
    EXPECT_TRUE(folderscache::replace_changes(1, {}, db()));
    EXPECT_EQ(count("task_id=1"), "1");

    // A repeated target and type fails the whole replacement.
    EXPECT_FALSE(folderscache::replace_changes(1, {change(20, 1), change(20, 1)}, db()));
    // The old change is still there and is the only one, so the first change to 20, valid by
    // itself, was undone with the repeat.
    EXPECT_EQ(count("task_id=1 AND target_id=10"), "1");
    EXPECT_EQ(count("task_id=1"), "1");

    EXPECT_TRUE(folderscache::replace_changes(1, {change(20, 1), change(21, 2, 3)}, db()));
    EXPECT_EQ(count("task_id=1"), "2");
    EXPECT_EQ(count("task_id=1 AND target_id=10"), "0");
    EXPECT_EQ(count("task_id=2"), "1");
    EXPECT_EQ(dbtest::value(db(), "SELECT event_count FROM Changes WHERE target_id=21"), "3");
}

TEST_F(ChangesTest, ReplacingWaitsForAReaderAndReportsOnlyWhatWasCommitted) {
    folderscache::add_change(1, 10, 1, 256, db());
    {
        dbtest::held_lock reader(path_, dbtest::held_lock::shared_read);
        // SQLite cannot commit to the file while another connection holds a shared lock. The
        // replacement can return true only by waiting out these 200 ms.
        reader.release_after(std::chrono::milliseconds(200));
        EXPECT_TRUE(folderscache::replace_changes(1, {change(20, 1)}, db()));
    }
    db_.reset();  // closing would roll back a transaction left open
    dbtest::connection fresh(path_);
    EXPECT_EQ(dbtest::value(fresh, "SELECT group_concat(target_id) FROM Changes WHERE task_id=1"),
              "20");
}

TEST_F(ChangesTest, TheQueueWalksEveryTaskInOrderOfArrival) {
    // Tasks are interleaved as 2, 1, 2, so a walk grouped by task would give another order than
    // one by id.
    const std::int64_t a = folderscache::add_change(2, 10, 1, 256, db());
    const std::int64_t b = folderscache::add_change(1, 11, 10, 4096, db());
    const std::int64_t c = folderscache::add_change(2, 12, 10, 512, db());
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    SyncChange next;
    std::int64_t after = 0;
    while (folderscache::next_change(after, next, db())) {
        seen.push_back({next.id, next.target_id});
        after = next.id;
    }
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{a, 10}, {b, 11}, {c, 12}}));
    // Past the last change the call returns false and must not touch the caller's object, which
    // the preset id shows.
    SyncChange untouched;
    untouched.id = 42;
    EXPECT_FALSE(folderscache::next_change(c, untouched, db()));
    EXPECT_EQ(untouched.id, 42);

    QList<SyncChange> of_task;
    EXPECT_TRUE(folderscache::changes_of_task(2, of_task, db()));
    ASSERT_EQ(of_task.size(), 2);
    EXPECT_EQ(of_task[0].id, a);
    EXPECT_EQ(of_task[1].type, 512);
}

TEST_F(ChangesTest, TheStateMachine) {
    const std::int64_t id = folderscache::add_change(2, 10, 1, 256, db());
    SyncChange read;
    auto state_of = [&]() {
        // next_change returns the first change after the given id, so id - 1 yields this very
        // change, whatever its state.
        EXPECT_TRUE(folderscache::next_change(id - 1, read, db()));
        return std::make_pair(static_cast<int>(read.state), read.event_count);
    };
    EXPECT_EQ(state_of(), std::make_pair(0, -1));  // pending
    EXPECT_TRUE(folderscache::has_unfinished_changes(db()));

    // A pending change stays pending when decremented, and raises nothing.
    EXPECT_TRUE(folderscache::decrement_event_count(id, 1, true, db()));
    EXPECT_EQ(state_of(), std::make_pair(0, -1));
    EXPECT_TRUE(db2_doubles::event_manager_calls().empty());

    EXPECT_TRUE(folderscache::set_event_count(id, 2, db()));
    EXPECT_EQ(state_of(), std::make_pair(1, 2));  // running
    // A running change no longer counts as unfinished here; a pending one does.
    EXPECT_FALSE(folderscache::has_unfinished_changes(db()));

    EXPECT_TRUE(folderscache::reset_running_changes(db()));
    EXPECT_EQ(state_of(), std::make_pair(0, -1));
    // Running again with a count of 2: taking 1 leaves 1 and the change still runs, then taking 2
    // gives -1, which finishes it.
    folderscache::set_event_count(id, 2, db());

    EXPECT_TRUE(folderscache::decrement_event_count(id, 1, true, db()));
    EXPECT_EQ(state_of(), std::make_pair(1, 1));
    EXPECT_TRUE(db2_doubles::event_manager_calls().empty());

    EXPECT_TRUE(folderscache::decrement_event_count(id, 2, true, db()));
    EXPECT_EQ(state_of(), std::make_pair(2, -1));  // finished below zero
    // The apply-changes event goes to the change's own task.
    EXPECT_EQ(db2_doubles::event_manager_calls(), std::vector<std::string>{"raise:2"});

    folderscache::set_event_count(id, 0, db());
    EXPECT_EQ(state_of(), std::make_pair(2, 0));
    // With the third argument false the count is lowered but no event is raised. The recorded
    // calls are not cleared between steps, so the size stays at the one call from before.
    EXPECT_TRUE(folderscache::decrement_event_count(id, 1, false, db()));
    EXPECT_EQ(db2_doubles::event_manager_calls().size(), 1u);  // no check, no event

    EXPECT_TRUE(folderscache::delete_changes({id}, db()));
    EXPECT_EQ(count(), "0");
}

TEST_F(ChangesTest, ReadingARowMatchesColumnsByName) {
    // The type column also carries the state above its low 16 bits: 65536 is 1 shifted by 16,
    // which reads as Running, and 4096 is the type.
    dbtest::run(db(), "INSERT INTO Changes VALUES(7, 1, 10, 1, 65536 + 4096, 5)");
    sqldb::statement st(db(), "SELECT event_count, type, task_id, id, target_id FROM Changes");
    ASSERT_EQ(st.step(), SQLITE_ROW);
    SyncChange change;
    // A value left from an earlier use of the object, to show that a column missing from the
    // SELECT resets its field.
    change.parent_id = 99;
    folderscache::read_change_row(change, st.get());
    EXPECT_EQ(change.id, 7);
    EXPECT_EQ(change.target_id, 10);
    EXPECT_EQ(change.parent_id, 0);  // not selected: reset
    EXPECT_EQ(change.type, 4096);    // low 16 bits
    EXPECT_EQ(change.event_count, 5);
    EXPECT_EQ(change.state, SyncChange::Running);
}
