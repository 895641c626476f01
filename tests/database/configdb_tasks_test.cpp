/*
 * Checks how synchronisation tasks and the records tied to them are stored in the configuration
 * database: event numbers, first-sync records, selected folders and named properties. The fixture
 * opens a new database file and holds one configuration record. A test changes that record, saves
 * it, reloads it and then compares both the reloaded record and the raw rows, so a mistake that
 * writing and reading share still shows. Failure cases use a duplicate folder, a missing table, a
 * lock from a second connection and a row that cannot be computed, and check that the stored list
 * survives or that the call reports failure.
 */
#include "database/configdb_tasks.h"

#include "core/translations.h"
#include "database/configdb_schema.h"
#include "database/configdb_settings.h"
#include "database/configdb_small.h"
#include "database/db_test_support.h"

#include <thread>

namespace {

using table_rows = std::vector<std::vector<std::string>>;

// Cut to 32 bits this would become 5000000000 - 4294967296 = 705032704, so a narrow bind or column
// read shows up as a wrong id.
constexpr std::int64_t BIG_ID = 5000000000LL;  // above 2^32

// The id stays at its default, which save_config takes as a task still to be inserted; a task that
// already carries an id is treated as stored.
synctask make_task(const std::string& folder, std::int64_t remote, SyncMode mode = TwoWays,
                   OverrideMode override_mode = NoOverride) {
    synctask t;
    t.local_folder = folder;
    t.remote_folder_Id = remote;
    t.sync_mode = mode;
    t.override_mode = override_mode;
    return t;
}

// The base class supplies the open database and its path; the record here plays the part of the
// configuration held in memory.
class TasksTest : public dbtest::new_file_test<configdb::create_schema> {
protected:
    void SetUp() override {
        // A fatal failure inside the base SetUp only leaves that function, so the macro is needed
        // to stop here as well.
        ASSERT_NO_FATAL_FAILURE(new_file_test::SetUp());
        record.apiHost = "host";
        record.accountid = "account-1";
        record.access_token = "token";
    }

    // Saves the record and reloads it, as the configuration holder does after every save.
    bool save_and_reload() {
        // The record is replaced by what the file holds, which is how new tasks get the ids that
        // later steps use. The reload happens even when the save failed, and the value returned is
        // that of the save alone.
        const bool saved = configdb::save_config(db, record);
        auto read = configdb::read_config(db);
        EXPECT_NE(read, nullptr);
        if (read)
            record = *read;
        return saved;
    }

    // Plain SQL is used instead of read_tasks, so the stored form itself is checked. The modes are
    // stored as numbers (sync_mode 0 is OneWayFromServer, 1 OneWayFromClient, 2 TwoWays) and the
    // watcher as a word. Ordering by id gives the order of insertion.
    table_rows task_rows() {
        return dbtest::rows(db, "SELECT local_folder, remote_folder_Id, sync_mode, override_mode, "
                                "filewatchertype FROM task ORDER BY id");
    }

    serverconfig record;
};

TEST_F(TasksTest, FirstTaskIsAddedThroughASaveAndTheLastRemovedKeepsTheAccount) {
    ASSERT_TRUE(configdb::save_config(db, record));  // no task at all: a valid configuration
    auto empty = configdb::read_config(db);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->tasks.empty());

    // The quote marks in the folder name would break a statement built by pasting text together.
    record.tasks.push_back(make_task("/home/u/Sync 'one'", BIG_ID, OneWayFromServer, OverrideAuto));
    ASSERT_TRUE(save_and_reload());
    ASSERT_EQ(record.tasks.size(), 1u);
    EXPECT_NE(record.tasks[0].id, 0);
    EXPECT_EQ(record.tasks[0].local_folder, "/home/u/Sync 'one'");
    EXPECT_EQ(record.tasks[0].remote_folder_Id, BIG_ID);
    EXPECT_EQ(record.tasks[0].sync_mode, OneWayFromServer);
    EXPECT_EQ(record.tasks[0].override_mode, OverrideAuto);
    EXPECT_EQ(task_rows(), (table_rows{{"/home/u/Sync 'one'", "5000000000", "0", "3", "Automatic"}}));

    // An empty list means that every stored task is to go, not that there is nothing to save. The
    // account fields must come through that unchanged.
    record.tasks.clear();
    ASSERT_TRUE(save_and_reload());
    EXPECT_TRUE(task_rows().empty());
    EXPECT_EQ(record.accountid, "account-1");
    EXPECT_EQ(record.access_token, "token");
    EXPECT_EQ(record.apiHost, "host");
}

TEST_F(TasksTest, NewChangedAndRemovedTasks) {
    record.tasks = {make_task("/a", 1), make_task("/b", BIG_ID + 1), make_task("/c", 3)};
    ASSERT_TRUE(save_and_reload());
    ASSERT_EQ(record.tasks.size(), 3u);
    // The ids are kept now because erasing b moves c from index 2 to index 1.
    const std::int32_t id_b = record.tasks[1].id;
    const std::int32_t id_c = record.tasks[2].id;
    // Both b and c get an event number, so the check below can tell a delete aimed at the removed
    // task from one that empties the table.
    dbtest::run(db, "INSERT INTO eventnumber VALUES(" + std::to_string(id_b) + ", '10', 'true', '0', '')");
    dbtest::run(db, "INSERT INTO eventnumber VALUES(" + std::to_string(id_c) + ", '11', 'true', '0', '')");
    ASSERT_TRUE(configdb::add_task_sync(db, id_b, "TwoWays", true));

    // b removed, c changes its watcher, d is new.
    record.tasks.erase(record.tasks.begin() + 1);
    // Index 1 is c after the erase.
    record.tasks[1].filewatchertype = Poller;
    record.tasks.push_back(make_task("/d", 4, OneWayFromClient, OverrideRemote));
    ASSERT_TRUE(save_and_reload());

    EXPECT_EQ(task_rows(), (table_rows{{"/a", "1", "2", "0", "Automatic"},
                                       {"/c", "3", "2", "0", "Poller"},
                                       {"/d", "4", "1", "2", "Automatic"}}));
    ASSERT_EQ(record.tasks.size(), 3u);
    EXPECT_EQ(record.tasks[1].filewatchertype, Automatic);  // never read back
    EXPECT_EQ(record.tasks[2].sync_mode, OneWayFromClient);
    EXPECT_EQ(record.tasks[2].override_mode, OverrideRemote);
    // The removed task's event numbers go with it; its first-sync record stays.
    EXPECT_EQ(dbtest::rows(db, "SELECT taskid FROM eventnumber"),
              (table_rows{{std::to_string(id_c)}}));
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM tasksync"), "1");
}

// A stored task's new direction is written by the next save; its folders and its id stay.
TEST_F(TasksTest, AStoredTaskTakesItsNewDirection) {
    record.tasks = {make_task("/a", 1), make_task("/b", 2)};
    ASSERT_TRUE(save_and_reload());
    const std::int32_t id_b = record.tasks[1].id;
    // The stored value starts as TwoWays, so each turn is a real change: 2 to 0, 0 to 1, then 1
    // back to 2. A save that skipped the update would fail on the first turn.
    for (const SyncMode mode : {OneWayFromServer, OneWayFromClient, TwoWays}) {
        SCOPED_TRACE(sync_mode_name(mode));
        record.tasks[1].sync_mode = mode;
        ASSERT_TRUE(save_and_reload());
        ASSERT_EQ(record.tasks.size(), 2u);
        EXPECT_EQ(record.tasks[1].id, id_b);
        EXPECT_EQ(record.tasks[1].sync_mode, mode);
        EXPECT_EQ(record.tasks[0].sync_mode, TwoWays);
        EXPECT_EQ(task_rows(), (table_rows{{"/a", "1", "2", "0", "Automatic"},
                                           {"/b", "2", std::to_string(static_cast<int>(mode)), "0", "Automatic"}}));
    }
}

TEST_F(TasksTest, ATaskWithAnIdButNoRowIsLeftAlone) {
    record.tasks = {make_task("/a", 1)};
    ASSERT_TRUE(save_and_reload());
    synctask ghost = make_task("/ghost", 9);
    // Adding 7 to the one stored id gives an id that matches no row. The save must neither insert
    // the task, since it has an id, nor fail because its update touches nothing.
    ghost.id = 7 + record.tasks[0].id;
    // Native differs from the stored Automatic, so an update that reached the wrong row would be
    // visible.
    ghost.filewatchertype = Native;
    record.tasks.push_back(ghost);
    ASSERT_TRUE(configdb::save_config(db, record));
    EXPECT_EQ(task_rows(), (table_rows{{"/a", "1", "2", "0", "Automatic"}}));
}

TEST_F(TasksTest, NewTasksStoreTheGenericFormOfTheirFolder) {
    // On Linux the generic form only folds repeated "/" (a backslash is part of a name).
    record.tasks = {make_task("/home//u///Sync\\caf\xc3\xa9", 1)};
    ASSERT_TRUE(save_and_reload());
    EXPECT_EQ(task_rows()[0][0], "/home/u/Sync\\caf\xc3\xa9");
}

TEST_F(TasksTest, AFailingInsertRollsBackTheWholeTaskList) {
    record.tasks = {make_task("/a", 1)};
    ASSERT_TRUE(save_and_reload());
    dbtest::log_capture log;
    // The good task comes before the duplicate on purpose: its insert has already succeeded when
    // the second one fails, so the rollback has something to undo. The old /a row must also keep
    // remote folder 1 and not take 3.
    record.tasks.push_back(make_task("/new", 2));
    record.tasks.push_back(make_task("/a", 3));  // the folder is unique
    EXPECT_FALSE(configdb::save_config(db, record));
    EXPECT_EQ(task_rows(), (table_rows{{"/a", "1", "2", "0", "Automatic"}}));
    const std::string text = log.text();
    EXPECT_NE(text.find("[FATAL]"), std::string::npos) << text;
    EXPECT_NE(text.find(translations::instance()->tr("TL2_ADD_TASKDIRSCONFIG_TO_CACHE_ERROR")),
              std::string::npos);
}

TEST_F(TasksTest, UnreadableTaskTableIsAFailureNotAnEmptyList) {
    // Settings are written without tasks, so the null from read_config below comes from the
    // missing task table and not from an absent account.
    ASSERT_TRUE(configdb::write_settings(db, record));
    dbtest::run(db, "DROP TABLE task");
    EXPECT_FALSE(configdb::read_tasks(db).has_value());
    EXPECT_EQ(configdb::read_config(db), nullptr);
    record.tasks = {make_task("/a", 1)};
    EXPECT_FALSE(configdb::save_config(db, record));
}

TEST_F(TasksTest, ATaskListReadThatFailsPartWayOrBehindALockIsAFailure) {
    // A list read in part would make the next save delete the tasks it did not read.
    record.tasks = {make_task("/a", 1), make_task("/b", 2), make_task("/c", 3), make_task("/d", 4)};
    ASSERT_TRUE(save_and_reload());
    const table_rows stored = task_rows();

    {
        // Another program is writing the file: the read cannot even start.
        dbtest::connection other(path);
        // In rollback-journal mode an exclusive transaction keeps readers out too, so the failure
        // comes before the first row. The inner block closes this connection before the table is
        // renamed.
        dbtest::run(other, "BEGIN EXCLUSIVE");
        EXPECT_FALSE(configdb::read_tasks(db).has_value());
        EXPECT_EQ(configdb::read_config(db), nullptr);
        dbtest::run(other, "ROLLBACK");
    }

    // The read fails on the third row, after giving two: the table is made a view whose third
    // row cannot be computed (an integer overflow).
    dbtest::run(db, "ALTER TABLE task RENAME TO task_rows");
    // The inner sum is the smallest 64-bit integer, whose absolute value does not fit, so SQLite
    // raises the error when it computes that row and not when it prepares the query. Ordering by
    // id puts /a and /b before it.
    dbtest::run(db, "CREATE VIEW task AS SELECT id, CASE WHEN local_folder = '/c' THEN "
                    "abs(-9223372036854775807 - 1) ELSE local_folder END AS local_folder, "
                    "remote_folder_Id, sync_mode, override_mode, filewatchertype FROM task_rows "
                    "ORDER BY id");
    EXPECT_FALSE(configdb::read_tasks(db).has_value());
    const std::unique_ptr<serverconfig> read = configdb::read_config(db);
    EXPECT_EQ(read, nullptr);
    // The view has to go first, because the table cannot take back a name that is in use.
    dbtest::run(db, "DROP VIEW task");
    dbtest::run(db, "ALTER TABLE task_rows RENAME TO task");
    // What the holder would write back at its next save, once the file reads again.
    if (read)
        configdb::save_config(db, *read);
    // Had the read returned just /a and /b, the save above would have deleted /c and /d, and this
    // comparison would show it.
    EXPECT_EQ(task_rows(), stored);
}

TEST_F(TasksTest, DeleteTasksRemovesEventNumbers) {
    dbtest::run(db, "INSERT INTO task(id, local_folder) VALUES(3, '/x'), (4, '/y'), (5, '/z')");
    dbtest::run(db, "INSERT INTO eventnumber VALUES(3, '1', 'false', '0', ''), "
                    "(4, '2', 'false', '0', ''), (5, '3', 'false', '0', '')");
    // An empty id list succeeds and must not be taken as "delete everything": row 4 is still there
    // at the end.
    EXPECT_TRUE(configdb::delete_tasks(db, {}, true));
    EXPECT_TRUE(configdb::delete_tasks(db, {3, 5}, true));
    EXPECT_EQ(dbtest::rows(db, "SELECT id FROM task"), (table_rows{{"4"}}));
    EXPECT_EQ(dbtest::rows(db, "SELECT taskid FROM eventnumber"), (table_rows{{"4"}}));
}

TEST_F(TasksTest, SingleTaskInsertAndDelete) {
    // Unlike a save of the whole list, this stores the folder text as given and leaves the watcher
    // column null.
    const std::int32_t first = configdb::add_task(db, make_task("C:\\Users\\it's", BIG_ID));
    ASSERT_NE(first, 0);
    EXPECT_EQ(dbtest::value(db, "SELECT local_folder FROM task"), "C:\\Users\\it's");
    EXPECT_EQ(dbtest::value(db, "SELECT filewatchertype IS NULL FROM task"), "1");
    // Adding the same folder again replaces the row where save_config would fail. The new row has
    // a new id, so an id kept from the first call no longer finds a task.
    const std::int32_t again = configdb::add_task(db, make_task("C:\\Users\\it's", 7));
    EXPECT_NE(again, 0);
    EXPECT_NE(again, first);
    EXPECT_EQ(dbtest::rows(db, "SELECT id, remote_folder_Id FROM task"),
              (table_rows{{std::to_string(again), "7"}}));

    dbtest::run(db, "INSERT INTO eventnumber VALUES(" + std::to_string(again) + ", '1', 'false', '0', '')");
    ASSERT_TRUE(configdb::add_task_sync(db, again, "none", false));
    // Here the task row alone is deleted. Its event number and first-sync record stay for the
    // caller to remove, whereas delete_tasks also takes the event numbers.
    EXPECT_TRUE(configdb::delete_task(db, again));
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM task"), "0");
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM eventnumber"), "1");
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM tasksync"), "1");
}

TEST_F(TasksTest, SelectedFolders) {
    // An empty selection is reported as false. Otherwise a list keeps its order and its
    // duplicates, and a task without one reads back as empty.
    EXPECT_FALSE(configdb::add_sync_folders(db, 1, {}));
    EXPECT_TRUE(configdb::add_sync_folders(db, 1, {BIG_ID, 12, BIG_ID}));
    EXPECT_TRUE(configdb::add_sync_folders(db, 2, {99}));
    EXPECT_EQ(configdb::sync_folders(db, 1), (QList<qint64>{BIG_ID, 12, BIG_ID}));
    EXPECT_EQ(configdb::sync_folders(db, 2), (QList<qint64>{99}));
    EXPECT_TRUE(configdb::sync_folders(db, 3).isEmpty());
}

TEST_F(TasksTest, FirstSyncRecords) {
    std::string priority = "unchanged";
    bool synced = true;
    // The result is -1 when there is no record and 1 when one is found; with no record the
    // priority passed in is left untouched.
    EXPECT_EQ(configdb::get_task_sync(db, 4, priority, synced), -1);
    EXPECT_EQ(priority, "unchanged");

    const std::string odd = "Two'Ways \"\xc3\xa9\"";
    ASSERT_TRUE(configdb::add_task_sync(db, 4, odd, false));
    EXPECT_EQ(configdb::get_task_sync(db, 4, priority, synced), 1);
    EXPECT_EQ(priority, odd);
    EXPECT_FALSE(synced);
    EXPECT_EQ(dbtest::value(db, "SELECT typeof(taskid) FROM tasksync"), "text");

    // This changes the flag and leaves the priority, while update_task_sync below writes both.
    ASSERT_TRUE(configdb::set_task_already_synced(db, 4, true));
    EXPECT_EQ(configdb::get_task_sync(db, 4, priority, synced), 1);
    EXPECT_TRUE(synced);
    EXPECT_EQ(priority, odd);
    ASSERT_TRUE(configdb::update_task_sync(db, 4, false, "OneWayFromServer"));
    EXPECT_EQ(configdb::get_task_sync(db, 4, priority, synced), 1);
    EXPECT_EQ(priority, "OneWayFromServer");
    EXPECT_FALSE(synced);
    EXPECT_TRUE(configdb::update_task_sync(db, 99, true, "x"));  // no row: succeeds

    dbtest::run(db, "UPDATE tasksync SET alreadysync = 'True'");
    EXPECT_EQ(configdb::get_task_sync(db, 4, priority, synced), 1);
    EXPECT_FALSE(synced);  // only the exact text "true"

    ASSERT_TRUE(configdb::add_task_sync(db, 5, "none", true));
    // Rows come back as 4, 5, x, 6. The id x ends the reading, so 6 is not returned although it is
    // valid.
    dbtest::run(db, "INSERT INTO tasksync VALUES('x', 'none', 'true')");
    ASSERT_TRUE(configdb::add_task_sync(db, 6, "none", true));
    const QList<configdb::tasksync_record> all = configdb::get_task_syncs(db);
    ASSERT_EQ(all.size(), 2);  // reading stops at the id that is not a number
    EXPECT_EQ(all[0].task_id, 4);
    EXPECT_EQ(all[1].task_id, 5);
    EXPECT_TRUE(all[1].already_synced);

    EXPECT_TRUE(configdb::delete_task_sync(db, 4));
    EXPECT_EQ(configdb::get_task_sync(db, 4, priority, synced), -1);
}

TEST_F(TasksTest, FirstSyncWritersWaitForALockedFile) {
    dbtest::held_lock other(path, dbtest::held_lock::write);
    other.release_after(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(configdb::add_task_sync(db, 8, "none", false));
    // The lock is released after 200 ms, but that timer starts slightly before this clock does, so
    // the bound is 150 to leave a margin.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    std::string priority;
    bool synced = true;
    // Reading the record back shows that the delayed write really happened.
    EXPECT_EQ(configdb::get_task_sync(db, 8, priority, synced), 1);
}

TEST_F(TasksTest, Properties) {
    std::string value = "x";
    bool found = true;
    // The return value says that the query worked; whether the property exists is told by the last
    // argument alone.
    EXPECT_TRUE(configdb::get_property(db, "disconnectmode", value, found));
    EXPECT_FALSE(found);

    const std::string name = "na'me \"\xc3\xa9\"";
    // Pasted into a statement, this value would end it early and then empty the table. One
    // remaining row with the exact text shows it was stored as data.
    const std::string text = "va'lue'); DELETE FROM property; --";
    ASSERT_TRUE(configdb::add_property(db, name, "first"));
    // A second add under the same name replaces the value, hence the count of 1.
    ASSERT_TRUE(configdb::add_property(db, name, text));
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM property"), "1");
    EXPECT_TRUE(configdb::get_property(db, name, value, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(value, text);

    // A second property is stored so that the delete can be seen to remove the named one and leave
    // this one.
    ASSERT_TRUE(configdb::add_property(db, "disconnectmode", "true"));
    EXPECT_TRUE(configdb::delete_property(db, name));
    EXPECT_TRUE(configdb::get_property(db, name, value, found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(configdb::get_property(db, "disconnectmode", value, found));
    EXPECT_EQ(value, "true");
}

}  // namespace
