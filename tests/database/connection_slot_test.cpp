/*
 * Exercises an SQLite connection kept open from call to call, first behind databasemanager and
 * then on connection_slot directly. A wrapper around the default VFS counts how often the
 * manager's calls open a database file. The fixture puts each piece of work between take and
 * give_back, and separate connections to the same path check what reached the file. A use must
 * hand on no transaction, lock or error, a file swapped at the path must be noticed, and kept
 * statements live as long as their connection.
 */
#include "database/connection_slot.h"
#include "database/databasemanager.h"
#include "database/db_test_support.h"
#include "filesystem/application_folders.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The default SQLite file system, counting the database files it opens by their name's end.
class counting_vfs {
public:
    explicit counting_vfs(std::string suffix) : suffix_(std::move(suffix)) {
        base_ = sqlite3_vfs_find(nullptr);
        // The bytewise copy keeps the default's methods, file size and private data, so files
        // opened through the wrapper are laid out as the default expects. Only the name and xOpen
        // differ.
        std::memcpy(&vfs_, base_, sizeof vfs_);
        vfs_.zName = "counting";
        vfs_.xOpen = &counting_vfs::open;
        // xOpen is a plain C function pointer, so the callback finds its object through this
        // static pointer. That allows one live instance at a time.
        self() = this;
        // The 1 makes this VFS the default, which is how opens that name no VFS come through it.
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~counting_vfs() {
        // Unregistering a default lets SQLite pick any remaining VFS, so the former one is made
        // the default again by name. The static pointer goes last, as an open before that would
        // still need it.
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
        self() = nullptr;
    }
    int opens() const { return opens_.load(); }

private:
    static counting_vfs*& self() {
        static counting_vfs* current = nullptr;
        return current;
    }
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
        counting_vfs* me = self();
        const std::string path = name ? name : "";
        // Journals are left out by the flag and by the name: "x/statescache.db" ends with the
        // suffix, "x/statescache.db-journal" does not.
        if ((flags & SQLITE_OPEN_MAIN_DB) && path.size() >= me->suffix_.size() &&
            path.compare(path.size() - me->suffix_.size(), me->suffix_.size(), me->suffix_) == 0)
            ++me->opens_;
        // The default VFS gets itself as first argument, not the wrapper.
        return me->base_->xOpen(me->base_, name, file, flags, out_flags);
    }

    std::string suffix_;
    sqlite3_vfs* base_ = nullptr;
    sqlite3_vfs vfs_{};
    std::atomic<int> opens_{0};
};

}  // namespace

// Each call of the database manager opened its file again and read its schema before its query.
TEST(KeptConnections, TheCallsOfAFileShareOneConnection) {
    translations::instance()->load();
    databasemanager::destroy_instance();
    databasemanager* db = databasemanager::instance();
    // Set up after the manager exists, so opens made by its start-up are not counted. The bound
    // below covers the 81 calls that follow: one read here, then 40 writes and 40 reads.
    const counting_vfs files("statescache.db");
    const std::size_t before = db->getPathsWithState(1).size();
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(db->addState("/kept/f-" + std::to_string(i), 1, 1));
        EXPECT_EQ(db->getPathsWithState(1).size(), before + static_cast<std::size_t>(i + 1));
    }
    EXPECT_LE(files.opens(), 1);
    // Ends the manager while the counting VFS is still registered; a connection must not outlive
    // the VFS it was opened with.
    databasemanager::destroy_instance();
}

namespace {

class SlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dbtest::temp_file("slot.db");
        dbtest::connection made(path);
        dbtest::run(made, "CREATE TABLE t (v TEXT)");
    }
    // One use of the slot, as a call of the database manager makes it.
    void use(const std::function<void(sqlite3*)>& work) {
        // A failed ASSERT returns from this helper only: the work is skipped, nothing is given
        // back and the calling test goes on.
        sqlite3* db = slot.take(path, sqldb::file_kind::cache);
        ASSERT_NE(db, nullptr);
        // An ASSERT that fails inside the work ends only that function, so give_back still runs.
        work(db);
        slot.give_back();
    }
    std::vector<std::vector<std::string>> rows_seen_elsewhere() {
        dbtest::connection other(path);
        return dbtest::rows(other, "SELECT v FROM t ORDER BY v");
    }

    std::string path;
    connection_slot slot;
};

}  // namespace

// What one use leaves behind is ended as closing the connection ended it: the next use, and other
// connections, find the file as a new connection would.
TEST_F(SlotTest, WhatAUseLeavesDoesNotReachTheNext) {
    struct left_behind {
        const char* what;
        std::function<void(sqlite3*)> first_use;
    };
    // Filled by the unfinalised case below. The test does not finalise it, so ending it is left to
    // the slot.
    sqlite3_stmt* kept_statement = nullptr;
    const std::string new_connections_journal = dbtest::value(dbtest::connection(path), "PRAGMA journal_mode");
    // If new connections already used "memory", the comparison below could not show a journal mode
    // left over from a batch.
    ASSERT_NE(new_connections_journal, "memory");
    const std::vector<left_behind> cases = {
        {"a transaction left open",
         [](sqlite3* db) {
             dbtest::run(db, "BEGIN");
             dbtest::run(db, "INSERT INTO t VALUES ('lost')");
         }},
        {"a batch frame", [](sqlite3* db) {
             sqldb::begin_batch(db);
             dbtest::run(db, "INSERT INTO t VALUES ('batch')");
             EXPECT_TRUE(sqldb::end_batch(true, db));
         }},
        {"a statement stepped and not finalised",
         [&](sqlite3* db) {
             dbtest::run(db, "INSERT INTO t VALUES ('a'), ('b')");
             ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &kept_statement, nullptr), SQLITE_OK);
             // One of two rows is read, so the scan is still open and holds a read lock, which
             // would stop the other connection's write in a rollback-journal mode.
             ASSERT_EQ(sqlite3_step(kept_statement), SQLITE_ROW);
         }},
        {"a statement that failed", [](sqlite3* db) { EXPECT_FALSE(sqldb::exec("SELECT * FROM missing", db)); }},
        {"a kept statement stepped and handed back",
         [](sqlite3* db) {
             dbtest::run(db, "INSERT INTO t VALUES ('a'), ('b')");
             sqldb::statement st;
             ASSERT_TRUE(st.prepare_kept(db, "SELECT v FROM t"));
             ASSERT_EQ(st.step(), SQLITE_ROW);
         }},
    };
    // The same slot serves all the cases, so leftovers of one would also disturb those after it.
    for (const left_behind& c : cases) {
        dbtest::run(dbtest::connection(path), "DELETE FROM t");
        use(c.first_use);
        // No lock is held between uses: another connection writes at once.
        {
            dbtest::connection other(path);
            EXPECT_EQ(sqlite3_exec(other, "INSERT INTO t VALUES ('other')", nullptr, nullptr, nullptr), SQLITE_OK)
                << c.what;
        }
        use([&](sqlite3* db) {
            EXPECT_TRUE(sqldb::last_ok(db)) << c.what;
            EXPECT_EQ(dbtest::value(db, "PRAGMA journal_mode"), new_connections_journal) << c.what;
            // 1 means no open transaction. With a BEGIN left over it would be 0, and 'next' would
            // stay invisible to the check from outside.
            EXPECT_EQ(sqlite3_get_autocommit(db), 1) << c.what;
            dbtest::run(db, "INSERT INTO t VALUES ('next')");
        });
        const auto seen = rows_seen_elsewhere();
        EXPECT_NE(std::find(seen.begin(), seen.end(), std::vector<std::string>{"next"}), seen.end()) << c.what;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), std::vector<std::string>{"lost"}), seen.end()) << c.what;
    }
}

// A kept connection never writes into a file the path no longer names.
TEST_F(SlotTest, EachUseReachesTheFileThePathNamesThen) {
    struct change {
        const char* what;
        std::function<void()> make;
        std::vector<std::vector<std::string>> rows_before_write;
    };
    // Builds the file beside the path and renames it over, so the path names a different file at
    // once while a connection may still have the old one open.
    const auto new_file_with = [this](const std::string& mark) {
        const std::string made = path + ".new";
        {
            dbtest::connection db(made);
            dbtest::run(db, "CREATE TABLE t (v TEXT)");
            dbtest::run(db, "INSERT INTO t VALUES ('" + mark + "')");
        }
        fs::rename(made, path);
    };
    const std::vector<change> changes = {
        {"the file removed", [this] { fs::remove(path); }, {}},
        {"the file replaced", [&] { new_file_with("replacement"); }, {{"replacement"}}},
        {"the file moved away and another put in its place",
         [&] {
             fs::rename(path, path + ".aside");
             new_file_with("in its place");
         },
         {{"in its place"}}},
    };
    for (const change& c : changes) {
        fs::remove(path + ".aside");
        fs::remove(path);
        {
            dbtest::connection made(path);
            dbtest::run(made, "CREATE TABLE t (v TEXT)");
        }
        // Gives the slot a connection to the first file. 'old' must not turn up in the rows read
        // after the change.
        use([](sqlite3* db) { dbtest::run(db, "INSERT INTO t VALUES ('old')"); });
        c.make();
        use([&](sqlite3* db) {
            // A removed file comes back empty, as it did for a new connection.
            sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t (v TEXT)", nullptr, nullptr, nullptr);
            EXPECT_EQ(dbtest::rows(db, "SELECT v FROM t ORDER BY v"), c.rows_before_write) << c.what;
            dbtest::run(db, "INSERT INTO t VALUES ('written')");
        });
        auto expected = c.rows_before_write;
        expected.push_back({"written"});
        // For these ASCII values std::sort gives the same order as ORDER BY v.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows_seen_elsewhere(), expected) << c.what;
    }
}

// The statements a connection keeps outlive the use that prepared them, and go with the
// connection when the file the path names changes.
TEST_F(SlotTest, AKeptStatementServesTheNextUseUntilTheConnectionGoes) {
    const std::string sql = "INSERT INTO t VALUES (?1)";
    // Returns the raw statement pointer for comparison only; it must not be run once its use is
    // over.
    const auto write = [&](const std::string& value) {
        sqlite3_stmt* used = nullptr;
        use([&](sqlite3* db) {
            sqldb::statement st;
            ASSERT_TRUE(st.prepare_kept(db, sql));
            st.bind(1, value);
            EXPECT_EQ(st.step(), SQLITE_DONE);
            used = st.get();
        });
        return used;
    };
    sqlite3_stmt* first = write("one");
    EXPECT_EQ(write("two"), first);
    EXPECT_EQ(rows_seen_elsewhere(), (std::vector<std::vector<std::string>>{{"one"}, {"two"}}));

    // Another file at the path: a new connection, whose statements are its own.
    std::filesystem::remove(path);
    {
        dbtest::connection made(path);
        dbtest::run(made, "CREATE TABLE t (v TEXT)");
    }
    // The pointer is not compared here, since a new statement may well get the address of a freed
    // one.
    write("three");
    EXPECT_EQ(rows_seen_elsewhere(), (std::vector<std::vector<std::string>>{{"three"}}));
    slot.close();
}
