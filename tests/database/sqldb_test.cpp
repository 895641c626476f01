/*
 * Exercises the sqldb layer on real SQLite files: opening, single statements, batches, waiting for
 * locks, kept statements and the journal. The fixture gives each of its tests a new file with a
 * table whose k is unique, so a repeated key is the ready-made execution error. Lock tests block
 * the file from a second connection, let it go after a delay or once the call has returned, and
 * judge by the clock or by an interruption whether the call waited. The last tests watch the
 * journal on disk, one of them after a child process has died inside a transaction.
 */
#include "database/sqldb.h"

#include "core/translations.h"
#include "database/db_test_support.h"
#include "support/files.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using dbtest::connection;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class SqldbTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dbtest::temp_file("t.db");
        db = sqldb::open(path);
        // A fatal failure in SetUp keeps the test body from running, so no test works on a null
        // connection.
        ASSERT_NE(db, nullptr);
        dbtest::run(db, "CREATE TABLE t (k TEXT UNIQUE, v TEXT)");
    }
    // Closes whatever db holds at the end, so a test that reopens the file must store the new
    // connection in db, as the commit test does.
    void TearDown() override { sqldb::close(db); }

    std::string path;
    sqlite3* db = nullptr;
};

// SQLite keeps this switch per connection and not in the file, so it has to be set again at each
// opening.
TEST_F(SqldbTest, OpenTurnsForeignKeysOn) {
    EXPECT_EQ(dbtest::value(db, "PRAGMA foreign_keys"), "1");
}

TEST_F(SqldbTest, OpenFailureIsLoggedWithThePathAndGivesNoConnection) {
    translations::instance()->load();
    dbtest::log_capture log;
    // SQLite creates a missing file but not a missing folder, so this opening must fail. The quote
    // and the space check that the path reaches the log unaltered.
    const std::string bad = kestro_test::make_temp_dir("db") + "/missing folder/x'.db";
    EXPECT_EQ(sqldb::open(bad), nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("[ERROR]"), std::string::npos) << text;
    EXPECT_NE(text.find(bad), std::string::npos) << text;
}

// The databases name the account and every synced path: the user's alone, whatever the umask and
// whether or not the file system keeps a folder's default access-control list. The journal
// takes the database's mode.
TEST(SqldbFileMode, ADatabaseAndItsJournalAreTheUsersAlone) {
    // Under umask 022 a file created as 0644 stays 0644, so the 0600 expected below cannot come
    // from the umask.
    kestro_test::umask_scope umask(022);
    const std::string folder = kestro_test::make_temp_dir("db-mode");
    const std::string path = folder + "/config.db";
    sqlite3* db = sqldb::open(path);
    ASSERT_NE(db, nullptr);
    // PERSIST leaves the journal file in place after a commit, so its mode can still be read once
    // the connection is closed.
    dbtest::run(db, "PRAGMA journal_mode=PERSIST");
    dbtest::run(db, "CREATE TABLE t (k TEXT)");
    dbtest::run(db, "INSERT INTO t VALUES ('x')");
    sqldb::close(db);
    EXPECT_EQ(kestro_test::mode_of(path), 0600u);
    ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
    EXPECT_EQ(kestro_test::mode_of(path + "-journal"), 0600u);
    EXPECT_EQ(kestro_test::mode_of(folder), 0755u) << "only the file is the database's";
}

TEST_F(SqldbTest, ExecRunsOnlyTheFirstStatementOfTheText) {
    // The second insert is dropped without an error: exec still returns true, and only the row a
    // is there. Several statements go through exec_all instead.
    EXPECT_TRUE(sqldb::exec("INSERT INTO t VALUES('a', '1'); INSERT INTO t VALUES('b', '2')", db));
    EXPECT_EQ(dbtest::value(db, "SELECT group_concat(k) FROM t"), "a");
}

TEST_F(SqldbTest, SyntaxErrorIsRecordedButExecutionFailureIsNot) {
    dbtest::log_capture log;
    // VALUE for VALUES fails while the text is parsed, and that is the kind of failure that gets
    // logged together with its SQL.
    EXPECT_FALSE(sqldb::exec("INSERT INTO t VALUE('x')", db));
    const std::string after_syntax = log.text();
    EXPECT_NE(after_syntax.find("SQL REQUEST :\nINSERT INTO t VALUE('x')\nERROR :\n"),
              std::string::npos)
        << after_syntax;
    EXPECT_NE(after_syntax.find("syntax error"), std::string::npos);

    dbtest::log_capture second;
    ASSERT_TRUE(sqldb::exec("INSERT INTO t VALUES('a', '1')", db));
    // This text parses and fails only when it runs, on the repeated key. The caller learns of it
    // from the return value and last_message, not from the log.
    EXPECT_FALSE(sqldb::exec("INSERT INTO t VALUES('a', '2')", db));
    EXPECT_EQ(second.text().find("SQL REQUEST"), std::string::npos);
    EXPECT_EQ(sqldb::last_message(db), "UNIQUE constraint failed: t.k");
}

TEST_F(SqldbTest, BusyRuleWaitsForAnotherConnectionsLock) {
    dbtest::held_lock other(path, dbtest::held_lock::write);
    other.release_after(milliseconds(300));
    const auto start = steady_clock::now();
    EXPECT_TRUE(sqldb::exec_waiting("INSERT INTO t VALUES('a', '1')", db));
    // The 300 ms countdown starts before the clock does, so the call may see slightly less than
    // the full delay; 250 leaves room for that.
    EXPECT_GE(steady_clock::now() - start, milliseconds(250));
    EXPECT_EQ(dbtest::value(db, "SELECT v FROM t WHERE k = 'a'"), "1");
}

TEST_F(SqldbTest, BusyRuleEndsAtOnceOnAnyOtherError) {
    ASSERT_TRUE(sqldb::exec("INSERT INTO t VALUES('a', '1')", db));
    // The lock is let go only once the call has returned: waiting for it would never end.
    dbtest::held_lock other(path, dbtest::held_lock::write);
    // SQLite finds a missing table while parsing the text. That is not a busy error, so there is
    // nothing to wait for and the call must return with the lock still held.
    EXPECT_FALSE(sqldb::exec_waiting("INSERT INTO missing VALUES(1)", db));
    EXPECT_EQ(sqldb::last_message(db), "no such table: missing");
    other.release_after(milliseconds(0));
}

TEST_F(SqldbTest, BusyRuleOnAPreparedStatementWaitsToo) {
    dbtest::held_lock other(path, dbtest::held_lock::write);
    other.release_after(milliseconds(200));
    // Preparing an insert needs no write lock, so this succeeds while the other connection holds
    // it. The wait takes place in the step.
    sqldb::statement st(db, "INSERT INTO t VALUES(?, ?)");
    ASSERT_TRUE(st.ok());
    st.bind(1, std::string("k"));
    st.bind(2, std::string("v"));
    const auto start = steady_clock::now();
    EXPECT_TRUE(sqldb::step_waiting(st));
    EXPECT_GE(steady_clock::now() - start, milliseconds(150));
    st.finalize();
    EXPECT_EQ(dbtest::value(db, "SELECT v FROM t WHERE k = 'k'"), "v");

    // The lock is gone by now, so the false comes from the repeated key, an error that
    // step_waiting does not retry.
    sqldb::statement duplicate(db, "INSERT INTO t VALUES('k', 'w')");
    EXPECT_FALSE(sqldb::step_waiting(duplicate));
}

TEST_F(SqldbTest, TheWaitIsAnInterruptionPoint) {
    dbtest::held_lock other(path, dbtest::held_lock::write);
    std::atomic<bool> interrupted{false};
    // A Boost thread is needed because std::thread has no interrupt(). If the insert simply
    // returned, the flag would stay false and the test would fail.
    boost::thread writer([&] {
        try {
            sqldb::exec_waiting("INSERT INTO t VALUES('a', '1')", db);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    // Gives the writer time to get into its wait. An earlier interruption would not be lost
    // either: Boost keeps it pending until the thread's next interruption point.
    std::this_thread::sleep_for(milliseconds(120));
    writer.interrupt();
    // The lock is still held: only the interruption can end the wait.
    writer.join();
    EXPECT_TRUE(interrupted);
    other.release_after(milliseconds(0));
}

TEST_F(SqldbTest, CommitWaitsWhileAReaderHoldsTheFile) {
    ASSERT_TRUE(sqldb::exec("INSERT INTO t VALUES('a', '1')", db));
    // A shared lock still lets a writer reserve the file and change pages in its own cache, but a
    // commit needs the file to itself. So the batch and its insert go through at once, and only
    // the commit has to wait.
    dbtest::held_lock reader(path, dbtest::held_lock::shared_read);

    sqldb::begin_batch(db);
    ASSERT_TRUE(sqldb::exec("INSERT INTO t VALUES('b', '2')", db));
    reader.release_after(milliseconds(200));
    const auto start = steady_clock::now();
    EXPECT_TRUE(sqldb::commit_waiting(db));
    EXPECT_GE(steady_clock::now() - start, milliseconds(150));

    sqldb::close(db);
    // Reopened so that the count comes from what reached the file: the row a from before the batch
    // and b from within it.
    db = sqldb::open(path);
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM t"), "2");
}

TEST_F(SqldbTest, EndingABatchCommitsOnlyWorkThatSucceeded) {
    sqldb::begin_batch(db);
    ASSERT_TRUE(sqldb::exec("INSERT INTO t VALUES('a', '1')", db));
    // Passing false rolls the batch back and also returns false, so the result tells whether the
    // work was committed, not whether the ending went well.
    EXPECT_FALSE(sqldb::end_batch(false, db));
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM t"), "0");

    dbtest::held_lock reader(path, dbtest::held_lock::shared_read);
    sqldb::begin_batch(db);
    ASSERT_TRUE(sqldb::exec("INSERT INTO t VALUES('b', '2')", db));
    reader.release_after(milliseconds(150));
    EXPECT_TRUE(sqldb::end_batch(true, db));
    // Autocommit is on again only when no transaction is left open, which the next begin_batch
    // relies on.
    EXPECT_TRUE(sqlite3_get_autocommit(db));
    // A second connection sees committed rows only. Finding b alone shows that the commit took
    // place and that a went with the first batch.
    dbtest::connection other(path);
    EXPECT_EQ(dbtest::value(other, "SELECT group_concat(k) FROM t"), "b");
}

TEST_F(SqldbTest, ExecAllStopsAtTheFirstFailure) {
    EXPECT_FALSE(sqldb::exec_all({"INSERT INTO t VALUES('a', '1')", "INSERT INTO missing VALUES(1)",
                                  "INSERT INTO t VALUES('c', '3')"},
                                 db));
    // Outside a batch each statement stands by itself: the first row stays and the third statement
    // is not run. A caller that wants all or nothing must open a batch around the list.
    EXPECT_EQ(dbtest::value(db, "SELECT group_concat(k) FROM t"), "a");
    EXPECT_TRUE(sqldb::exec_all({}, db));
}

TEST_F(SqldbTest, BatchFrameRollsBackEverything) {
    sqldb::begin_batch(db);
    ASSERT_TRUE(sqldb::exec("INSERT INTO t VALUES('a', '1')", db));
    EXPECT_EQ(sqldb::rollback(db), SQLITE_OK);
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM t"), "0");
    // The frame keeps the journal on disk, where a killed write finds it again.
    EXPECT_EQ(dbtest::value(db, "PRAGMA journal_mode"), "truncate");
}

TEST_F(SqldbTest, QuotedAndNonAsciiTextsAreStoredUnchanged) {
    // Pasted into the SQL, this text would close its literal and go on as a DROP TABLE; bound as a
    // parameter it is only data.
    const std::string tricky = "it's \"quoted\"'); DROP TABLE t; -- \xc3\xa9t\xc3\xa9 \xe6\x97\xa5";
    sqldb::statement st(db, "INSERT INTO t VALUES(?, ?)");
    st.bind(1, tricky);
    st.bind(2, tricky);
    EXPECT_EQ(st.step(), SQLITE_DONE);
    st.finalize();
    sqldb::statement read(db, "SELECT k, v FROM t");
    ASSERT_EQ(read.step(), SQLITE_ROW);
    // Both ways of reading must agree. Columns count from 0, while the parameters bound above
    // count from 1.
    EXPECT_EQ(read.text(0), tricky);
    EXPECT_EQ(sqldb::column_text(read.get(), 1), tricky);
    EXPECT_EQ(read.step(), SQLITE_DONE);
}

TEST_F(SqldbTest, NullReadsAsEmptyText) {
    dbtest::run(db, "INSERT INTO t VALUES(NULL, NULL)");
    sqldb::statement read(db, "SELECT k FROM t");
    ASSERT_EQ(read.step(), SQLITE_ROW);
    // text() gives the same answer for NULL and for an empty string, so code that must tell them
    // apart has to ask is_null().
    EXPECT_EQ(read.text(0), "");
    EXPECT_TRUE(read.is_null(0));
}

TEST_F(SqldbTest, FinalisedSuccessfulReadLeavesNotAnError) {
    sqldb::statement read(db, "SELECT * FROM t");
    // The loop ends on SQLITE_DONE, which is not SQLITE_OK. Only after finalising does the
    // connection's last code read as success.
    while (read.step() == SQLITE_ROW) {
    }
    read.finalize();
    EXPECT_TRUE(sqldb::last_ok(db));
}

// A kept statement is parsed once per connection: the next use of its text takes the same
// statement back, rewound and without the values bound before.
TEST_F(SqldbTest, AKeptStatementIsTakenAgainRewoundAndWithoutItsBindings) {
    dbtest::run(db, "INSERT INTO t VALUES('a', '1')");
    dbtest::run(db, "INSERT INTO t VALUES('b', '2')");
    // The parameter is selected as a column to make its binding visible: the first use reads back
    // the bound text, and a later use reads NULL if the binding was cleared.
    const std::string sql = "SELECT k, ?1 FROM t ORDER BY k";
    sqlite3_stmt* first = nullptr;
    {
        sqldb::statement st;
        ASSERT_TRUE(st.prepare_kept(db, sql));
        ASSERT_TRUE(st.bind(1, std::string("bound")));
        ASSERT_EQ(st.step(), SQLITE_ROW);
        EXPECT_EQ(st.text(1), "bound");
        // The pointer is kept beyond the block to compare identities. It stays valid because the
        // connection, not st, owns a kept statement.
        first = st.get();
        EXPECT_TRUE(sqldb::is_kept(db, first));
    }
    sqldb::statement again;
    ASSERT_TRUE(again.prepare_kept(db, sql));
    EXPECT_EQ(again.get(), first);
    // The first use had already stepped onto this row, so reading a again shows that the statement
    // was rewound.
    ASSERT_EQ(again.step(), SQLITE_ROW);
    EXPECT_EQ(again.text(0), "a");
    EXPECT_TRUE(again.is_null(1));

    // Used twice at once (a nested use), the text gets a statement of its own.
    sqldb::statement nested;
    ASSERT_TRUE(nested.prepare_kept(db, sql));
    EXPECT_NE(nested.get(), first);
    ASSERT_EQ(nested.step(), SQLITE_ROW);
    EXPECT_EQ(nested.text(0), "a");
    EXPECT_FALSE(sqldb::is_kept(db, nested.get()));
}

// Handed back, a kept statement leaves the connection's message as finalising leaves it, and
// it holds no lock: another connection can take the file for itself.
TEST_F(SqldbTest, AKeptStatementHandedBackLeavesTheMessageAndNoLock) {
    dbtest::run(db, "INSERT INTO t VALUES('a', '1')");
    const std::string insert = "INSERT INTO t VALUES(?1, '2')";
    // The same failing insert runs once as a plain statement and once as a kept one; codes and
    // message must not differ between the two.
    for (const bool kept : {false, true}) {
        sqldb::statement st;
        ASSERT_TRUE(kept ? st.prepare_kept(db, insert) : st.prepare(db, insert));
        st.bind(1, std::string("a"));
        EXPECT_EQ(st.step(), SQLITE_CONSTRAINT) << kept;
        EXPECT_EQ(st.finalize(), SQLITE_CONSTRAINT) << kept;
        EXPECT_EQ(sqldb::last_message(db), "UNIQUE constraint failed: t.k") << kept;
    }
    {
        sqldb::statement read;
        ASSERT_TRUE(read.prepare_kept(db, "SELECT k FROM t"));
        // Stepped once and not to the end, the read is still active and holds its shared lock, so
        // it is finalize() that has to let go.
        ASSERT_EQ(read.step(), SQLITE_ROW);
        EXPECT_EQ(read.finalize(), SQLITE_OK);
        EXPECT_TRUE(sqldb::last_ok(db));
    }
    connection other(path);
    // BEGIN EXCLUSIVE fails while another connection holds even a shared lock on the file.
    EXPECT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
}

// Closing finalises what the connection keeps: the close succeeds, no statement is left over.
TEST(SqldbKeptStatements, CloseFinalisesThemAndAFullSetPreparesAsBefore) {
    const std::string path = dbtest::temp_file("kept.db");
    sqlite3* db = sqldb::open(path);
    ASSERT_NE(db, nullptr);
    dbtest::run(db, "CREATE TABLE t (k TEXT)");
    std::vector<sqlite3_stmt*> kept;
    for (int i = 0; i < 100; ++i) {
        sqldb::statement st;
        // The number makes each text different, from SELECT 0 to SELECT 99, so no statement can be
        // taken again and each one asks for a place in the set.
        ASSERT_TRUE(st.prepare_kept(db, "SELECT " + std::to_string(i) + " FROM t"));
        if (sqldb::is_kept(db, st.get()))
            kept.push_back(st.get());
    }
    // The set is bounded; past it, texts are prepared and finalised as plain statements.
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), 100u);
    // sqlite3_close answers SQLITE_BUSY while statements are left unfinalised. The collected
    // pointers serve only for counting and must not be used after this.
    EXPECT_EQ(sqldb::close(db), SQLITE_OK);
}

TEST(HasAllBitsTest, Table) {
    struct row {
        std::uint32_t flags;
        std::uint8_t mask;
        bool expected;
    };
    // A row is true when flags & mask equals mask: 6 & 7 is 6, so false, while 0x107 & 7 is 7, so
    // true whatever the higher bits. A mask of 0 asks for nothing and holds even for flags of 0.
    const row rows[] = {{0, 0, true}, {0xFFFFFFFF, 0, true}, {1, 3, false}, {3, 3, true},
                        {7, 7, true}, {6, 7, false},        {5, 4, true},  {0x107, 7, true}};
    for (const row& r : rows)
        EXPECT_EQ(has_all_bits(r.flags, r.mask), r.expected) << r.flags << " " << int(r.mask);
}

}  // namespace

// Each write of a cache outside a batch made a new journal file and deleted it.
TEST(SqldbCacheJournal, TheWritesOfACacheKeepOneJournalEmptiedAtEachCommit) {
    const std::string path = dbtest::temp_file("cache.db");
    connection db(path);
    dbtest::run(db, "CREATE TABLE t (v TEXT)");
    const std::string journal = path + "-journal";
    std::uint64_t inode = 0;
    for (int i = 0; i < 20; ++i) {
        dbtest::run(db, "INSERT INTO t VALUES ('" + std::to_string(i) + "')");
        ASSERT_TRUE(std::filesystem::exists(journal)) << i;
        // The commit empties the journal instead of deleting it; an empty journal has nothing to
        // roll back, so the next opening leaves the data as it is.
        EXPECT_EQ(std::filesystem::file_size(journal), 0u) << i;
        struct stat st {};
        ASSERT_EQ(::stat(journal.c_str(), &st), 0);
        // The first round sets the reference. The same inode in the later rounds means the file
        // was reused, not created anew.
        if (i == 0) inode = st.st_ino;
        EXPECT_EQ(st.st_ino, inode) << i;
    }
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM t"), "20");
}

// A write killed halfway, some of its pages already in the file, is undone at the next opening.
TEST(SqldbCacheJournal, AWriteKilledHalfwayIsUndoneAtTheNextOpening) {
    const std::string path = dbtest::temp_file("killed.db");
    {
        connection db(path);
        dbtest::run(db, "CREATE TABLE t (v BLOB)");
        dbtest::run(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                        "INSERT INTO t SELECT zeroblob(1000) FROM n");
    }
    // The block above has closed its connection first, because an SQLite connection must not be
    // carried across a fork.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = sqldb::open(path);
        // A one-page cache writes changed pages into the file before the commit.
        sqlite3_exec(db, "PRAGMA cache_size = 1", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // Both length and content change, 1000 zero bytes becoming 3000 random ones, so a page
        // left over from this write would show in the sum or in the comparison below. _exit then
        // ends the child with neither commit nor rollback.
        sqlite3_exec(db, "UPDATE t SET v = randomblob(3000)", nullptr, nullptr, nullptr);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A journal with content proves that the write was really cut short; without it the checks
    // below would pass with nothing to undo.
    ASSERT_GT(std::filesystem::file_size(path + "-journal"), 0u) << "the killed write left no journal";
    // By the first read at the latest, SQLite finds the journal left behind and puts the old pages
    // back: 300 rows of 1000 bytes, 300000 in all.
    connection db(path);
    EXPECT_EQ(dbtest::value(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM t"), "300");
    EXPECT_EQ(dbtest::value(db, "SELECT sum(length(v)) FROM t"), "300000");
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM t WHERE v <> zeroblob(1000)"), "0");
}
