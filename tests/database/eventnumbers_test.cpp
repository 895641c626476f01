/*
 * Exercises the storage of event numbers: rows that say, for a task and an event, whether the
 * event is done, how often it was tried and when. The tests write through the database manager,
 * the in-memory store and its writer, then read the table back through a separate SQLite
 * connection, which sees only committed data. Manager and store are singletons shared by the
 * tests, so the fixture empties the table first and the tests of the writer drain the store. Done
 * marks wait in memory until a flush, another use of the rows or the writer thread commits them,
 * and much of the checking concerns that order.
 */
#include "api/model/remoteevententity.h"
#include "core/translations.h"
#include "database/configdb_schema.h"
#include "database/databasemanager.h"
#include "database/db_test_support.h"
#include "database/eventnumber_store.h"
#include "database/eventnumber_table.h"
#include "database/taskmanager.h"
#include "support/thread_wakeups.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <QFileInfo>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

// Builds an entity in one expression. The day is text in day/month/year form; left out, it ends up
// as an empty last column in the stored row.
RemoteEventEntity event(std::int64_t id, int task, bool done = false, int retries = 0,
                        const QString& day = QString()) {
    RemoteEventEntity e;
    e.eventId = id;
    e.taskId = task;
    e.done = done;
    e.retries = retries;
    e.setLastTryDate(day);
    return e;
}

// Gives a test an empty event table, the manager under test and an independent view of the same
// file. What the manager still keeps in memory is invisible through that second connection, which
// is how the tests tell waiting from stored.
class EventNumbersTest : public ::testing::Test {
protected:
    // The manager comes first because it supplies the path of the file. Clearing the table matters
    // since the file outlives a single test, and several tests compare its whole content.
    void SetUp() override {
        manager_ = databasemanager::instance();
        ASSERT_TRUE(manager_->deleteAllEventNumbers());
        db_ = std::make_unique<dbtest::connection>(manager_->config_path());
    }
    // The default condition "1" is true for any row. Event ids are sorted as numbers, so 9 comes
    // before 10, and expected lists can be written in a fixed order: task, event, status,
    // attempts, last try day.
    std::vector<std::vector<std::string>> rows(const std::string& where = "1") {
        return dbtest::rows(*db_, "SELECT * FROM eventnumber WHERE " + where +
                                      " ORDER BY taskid, CAST(eventid AS NUMERIC)");
    }
    // Not owned. It dangles after destroy_instance(), so a test that destroys the manager must
    // fetch it again.
    databasemanager* manager_ = nullptr;
    // Held by pointer so that a test can close the connection and open another while the fixture
    // lives.
    std::unique_ptr<dbtest::connection> db_;
};

}  // namespace

TEST(RemoteEventEntityTest, DatesDoneAndCopies) {
    RemoteEventEntity e;
    EXPECT_EQ(e.type, 34);
    EXPECT_FALSE(e.lastTryDate.isValid());
    EXPECT_EQ(e.lastTryDateText(), "");
    // The text is read day first: 05/03/2026 is 5 March, at midnight.
    e.setLastTryDate(QStringLiteral("05/03/2026"));
    EXPECT_EQ(e.lastTryDate, QDateTime(QDate(2026, 3, 5), QTime(0, 0)));
    EXPECT_EQ(e.lastTryDateText(), "05/03/2026");
    // A text in another format does not leave the earlier date standing; the date becomes invalid.
    e.setLastTryDate(QStringLiteral("2026-03-05"));
    EXPECT_FALSE(e.lastTryDate.isValid());
    // Marking an event done also makes its attempts count as exhausted.
    e.setDone(true);
    EXPECT_TRUE(e.attemptsExhausted());
    e.setType(22);
    EXPECT_TRUE(e.typeFlagA && e.typeFlagB);
    e.eventId = 9;
    e.setProxyDelayed(true);
    RemoteEventEntity copy;
    copy = e;
    EXPECT_EQ(copy.eventId, 9);
    EXPECT_TRUE(copy.proxyDelayed);
    EXPECT_TRUE(copy.done);
    EXPECT_EQ(copy.attempts, e.attempts);
}

TEST_F(EventNumbersTest, AddingInsertsThenUpdatesOneRow) {
    // Event id 0 is accepted without error but stores nothing.
    EXPECT_TRUE(manager_->addEventNumber(event(0, 1), false));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(manager_->addEventNumber(event(50, 1, false, 2, "01/02/2026"), false));
    // With the last argument false, the row of the same task and event is looked for first, so
    // this second call overwrites status, attempts and day.
    EXPECT_TRUE(manager_->addEventNumber(event(50, 1, true, 3, "02/02/2026"), false));
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                          {"1", "50", "true", "3", "02/02/2026"}}));
    EXPECT_TRUE(manager_->addEventNumber(event(50, 1), true));  // insert only: a second row
    EXPECT_EQ(rows().size(), 2u);

    const RemoteEventEntity read = manager_->getEventNumber(50);
    EXPECT_EQ(read.eventId, 50);
    EXPECT_EQ(read.taskId, 1);
    // An unknown event is reported as an entity with id 0, not as an error.
    EXPECT_EQ(manager_->getEventNumber(51).eventId, 0);
}

TEST_F(EventNumbersTest, AListIsAddedLikeEachOfItsEventsInOneGo) {
    EXPECT_TRUE(manager_->addEventNumber(event(50, 1, false, 2, "01/02/2026"), false));
    // One entry for each case: id 0 is skipped, 50 updates its existing row, and 51 is inserted
    // once per task, because a row belongs to the pair of task and event.
    const QList<RemoteEventEntity> page{event(0, 1), event(50, 1, true, 3, "02/02/2026"),
                                        event(51, 1, false, 0, "02/02/2026"), event(51, 2)};
    EXPECT_TRUE(manager_->addEventNumbers(page));
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"1", "50", "true", "3", "02/02/2026"},
                                                             {"1", "51", "false", "0", "02/02/2026"},
                                                             {"2", "51", "false", "0", ""}}));
    EXPECT_TRUE(manager_->addEventNumbers(QList<RemoteEventEntity>()));
}

TEST_F(EventNumbersTest, DoneForOneTaskIsDoneForTheOthersThatHadNoRow) {
    // TaskManager is shared by the whole process, so these tasks are removed again at the end of
    // the test.
    for (int id : {1, 2, 3})
        TaskManager::instance()->addTask(std::make_unique<TaskInfo>(
            TaskInfo{"/t" + std::to_string(id), id, 9000 + id, true, true, None, 0}));
    // Task 1 gets an open row, task 2 none, and task 3 a row with four attempts of its own. Only
    // the first two may change below.
    manager_->addEventNumber(event(70, 1), true);
    manager_->addEventNumber(event(70, 3, false, 4, "03/03/2026"), true);

    EXPECT_TRUE(manager_->saveEventNumber(70, true, 1, 2, QDateTime(QDate(2026, 4, 1), QTime()), false));
    // The done mark is still in memory here; without the flush the separate connection would read
    // the old rows.
    EXPECT_TRUE(manager_->flushDoneMarks());
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                          {"1", "70", "true", "2", "01/04/2026"},
                          {"2", "70", "true", "2", "01/04/2026"},
                          {"3", "70", "false", "4", "03/03/2026"}}));
    // An event without a row for its task is not inserted for it.
    EXPECT_TRUE(manager_->saveEventNumber(71, false, 1, 0, QDateTime(), false));
    EXPECT_TRUE(rows("eventid='71'").empty());
    EXPECT_TRUE(manager_->saveEventNumber(0, true, 1, 0, QDateTime(), false));
    for (int id : {1, 2, 3})
        TaskManager::instance()->removeTask(id);
}

TEST_F(EventNumbersTest, OrderedListsAreNumericAndAnUnreadableRowStopsThem) {
    // Neither the insertion order nor the text order (10, 100, 9) is the numeric one, so a sort on
    // the text column would fail here. The largest id by text would be 9, not 100.
    for (std::int64_t id : {100, 9, 10})
        manager_->addEventNumber(event(id, 4, id == 9), true);
    auto ordered = manager_->getEventNumbersOrdered(4);
    ASSERT_TRUE(ordered);
    ASSERT_EQ(ordered->size(), 3u);
    EXPECT_EQ((*ordered)[0].event_id, 9);
    EXPECT_TRUE((*ordered)[0].done);
    EXPECT_EQ((*ordered)[1].event_id, 10);
    EXPECT_EQ((*ordered)[2].event_id, 100);
    EXPECT_EQ(manager_->getLastEventId(), 100);

    // An empty attempt count cannot be read as a number. The ordered list then fails as a whole
    // instead of returning a part that looks complete.
    dbtest::run(*db_, "UPDATE eventnumber SET attempt='' WHERE eventid='10'");
    EXPECT_FALSE(manager_->getEventNumbersOrdered(4));
    EXPECT_EQ(manager_->getLastEventId(), 100);  // attempt is not read there
    // This list has no failure result: it may hold one or both of the readable rows, or none, but
    // never the unreadable one.
    const auto listed = manager_->getEventNumbersOfTask(4);
    EXPECT_LE(listed.size(), 2);
    for (const RemoteEventEntity& e : listed)
        EXPECT_NE(e.eventId, 10);
}

TEST_F(EventNumbersTest, DeletionsAboveBelowAndGuards) {
    translations::instance()->load();
    // Three rows for task 6, and event 500 again under task 7 to show which deletions respect the
    // task.
    for (std::int64_t id : {5, 50, 500})
        manager_->addEventNumber(event(id, 6), true);
    manager_->addEventNumber(event(500, 7), true);
    {
        dbtest::log_capture log;
        // A limit of 0 or below is a guard: the call succeeds and logs, but deletes nothing. Taken
        // literally, "above 0" would remove every row of the task.
        EXPECT_TRUE(manager_->deleteEventNumbersAbove(6, 0));
        EXPECT_TRUE(manager_->deleteEventNumbersBelow(6, -1));
        const std::string text = log.text();
        EXPECT_NE(text.find("[DBG] Suppression des evenements superieur a evid=0"), std::string::npos);
        EXPECT_NE(text.find("[DBG] Suppression des evenements depuis evid=-1"), std::string::npos);
    }
    EXPECT_EQ(rows().size(), 4u);
    // Both limits are exclusive: of 5, 50 and 500, the first call drops 500, the second drops 5,
    // and 50 stays.
    EXPECT_TRUE(manager_->deleteEventNumbersAbove(6, 50));
    EXPECT_TRUE(manager_->deleteEventNumbersBelow(6, 50));
    EXPECT_EQ(rows("taskid=6"), (std::vector<std::vector<std::string>>{{"6", "50", "false", "0", ""}}));
    // This deletion names no task, so it reaches the row of task 7.
    EXPECT_TRUE(manager_->deleteEventNumber(500));
    EXPECT_TRUE(rows("taskid=7").empty());
    EXPECT_TRUE(manager_->deleteEventNumbers(6));
    EXPECT_TRUE(rows().empty());
}

TEST_F(EventNumbersTest, WritesWaitForAReaderAndReportOnlyWhatWasCommitted) {
    {
        // The reader's shared lock makes the commit busy for about 200 ms, so the insert can
        // succeed only by waiting or trying again. The lock's destructor joins its thread, so the
        // next block starts with the file free.
        dbtest::held_lock reader(manager_->config_path(), dbtest::held_lock::shared_read);
        reader.release_after(std::chrono::milliseconds(200));
        EXPECT_TRUE(manager_->addEventNumber(event(41, 3, true), true));
    }
    {
        dbtest::held_lock reader(manager_->config_path(), dbtest::held_lock::shared_read);
        reader.release_after(std::chrono::milliseconds(200));
        // The same wait for an update; its result, not done with two attempts, must be the one
        // found at the end.
        EXPECT_TRUE(manager_->updateEventNumber(event(41, 3, false, 2)));
    }
    eventnumberbatch batch;
    // A batch maps task, then event, to the done flag: event 42 of task 4 is done.
    batch[4][42] = true;
    {
        dbtest::held_lock reader(manager_->config_path(), dbtest::held_lock::shared_read);
        reader.release_after(std::chrono::milliseconds(200));
        EXPECT_TRUE(manager_->addEventNumbers(&batch));
    }
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"3", "41", "false", "2", ""},
                                                              {"4", "42", "true", "0", ""}}));
}

// Works on a file of its own, without the manager, because the trace must be set on the very
// connection that write_batch uses.
TEST(EventNumberBatch, FourHundredEntriesInThreeInsertStatements) {
    const std::string path = dbtest::temp_file("config.db");
    ASSERT_TRUE(configdb::create_schema(path));
    dbtest::connection db(path);
    dbtest::run(db, "INSERT INTO eventnumber VALUES(8, '3', 'true', '5', '01/01/2026')");
    dbtest::run(db, "INSERT INTO eventnumber VALUES(9, '3', 'true', '5', '01/01/2026')");
    eventnumberbatch batch;
    // Odd event ids are done, even ones are not; event 3 comes from i = 2 and is therefore done.
    for (int i = 0; i < 400; ++i)
        batch[8][i + 1] = (i % 2) == 0;

    std::vector<int> rows_per_insert;
    // SQLite calls back as each statement starts, which shows how the batch was split, something
    // the final rows cannot tell.
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void* out, void* stmt, void*) {
            const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            if (sql.rfind("INSERT INTO eventnumber SELECT", 0) == 0) {
                // The first row follows INSERT directly and each further one follows a UNION, so a
                // statement with 165 unions carries 166 rows.
                int unions = 0;
                for (std::size_t at = sql.find(" UNION SELECT "); at != std::string::npos;
                     at = sql.find(" UNION SELECT ", at + 1))
                    ++unions;
                static_cast<std::vector<int>*>(out)->push_back(unions + 1);
            }
            return 0;
        },
        &rows_per_insert);
    EXPECT_TRUE(eventnumbers::write_batch(batch, db));
    // Tracing ends here so that the checks below no longer reach the callback.
    sqlite3_trace_v2(db, 0, nullptr, nullptr);

    // 166 + 166 + 68 = 400, so no entry is lost or written twice at the borders between
    // statements.
    EXPECT_EQ(rows_per_insert, (std::vector<int>{166, 166, 68}));
    EXPECT_EQ(dbtest::value(db, "SELECT COUNT(*) FROM eventnumber WHERE taskid=8"), "400");
    // The task's earlier row for event 3 was replaced; the other task's stays.
    EXPECT_EQ(dbtest::rows(db, "SELECT status, attempt, lastretrydate FROM eventnumber WHERE "
                               "taskid=8 AND eventid='3'"),
              (std::vector<std::vector<std::string>>{{"true", "0", ""}}));
    EXPECT_EQ(dbtest::value(db, "SELECT attempt FROM eventnumber WHERE taskid=9"), "5");
}

TEST_F(EventNumbersTest, TheWriterHoldsAFailedBatchAndRetriesItFirst) {
    translations::instance()->load();
    // Discards what earlier tests may have left in the shared store, which would otherwise end up
    // in this writer's first batch.
    eventnumberstore::instance()->take_pending();
    eventnumbershandler writer;
    EXPECT_TRUE(writer.run_once());  // nothing pending
    EXPECT_FALSE(writer.holds_batch());

    eventnumberstore::instance()->add(11, 1, true);
    eventnumberstore::instance()->add(11, 2, false);
    // With the table renamed away the write fails for certain, and renaming it back later is a
    // complete repair.
    dbtest::run(*db_, "ALTER TABLE eventnumber RENAME TO eventnumber_away");
    {
        dbtest::log_capture log;
        EXPECT_FALSE(writer.run_once());
        EXPECT_TRUE(writer.holds_batch());
        eventnumberstore::instance()->add(11, 3, true);  // waits while the held batch fails
        EXPECT_FALSE(writer.run_once());
        const std::string text = log.text();
        EXPECT_NE(text.find("Le lot est conservé pour un nouvel essai."), std::string::npos);
        EXPECT_NE(text.find("Nouvel essai dans une seconde."), std::string::npos);
    }
    dbtest::run(*db_, "ALTER TABLE eventnumber_away RENAME TO eventnumber");
    // A single run stores the held events 1 and 2 and also event 3, which had stayed in the store
    // meanwhile.
    EXPECT_TRUE(writer.run_once());
    EXPECT_FALSE(writer.holds_batch());
    EXPECT_EQ(rows("taskid=11").size(), 3u);
}

TEST_F(EventNumbersTest, AnIdleWriterThreadTouchesNoFile) {
    eventnumberstore::instance()->take_pending();
    const auto before = std::filesystem::last_write_time(manager_->config_path());
    boost::thread thread([] {
        eventnumbershandler writer;
        writer.run();
    });
    // Long enough for a loop that woke every second to come round twice.
    boost::this_thread::sleep_for(boost::chrono::milliseconds(2200));
    // run() does not return by itself; the interruption ends its wait, and the join makes sure
    // nothing writes after the comparison.
    thread.interrupt();
    thread.join();
    EXPECT_EQ(std::filesystem::last_write_time(manager_->config_path()), before);
}

TEST_F(EventNumbersTest, TheWriterThreadSleepsUntilANumberComesAndStoresItAtOnce) {
    eventnumberstore::instance()->take_pending();
    boost::thread thread([] {
        eventnumbershandler writer;
        writer.run();
    });
    // Past its first look; a thread that looked every second would be switched in three times.
    boost::this_thread::sleep_for(boost::chrono::milliseconds(1200));
    const long before = kestro_test::other_threads_switches();
    boost::this_thread::sleep_for(boost::chrono::milliseconds(3000));
    // The switch count covers the other threads of the process, so it says nothing about the
    // writer where the runtime has a waking thread of its own.
    if (!kestro_test::runtime_thread_wakes) {
        EXPECT_LE(kestro_test::other_threads_switches() - before, 1);
    }

    const auto added = std::chrono::steady_clock::now();
    eventnumberstore::instance()->add(12, 7, true);
    // Polls through the test's connection, and gives up after ten seconds so that a writer that
    // never wakes fails the test instead of hanging it.
    while (rows("taskid=12").empty() && std::chrono::steady_clock::now() - added < std::chrono::seconds(10))
        boost::this_thread::sleep_for(boost::chrono::milliseconds(10));
    EXPECT_EQ(rows("taskid=12").size(), 1u);
    // Woken by the number, not by a period: the quiet window above already rules polling out, and
    // the commit's flush can take over a second on a busy disk.
    EXPECT_LT(std::chrono::steady_clock::now() - added, std::chrono::milliseconds(3000));
    // The checks above are non-fatal so that this point is reached even when one fails; a writer
    // left running would interfere with later tests.
    thread.interrupt();
    thread.join();
}

// Done rows of many events cost the disk one commit, and no use of the file misses them: a read
// sees them, and a later write of the same row is not overturned by them.
TEST_F(EventNumbersTest, DoneRowsShareOneCommitAndComeBeforeAnyOtherUse) {
    QList<RemoteEventEntity> open_rows;
    for (int id = 1; id <= 40; ++id)
        open_rows.append(event(id, 5));
    ASSERT_TRUE(manager_->addEventNumbers(open_rows));
    const QDateTime day(QDate(2026, 4, 2), QTime());
    // SQLite raises this counter in the file header when a transaction changes the file, so the
    // difference counts commits.
    const std::uint32_t before = kestro_test::sqlite_change_counter(manager_->config_path());
    for (int id = 1; id <= 40; ++id)
        EXPECT_TRUE(manager_->saveEventNumber(id, true, 5, 1, day, false));
    // Nothing is stored done before it is written with the others.
    EXPECT_EQ(kestro_test::sqlite_change_counter(manager_->config_path()), before);
    EXPECT_EQ(rows("taskid=5 AND status='true'").size(), 0u);

    // Asking the manager for one event first writes all forty waiting marks, hence exactly one
    // more commit.
    EXPECT_TRUE(manager_->getEventNumber(7).done);
    EXPECT_EQ(kestro_test::sqlite_change_counter(manager_->config_path()), before + 1);
    EXPECT_EQ(rows("taskid=5 AND status='true' AND attempt='1' AND lastretrydate='02/04/2026'").size(), 40u);

    // A later use of the file, and the rows that must remain once it has run after a waiting done
    // mark.
    struct later_use {
        const char* what;
        std::function<void()> use;
        std::vector<std::vector<std::string>> rows;
    };
    const std::vector<later_use> uses = {
        {"an update back to not done", [&] { manager_->updateEventNumber(event(50, 5, false, 3)); },
         {{"5", "50", "false", "3", ""}}},
        {"a deletion of the task's rows", [&] { manager_->deleteEventNumbers(5); }, {}},
        {"a removal of the event", [&] { manager_->deleteEventNumber(50); }, {}},
    };
    for (const later_use& use : uses) {
        ASSERT_TRUE(manager_->deleteAllEventNumbers());
        manager_->addEventNumber(event(50, 5), true);
        EXPECT_TRUE(manager_->saveEventNumber(50, true, 5, 0, QDateTime(), false));
        use.use();
        // Gives a mark that had outlived the later use its chance to show: for the update it would
        // turn the row back to done.
        EXPECT_TRUE(manager_->flushDoneMarks());
        EXPECT_EQ(rows(), use.rows) << use.what;
    }
    // A mark for an event without a row under its task inserts none, also when the row comes
    // after it.
    ASSERT_TRUE(manager_->deleteAllEventNumbers());
    EXPECT_TRUE(manager_->saveEventNumber(60, true, 5, 0, QDateTime(), false));
    manager_->addEventNumber(event(60, 5), true);
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"5", "60", "false", "0", ""}}));
}

TEST_F(EventNumbersTest, TheWriterThreadStoresWaitingDoneRows) {
    eventnumberstore::instance()->take_pending();
    manager_->addEventNumber(event(81, 6), true);
    boost::thread thread([] {
        eventnumbershandler writer;
        writer.run();
    });
    EXPECT_TRUE(manager_->saveEventNumber(81, true, 6, 0, QDateTime(), false));
    const auto saved = std::chrono::steady_clock::now();
    // Reading through the separate connection matters: a read through the manager would write the
    // waiting marks itself and hide a writer that does nothing.
    while (rows("taskid=6 AND status='true'").empty() &&
           std::chrono::steady_clock::now() - saved < std::chrono::seconds(10))
        boost::this_thread::sleep_for(boost::chrono::milliseconds(10));
    EXPECT_EQ(rows("taskid=6 AND status='true'").size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - saved, std::chrono::milliseconds(2500));
    thread.interrupt();
    thread.join();
}

// Every row of one event is found through the index of event rows, also in a file made before
// it (the manager adds it when it opens the files): a scan of the table per event would make
// each synchronised file cost more the more files went before it.
TEST_F(EventNumbersTest, RowsOfOneEventAreFoundThroughTheirIndex) {
    // The last column of EXPLAIN QUERY PLAN holds the readable step, including the name of the
    // index used.
    const auto plan = [this](const std::string& sql) {
        std::string text;
        for (const auto& row : dbtest::rows(*db_, "EXPLAIN QUERY PLAN " + sql))
            text += row.back() + "\n";
        return text;
    };
    // The first round checks the file as the fixture found it, the second the file whose index was
    // dropped and added again on opening. The second round's drop is followed by a reopening too,
    // so later tests find the index in place.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& sql :
             {std::string("SELECT * FROM eventnumber WHERE eventid=12 AND taskid=3;"),
              std::string("UPDATE eventnumber SET status='true', attempt=0 WHERE eventid=12 AND taskid=3")})
            EXPECT_NE(plan(sql).find("USING INDEX eventnumber_eventid_idx"), std::string::npos)
                << sql << "\n" << plan(sql);
        // A file of the earlier format.
        dbtest::run(*db_, "DROP INDEX eventnumber_eventid_idx");
        // The test's connection is closed before the manager goes, and both are fetched anew,
        // since the old manager pointer is no longer valid.
        db_.reset();
        databasemanager::destroy_instance();
        manager_ = databasemanager::instance();
        db_ = std::make_unique<dbtest::connection>(manager_->config_path());
    }
}
