/*
 * Checks the cache that keeps a state and a lock state per path, and beside them a list of sync
 * folders, on a real SQLite file. The fixture creates the schema, then opens one connection that
 * serves both the calls under test and the direct look at the tables. Locking tests hold a read
 * transaction on another connection so that a commit cannot finish, and statement traces count the
 * SQL that really ran.
 */
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/db_test_support.h"
#include "database/statescache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

class StatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dbtest::temp_file("statescache.db");
        ASSERT_TRUE(statescache::create_schema(path_));
        db_ = std::make_unique<dbtest::connection>(path_);
    }
    // The limit belongs to statescache and not to a connection, so a value such as 90 set by one
    // test would carry over into the next.
    void TearDown() override { statescache::set_statement_limit(0); }
    sqlite3* db() { return db_->get(); }
    std::vector<std::vector<std::string>> states() {
        return dbtest::rows(db(), "SELECT name, state, lockstate FROM state ORDER BY name");
    }

    std::string path_;
    std::unique_ptr<dbtest::connection> db_;
};

// Holds a read transaction on the file (a shared lock) until released.
class reader_lock {
public:
    explicit reader_lock(const std::string& path) : db_(path) {
        dbtest::run(db_, "BEGIN");
        // In SQLite a plain BEGIN takes no lock yet. This first read takes the shared lock, and
        // the open transaction then keeps it until COMMIT.
        dbtest::value(db_, "SELECT COUNT(*) FROM state");
    }
    void release() { dbtest::run(db_, "COMMIT"); }

private:
    dbtest::connection db_;
};

}  // namespace

TEST_F(StatesTest, KeysAreGenericAndOneRowPerPath) {
    EXPECT_TRUE(statescache::add_state("/home/u/Sync/a.txt", 1, 1, db()));
    // The doubled slash is folded into one, so this names the row already there and replaces its
    // values: state 2 and lock state 3.
    EXPECT_TRUE(statescache::add_state("/home/u//Sync/a.txt", 2, 3, db()));
    EXPECT_TRUE(statescache::add_state("/home/u/it's.txt", 4, 1, db()));
    EXPECT_EQ(states(), (std::vector<std::vector<std::string>>{
                            {"/home/u/Sync/a.txt", "2", "3"}, {"/home/u/it's.txt", "4", "1"}}));
    EXPECT_EQ(statescache::state_key("/a//b///c"), "/a/b/c");

    EXPECT_EQ(statescache::paths_with_state(4, db()), std::vector<std::string>{"/home/u/it's.txt"});
    // Only the paths of the map count for a deletion, so the state can be left at its defaults. An
    // empty map, below, is a success and not an error.
    EXPECT_TRUE(statescache::delete_states({{"/home/u/it's.txt", {}}}, db()));
    EXPECT_EQ(states().size(), 1u);
    EXPECT_TRUE(statescache::delete_states({}, db()));
}

TEST_F(StatesTest, StateCodesCompareAsText) {
    // Compared as numbers, all of '2', '02' and ' 2' would be 2. The look-up compares text, so
    // only the first matches.
    dbtest::run(db(), "INSERT INTO state VALUES('/a', '2', '1'), ('/b', '02', '1'), ('/c', ' 2', '1')");
    EXPECT_EQ(statescache::paths_with_state(2, db()), std::vector<std::string>{"/a"});
    EXPECT_TRUE(statescache::paths_with_state(5, db()).empty());
}

// The paths waiting for their idle state are asked for each time the queues run dry: the look-up
// pasted the code into its text and was parsed every time.
TEST_F(StatesTest, TheIdleStateLookUpIsParsedOncePerConnection) {
    dbtest::run(db(), "INSERT INTO state VALUES('/a', '2', '1'), ('/b', '1', '1')");
    EXPECT_EQ(statescache::paths_with_state(2, db()), std::vector<std::string>{"/a"});
    sqldb::count_parses_on("statescache.db");
    // The first look-up, before the counting, has paid for the parse. These five ask for three
    // different codes, which can only do without parsing if the code is bound to a kept statement.
    for (const int state : {2, 1, 2, 5, 2})
        EXPECT_EQ(statescache::paths_with_state(state, db()).size(), state == 5 ? 0u : 1u) << state;
    EXPECT_EQ(sqldb::parses_counted(), 0u);
    sqldb::count_parses_on("");
}

TEST_F(StatesTest, SyncDirsAreKeptOnce) {
    EXPECT_TRUE(statescache::add_sync_dir("/home/u/Sync", db()));
    // Adding a folder again, here under a doubled slash, returns true and leaves the single row
    // alone.
    EXPECT_TRUE(statescache::add_sync_dir("/home/u//Sync", db()));
    EXPECT_EQ(dbtest::value(db(), "SELECT COUNT(*) FROM syncdir"), "1");
    EXPECT_TRUE(statescache::delete_sync_dir("/home/u/Sync", db()));
    EXPECT_EQ(dbtest::value(db(), "SELECT COUNT(*) FROM syncdir"), "0");
    statescache::add_sync_dir("/x", db());
    statescache::add_state("/x/a", 1, 1, db());
    EXPECT_TRUE(statescache::delete_all_states(db()));
    EXPECT_TRUE(statescache::delete_all_sync_dirs(db()));
    EXPECT_EQ(dbtest::value(db(), "SELECT (SELECT COUNT(*) FROM state) + (SELECT COUNT(*) FROM syncdir)"), "0");
}

TEST_F(StatesTest, CreatingOverAnExistingSchemaFails) {
    // SetUp has already made the schema at this path. The second call reports that instead of
    // passing over it, so false does not mean that the file is unusable.
    EXPECT_FALSE(statescache::create_schema(path_));
}

TEST_F(StatesTest, BulkWritesOfAHundredThousandPaths) {
    path_state_map many;
    // The counter makes each key different, spread over 100 folders, and the quote in each name
    // would break SQL that pasted paths unescaped.
    for (int i = 0; i < 100000; ++i)
        many["/home/u/Sync/folder " + std::to_string(i % 100) + "/file'" + std::to_string(i)] = {
            i % 3, 1};
    EXPECT_TRUE(statescache::add_states(many, db()));
    EXPECT_EQ(dbtest::value(db(), "SELECT COUNT(*) FROM state"), "100000");

    for (auto& entry : many)
        entry.second.state = 7;
    EXPECT_TRUE(statescache::add_states(many, db()));  // replaces
    EXPECT_EQ(dbtest::value(db(), "SELECT COUNT(*) FROM state WHERE state='7'"), "100000");

    path_state_map half;
    int i = 0;
    for (const auto& entry : many) {
        // Takes every second entry, so 50000 of the 100000 rows must be left.
        if (i++ % 2 == 0)
            half.insert(entry);
    }
    EXPECT_TRUE(statescache::delete_states(half, db()));
    EXPECT_EQ(dbtest::value(db(), "SELECT COUNT(*) FROM state"), "50000");
    EXPECT_TRUE(statescache::add_states({}, db()));
}

TEST_F(StatesTest, ALowerStatementLimitSplitsTheBulkStatements) {
    int statements = 0;
    // Counts only statements that start with INSERT or DELETE, so the BEGIN and COMMIT around them
    // do not blur the result.
    sqlite3_trace_v2(
        db(), SQLITE_TRACE_STMT,
        [](unsigned, void* counter, void* stmt, void*) {
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            if (sql && (std::string(sql).rfind("INSERT", 0) == 0 ||
                        std::string(sql).rfind("DELETE", 0) == 0))
                ++*static_cast<int*>(counter);
            return 0;
        },
        &statements);
    // Small enough that 20 paths need more than two statements each way. The exact number is left
    // open, but no row may be lost between the pieces.
    statescache::set_statement_limit(90);
    path_state_map some;
    for (int i = 0; i < 20; ++i)
        some["/p/" + std::to_string(100 + i)] = {1, 1};
    EXPECT_TRUE(statescache::add_states(some, db()));
    const int inserts = statements;
    EXPECT_GT(inserts, 2);
    EXPECT_EQ(dbtest::value(db(), "SELECT COUNT(*) FROM state"), "20");
    statements = 0;
    EXPECT_TRUE(statescache::delete_states(some, db()));
    EXPECT_GT(statements, 2);
    EXPECT_EQ(dbtest::value(db(), "SELECT COUNT(*) FROM state"), "0");
    // The counter is a local of this test while the connection outlives it, so the trace must be
    // taken off before the function returns.
    sqlite3_trace_v2(db(), 0, nullptr, nullptr);
}

TEST_F(StatesTest, OneStateWaitsForReadersToLetGo) {
    reader_lock reader(path_);
    auto writer = std::async(std::launch::async, [this] {
        // The writer needs a connection of its own, since its wait must not tie up the one the
        // test thread uses.
        dbtest::connection own(path_);
        return statescache::add_state("/busy", 2, 1, own);
    });
    // Still waiting after 300 ms: a single state waits for the reader to finish, unlike the bulk
    // write in the next test, which gives up.
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    reader.release();
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(dbtest::value(db(), "SELECT state FROM state WHERE name='/busy'"), "2");
}

TEST_F(StatesTest, BulkStatesGiveUpAfterOneWait) {
    translations::instance()->load();
    dbtest::log_capture log;
    // The reader lets go only once the call has returned: it must give up by itself, after
    // one COMMIT and one wait.
    reader_lock reader(path_);
    int commits = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        // This connection is declared after the counter and closes with the block, so its trace
        // cannot outlive the variable it writes to.
        dbtest::connection own(path_);
        sqlite3_trace_v2(
            own, SQLITE_TRACE_STMT,
            [](unsigned, void* counter, void* stmt, void*) {
                const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
                if (sql && std::string(sql) == "COMMIT")
                    ++*static_cast<int*>(counter);
                return 0;
            },
            &commits);
        EXPECT_FALSE(statescache::add_states({{"/a", {1, 1}}, {"/b", {2, 1}}}, own));
    }
    // The lower bound shows that the call did wait before giving up, and the single COMMIT that it
    // did not try again.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(commits, 1);
    reader.release();
    // Read after the reader has gone, so the 0 means that the two rows were rolled back and not
    // left pending.
    EXPECT_EQ(dbtest::value(db(), "SELECT COUNT(*) FROM state"), "0");  // rolled back
    EXPECT_NE(log.text().find("Erreur lors de l'ajout des états dans le fichier de cache."),
              std::string::npos);
}
