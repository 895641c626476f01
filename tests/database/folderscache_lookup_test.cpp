/*
 * Stores the same small folder trees for two tasks, on the local and the platform side, and asks
 * the folder cache for them by path, by id and as loaded trees. The fixture fills a new database
 * before each test, so a test may change or delete rows freely, and many do so with plain SQL to
 * reach states that the insert calls do not produce. Answers are compared with ids computed from
 * the tree's layout, or with a second, simpler reading of the same rows. Statement traces, parse
 * counts and captured log lines check how an answer was reached as well as what it was.
 */
#include "database/folderscache.h"

#include "core/translations.h"
#include "database/changes_queue.h"
#include "database/db_test_support.h"
#include "database/sql_literal.h"
#include "database/sqldb.h"
#include "database/tree_builders.h"

#include <QDateTime>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using dbtest::add;
using dbtest::BIG;
using dbtest::file_node;
using dbtest::folder_node;
namespace opt = FolderInsertOptions;

// Names for the `local` argument of the cache's calls: true reads LocalFolders and LocalFiles,
// false RemoteFolders and RemoteFiles.
const bool LOCAL = true;
const bool REMOTE = false;
const std::int64_t SHARED = BIG + 50;  // a folder both tasks hold

// The tree of a task; ids of task 2 are shifted by 200 (except the shared folder), its top
// folder is not the platform root.
//   top / A% / b_c / f'1, dup
//       / AX / bXc / f'1          (what "%" and "_" would match as wildcards)
//       / it's
//       / shared
//       / f'1
std::unique_ptr<FolderInfo> task_tree(int task) {
    // The shift gives the two tasks the same names under different ids: `b_c` is BIG + 2 in task 1
    // and BIG + 202 in task 2. An answer taken from the wrong task therefore shows as a wrong id.
    const std::int64_t k = task == 1 ? 0 : 200;
    // Paths are relative to this top folder and do not contain its name, which is why "Projects
    // 'x'/f'1" is expected to find nothing in task 2.
    std::unique_ptr<FolderInfo> top(task == 1 ? folder_node(-1, "")
                                              : folder_node(BIG + 100, "Projects 'x'"));
    FolderInfo* a = add(top.get(), folder_node(BIG + k + 1, "A%"));
    FolderInfo* bc = add(a, folder_node(BIG + k + 2, "b_c"));
    // The name `f'1` occurs at three places of a tree, so a look-up by the last name alone could
    // return the wrong file. Its quote breaks a statement that pastes the name in unescaped.
    add(bc, file_node(BIG + k + 3, "f'1"));
    add(bc, file_node(BIG + k + 4, "dup"));
    FolderInfo* ax = add(top.get(), folder_node(BIG + k + 5, "AX"));
    FolderInfo* bxc = add(ax, folder_node(BIG + k + 6, "bXc"));
    add(bxc, file_node(BIG + k + 7, "f'1"));
    add(top.get(), folder_node(BIG + k + 8, "it's"));
    add(top.get(), folder_node(SHARED, "shared"));
    add(top.get(), file_node(BIG + k + 9, "f'1"));
    return top;
}

// Starts each test with both tasks' trees on both sides and four rights rows. Expected ids and
// counts throughout the tests follow from `task_tree`, so a node added there changes several of
// them.
class FoldersCacheLookupTest : public dbtest::new_file_test<folderscache::create_schema> {
protected:
    void SetUp() override {
        // A fatal failure inside the base `SetUp` returns from that function alone. The wrapper
        // makes this one stop too, instead of inserting into a database that was not opened.
        ASSERT_NO_FATAL_FAILURE(new_file_test::SetUp());
        for (int task : {1, 2}) {
            for (bool local : {LOCAL, REMOTE}) {
                auto tree = task_tree(task);
                ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), task, local, db,
                                                             opt::one_transaction));
            }
        }
        // `b_c` and `shared` are the folders with rights rows; the others are expected to read as
        // 0.
        ASSERT_TRUE(folderscache::write_sync_type(1, BIG + 2, 5, db));
        ASSERT_TRUE(folderscache::write_sync_type(2, BIG + 202, 3, db));
        ASSERT_TRUE(folderscache::write_sync_type(1, SHARED, 1, db));
        // Bit 8 is set on purpose: 0x107 & 0xFF = 7, so an answer of 7 shows that the bits above
        // the low byte are dropped.
        ASSERT_TRUE(folderscache::write_sync_type(2, SHARED, 0x107, db));
    }
};

// One look-up and the id it must find. Zero can stand for "not found" because no stored node has
// the id 0.
struct path_case {
    int task;
    const char* path;
    std::int64_t expected;  // 0: not found
};

// A path must match whole, from the task's top folder and in the same letter case, with "%" and
// "_" as plain characters. "AX/b_c/f'1" is the telling case: as a LIKE pattern, `b_c` would match
// the folder `bXc` and find BIG + 7.
TEST_F(FoldersCacheLookupTest, FilesByPath) {
    // Besides wrong names, the misses cover a path that names a folder ("A%/b_c"), one that goes
    // on below a file, the empty path, a leading slash, and task 3, which has no rows.
    const path_case cases[] = {
        {1, "A%/b_c/f'1", BIG + 3},   {1, "A%/b_c/dup", BIG + 4},  {1, "AX/bXc/f'1", BIG + 7},
        {1, "f'1", BIG + 9},          {1, "b_c/f'1", 0},           {1, "dup", 0},
        {1, "a%/b_c/f'1", 0},         {1, "A_/b_c/f'1", 0},        {1, "A%/b%/f'1", 0},
        {1, "AX/b_c/f'1", 0},         {1, "A%/b_c", 0},            {1, "A%/b_c/f'1/x", 0},
        {1, "", 0},                   {1, "/A%/b_c/f'1", 0},       {3, "A%/b_c/f'1", 0},
        {2, "A%/b_c/f'1", BIG + 203}, {2, "f'1", BIG + 209},       {2, "AX/bXc/f'1", BIG + 207},
        {2, "b_c/dup", 0},            {2, "Projects 'x'/f'1", 0},
    };
    for (bool local : {LOCAL, REMOTE}) {
        for (const path_case& c : cases) {
            SCOPED_TRACE(std::to_string(c.task) + " " + c.path + (local ? " local" : " remote"));
            // The existence check and the full look-up are asked the same question, so the two
            // cannot drift apart unnoticed.
            EXPECT_EQ(folderscache::file_exists_at(c.path, c.task, local, db), c.expected != 0);
            const std::unique_ptr<FileInfo> file = folderscache::file_at(c.path, c.task, local, db);
            ASSERT_EQ(file != nullptr, c.expected != 0);
            if (file) {
                EXPECT_EQ(file->id, c.expected);
            }
        }
    }
}

TEST_F(FoldersCacheLookupTest, FileNodeFromItsRow) {
    // In SQL text two quotes inside a literal stand for one, so the stored guid is g'1. The
    // statement needs no task condition, since BIG + 3 is an id of task 1 alone.
    dbtest::run(db, "UPDATE LocalFiles SET guid = 'g''1' WHERE id = " + std::to_string(BIG + 3));
    const auto file = folderscache::file_at("A%/b_c/f'1", 1, LOCAL, db);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name, "f'1");
    EXPECT_EQ(file->parent_id, BIG + 2);
    // A file looked up by itself is not linked into a tree: `parent_id` tells where it belongs,
    // while the `parent` pointer stays null.
    EXPECT_EQ(file->parent, nullptr);
    EXPECT_EQ(file->guid, QString("g'1"));
    EXPECT_EQ(file->size, 10u);
    EXPECT_EQ(file->hash, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(file->modification.to_string(), "2024-06-02 08:00:00");
    // The creation time is the time of the write, not a value of the tree, so it can only be
    // checked to lie within a minute (60,000 ms) of now.
    EXPECT_LE(std::llabs(file->creation.msecsTo(QDateTime::currentDateTimeUtc())), 60000);
}

// The rules for files hold for folders too, and a trailing slash ("A%/") finds nothing. The empty
// path does not name the top folder here, unlike in `folder_sync_type_at`, which answers it with
// the top folder's bits.
TEST_F(FoldersCacheLookupTest, FoldersByPath) {
    const path_case cases[] = {
        {1, "A%", BIG + 1},       {1, "A%/b_c", BIG + 2},   {1, "AX/bXc", BIG + 6},
        {1, "it's", BIG + 8},     {1, "shared", SHARED},    {1, "A_", 0},
        {1, "a%", 0},             {1, "b_c", 0},            {1, "A%/b_c/f'1", 0},
        {1, "", 0},               {1, "A%/", 0},            {1, "AX/b_c", 0},
        {2, "A%", BIG + 201},     {2, "A%/b_c", BIG + 202}, {2, "it's", BIG + 208},
        {2, "Projects 'x'", 0},   {2, "shared", SHARED},    {3, "A%", 0},
    };
    for (bool local : {LOCAL, REMOTE}) {
        for (const path_case& c : cases) {
            SCOPED_TRACE(std::to_string(c.task) + " " + c.path + (local ? " local" : " remote"));
            EXPECT_EQ(folderscache::folder_exists_at(c.path, c.task, local, db), c.expected != 0);
            const std::unique_ptr<FolderInfo> folder =
                folderscache::folder_at(c.path, c.task, local, db);
            ASSERT_EQ(folder != nullptr, c.expected != 0);
            if (folder) {
                EXPECT_EQ(folder->id, c.expected);
                // The folder comes back as its bare row: "A%" has `b_c` below it, yet its lists
                // are empty. `load_folder` is the call that brings the content.
                EXPECT_TRUE(folder->folders.empty());
                EXPECT_TRUE(folder->files.empty());
                // Zero even for `b_c` and `shared`, which have rights rows: this look-up does not
                // fill in the bits, so a 0 here says nothing about the folder's rights.
                EXPECT_EQ(folder->sync_type, 0);
            }
            // `folder_id_at` has no side argument, so asking it in one of the two rounds is
            // enough. Note that it takes the task before the path, the reverse of the calls above.
            if (local) {
                EXPECT_EQ(folderscache::folder_id_at(c.task, c.path, db), c.expected);
            }
        }
    }
}

// A result of 0 has two meanings: "A%" exists without a rights row, and "a%/b_c" does not exist. A
// caller that must tell them apart has to ask for the folder as well.
TEST_F(FoldersCacheLookupTest, SyncTypeByPath) {
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "A%/b_c", db), 5);
    EXPECT_EQ(folderscache::folder_sync_type_at(2, "A%/b_c", db), 3);
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "A%", db), 0);
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "a%/b_c", db), 0);
    // The task's own bits, low 8 bits only.
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "shared", db), 1);
    EXPECT_EQ(folderscache::folder_sync_type_at(2, "shared", db), 7);
}

TEST_F(FoldersCacheLookupTest, RoutineLookUpsAndLoadsWriteNoLineButFailuresDo) {
    // A bigger tree: a line per row would show at once.
    std::unique_ptr<FolderInfo> big(folder_node(BIG + 1000, "big"));
    for (int i = 0; i < 200; ++i) {
        FolderInfo* sub = add(big.get(), folder_node(BIG + 2000 + i, "d" + std::to_string(i)));
        add(sub, file_node(BIG + 3000 + i, "f" + std::to_string(i)));
    }
    {
        // This capture lives in a block of its own so that it ends before the second one starts,
        // and the failures provoked further down cannot reach it.
        dbtest::log_capture log(loglevel::all);
        // Task 3 has no rows yet, so the big tree leaves the look-ups of task 1 below unaffected.
        ASSERT_TRUE(folderscache::insert_folder_tree(big.get(), 3, LOCAL, db, opt::one_transaction));
        EXPECT_NE(folderscache::load_folder(BIG + 1000, 3, LOCAL, db), nullptr);
        // Misses are the case most likely to be logged by mistake, so all the look-ups are asked
        // for things that are not there; one that succeeds follows the loop.
        for (int i = 0; i < 50; ++i) {
            const std::string missing = "nothing'here/" + std::to_string(i);
            EXPECT_FALSE(folderscache::file_exists_at(missing, 1, LOCAL, db));
            EXPECT_EQ(folderscache::file_at(missing, 1, LOCAL, db), nullptr);
            EXPECT_FALSE(folderscache::folder_exists_at(missing, 1, LOCAL, db));
            EXPECT_EQ(folderscache::folder_at(missing, 1, LOCAL, db), nullptr);
            EXPECT_EQ(folderscache::folder_id_at(1, missing, db), 0);
            EXPECT_EQ(folderscache::folder_sync_type_at(1, missing, db), 0);
            EXPECT_EQ(folderscache::folder_sync_type(1, BIG + 9000 + i, db), 0);
        }
        EXPECT_TRUE(folderscache::folder_exists_at("A%/b_c", 1, LOCAL, db));
        EXPECT_EQ(log.text(), "");
    }

    // Another connection holds the file: a look-up that cannot read is a failure, logged with
    // the statement and SQLite's message, at ERROR.
    dbtest::connection other(path);
    // An exclusive transaction on a database with a rollback journal keeps other connections from
    // reading, so the look-ups on `db` fail while it is open.
    dbtest::run(other, "BEGIN EXCLUSIVE");
    dbtest::run(other, "DELETE FROM Changes");
    dbtest::log_capture log(loglevel::all);
    EXPECT_FALSE(folderscache::file_exists_at("nothing'here", 1, LOCAL, db));
    // This folder exists, yet the answer is false: the return value does not separate "not there"
    // from "could not read". The log line is what tells them apart.
    EXPECT_FALSE(folderscache::folder_exists_at("A%/b_c", 1, LOCAL, db));
    EXPECT_EQ(folderscache::folder_sync_type(1, BIG + 2, db), 0);
    const std::string text = log.text();
    dbtest::run(other, "ROLLBACK");
    EXPECT_NE(text.find("[ERROR] : SQL REQUEST :"), std::string::npos) << text;
    // The logged statement shows its values filled in as SQL literals, hence the doubled quote.
    EXPECT_NE(text.find("'nothing''here'"), std::string::npos) << text;
    // The folder's path is compared with a slash in front, so "A%/b_c" appears in the statement as
    // '/A%/b_c'.
    EXPECT_NE(text.find("'/A%/b_c'"), std::string::npos) << text;
    EXPECT_NE(text.find("FROM FolderRights WHERE folder_id=" + std::to_string(BIG + 2)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("database is locked"), std::string::npos) << text;
}

TEST_F(FoldersCacheLookupTest, SmallLookups) {
    QSet<qint64> ids;
    // The `false` asks for direct sub-folders, so `b_c` and `bXc`, one level further down, must be
    // absent.
    ASSERT_TRUE(folderscache::subfolder_ids(1, -1, ids, db, false, LOCAL));
    EXPECT_EQ(ids, (QSet<qint64>{BIG + 1, BIG + 5, BIG + 8, SHARED}));
    // The look-ups fill a set that the caller owns; emptying it between calls keeps an earlier
    // answer out of the next comparison.
    ids.clear();
    ASSERT_TRUE(folderscache::subfolder_ids(1, BIG + 1, ids, db, true, REMOTE));
    EXPECT_EQ(ids, (QSet<qint64>{BIG + 2}));
    ids.clear();
    // With `true` the whole subtree is collected, without the folder asked for: task 2's six
    // folders below the top, and not BIG + 100 itself.
    ASSERT_TRUE(folderscache::subfolder_ids(2, BIG + 100, ids, db, true, LOCAL));
    EXPECT_EQ(ids, (QSet<qint64>{BIG + 201, BIG + 202, BIG + 205, BIG + 206, BIG + 208, SHARED}));

    dbtest::run(db, "UPDATE RemoteFiles SET guid = 'G' WHERE id = " + std::to_string(BIG + 4));
    EXPECT_EQ(folderscache::file_reference(BIG + 4, 1, db), "G");
    // BIG + 4 is a file of task 1, so for task 2 there is no row and the reference is empty.
    EXPECT_EQ(folderscache::file_reference(BIG + 4, 2, db), "");

    QList<qint64> files;
    ASSERT_TRUE(folderscache::file_ids_of_folder(1, BIG + 2, files, db, LOCAL));
    // Sorted because the test does not depend on the order in which the ids are returned.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (QList<qint64>{BIG + 3, BIG + 4}));

    EXPECT_EQ(folderscache::file_parent_id(BIG + 3, 1, LOCAL, db), BIG + 2);
    // An id is looked up together with its task: the file exists in task 1, but asked for task 2
    // it has no parent and the answer is 0.
    EXPECT_EQ(folderscache::file_parent_id(BIG + 3, 2, LOCAL, db), 0);
    EXPECT_EQ(folderscache::folder_parent_id(BIG + 2, 1, REMOTE, db), BIG + 1);
    EXPECT_EQ(folderscache::folder_parent_id(-1, 1, REMOTE, db), 0);  // NULL
    EXPECT_EQ(folderscache::folder_parent_id(BIG + 100, 2, LOCAL, db), 0);

    EXPECT_EQ(folderscache::task_of_file(BIG + 203, db), 2);
    EXPECT_EQ(folderscache::task_of_file(0, db), 0);
    EXPECT_EQ(folderscache::task_of_folder(BIG + 201, db, LOCAL), 2);
    // Removes the local row alone; the platform row stays, and the task is still found through it
    // two checks below.
    dbtest::run(db, "DELETE FROM LocalFolders WHERE id = " + std::to_string(BIG + 208));
    EXPECT_FALSE(folderscache::local_folder_exists(BIG + 208, db));
    EXPECT_TRUE(folderscache::local_folder_exists(BIG + 8, db));
    EXPECT_EQ(folderscache::task_of_folder(BIG + 208, db, LOCAL), 2);  // from RemoteFolders
    EXPECT_EQ(folderscache::task_of_folder(424242, db, LOCAL), 0);
}

namespace {

// The row's guid read on its own, as the look-ups did one table at a time.
std::string guid_in(sqlite3* db, const std::string& table, const std::string& file) {
    // Goes straight to SQLite so that the expected value does not pass through the code being
    // checked. A missing row, a NULL guid and an empty guid all come back as the empty string,
    // which is what lets the caller treat them alike.
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT guid FROM " + table + " WHERE task_id = 1 AND id = " + file;
    std::string guid;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        if (const unsigned char* text = sqlite3_column_text(st, 0)) guid = reinterpret_cast<const char*>(text);
    // Runs after the text has been copied, because SQLite's pointer dies with the statement. It
    // also runs when the prepare failed, where `st` is null and finalizing does nothing.
    sqlite3_finalize(st);
    return guid;
}

}  // namespace

// The reference a file's description is read by: the platform row's guid, else the local row's.
// Each case rewrites the rows first, so every look-up also shows that it reads the rows as they
// are now, not as an earlier look-up found them.
TEST_F(FoldersCacheLookupTest, FileReferenceIsThePlatformGuidElseTheLocalOne) {
    const std::string file = std::to_string(BIG + 3);
    struct reference_case {
        const char* remote_guid;  // nullptr: no platform row
        const char* local_guid;   // nullptr: no local row
        const char* expected;
    };
    // An empty platform guid counts as none, just like a missing row: both {"", "L2"} and
    // {nullptr, "L3"} take the local guid. When neither side has one, the answer is empty.
    const reference_case cases[] = {
        {"R1", "L1", "R1"}, {"", "L2", "L2"}, {nullptr, "L3", "L3"}, {"R4", nullptr, "R4"},
        {"", "", ""},       {nullptr, nullptr, ""}, {"R7", "", "R7"}, {"R8", "L8", "R8"},
    };
    for (const reference_case& each : cases) {
        // Both rows go first, so that a null in the case really means "no row" and nothing of the
        // previous case is left.
        dbtest::run(db, "DELETE FROM RemoteFiles WHERE task_id = 1 AND id = " + file);
        dbtest::run(db, "DELETE FROM LocalFiles WHERE task_id = 1 AND id = " + file);
        const std::string columns = " (task_id, id, guid, name, parent_id) VALUES (1, " + file + ", ";
        const std::string parent = ", 'f', " + std::to_string(BIG + 2) + ")";
        // Null inserts no row, while "" inserts a row with an empty guid; the two reach the
        // fallback by different ways.
        if (each.remote_guid)
            dbtest::run(db, "INSERT INTO RemoteFiles" + columns + sql_literal(each.remote_guid) + parent);
        if (each.local_guid)
            dbtest::run(db, "INSERT INTO LocalFiles" + columns + sql_literal(each.local_guid) + parent);
        const std::string remote = guid_in(db, "RemoteFiles", file);
        // The same rule worked out from the rows themselves, so the `expected` column of the cases
        // is checked as well.
        const std::string expected = remote.empty() ? guid_in(db, "LocalFiles", file) : remote;
        EXPECT_EQ(folderscache::file_reference(BIG + 3, 1, db), each.expected)
            << (each.remote_guid ? each.remote_guid : "-") << " / " << (each.local_guid ? each.local_guid : "-");
        EXPECT_EQ(folderscache::file_reference(BIG + 3, 1, db), expected) << "the two rows read one by one";
        // The other task's rows of the same id are not its rows.
        EXPECT_EQ(folderscache::file_reference(BIG + 3, 2, db), "");
    }
    // A NULL guid reads as none.
    dbtest::run(db, "UPDATE RemoteFiles SET guid = NULL WHERE task_id = 1 AND id = " + file);
    // Relies on the last case of the list, which left R8 and L8 in the rows: with R8 set to NULL,
    // the local L8 is the answer. Adding a case at the end changes this value.
    EXPECT_EQ(folderscache::file_reference(BIG + 3, 1, db), "L8");
}

// The task of a folder: its local row's, else (no row, or one of task 0) its platform row's.
// Rows moved to another task between two look-ups are seen by the second.
TEST_F(FoldersCacheLookupTest, TaskOfFolderReadsBothSidesAsTheyAreNow) {
    // The top of task 2: its whole tree moves with it.
    const std::string folder = std::to_string(BIG + 100);
    EXPECT_EQ(folderscache::task_of_folder(BIG + 100, db, LOCAL), 2);
    // Moves the local row alone; the platform row still says task 2. The answer 3 thus shows that
    // the local side is asked first, and the later return to 2 that the platform side is the
    // fallback.
    dbtest::run(db, "UPDATE LocalFolders SET task_id = 3 WHERE id = " + folder);
    EXPECT_EQ(folderscache::task_of_folder(BIG + 100, db, LOCAL), 3) << "moved to another task";
    dbtest::run(db, "UPDATE LocalFolders SET task_id = 0 WHERE id = " + folder);
    EXPECT_EQ(folderscache::task_of_folder(BIG + 100, db, LOCAL), 2) << "a local row of no task";
    dbtest::run(db, "UPDATE RemoteFolders SET task_id = 4 WHERE id = " + folder);
    EXPECT_EQ(folderscache::task_of_folder(BIG + 100, db, LOCAL), 4) << "the platform row moved";
    EXPECT_EQ(folderscache::task_of_folder(BIG + 100, db, REMOTE), 4);
    // The local row is still there with task 0, so once the platform row is gone nothing gives a
    // task.
    dbtest::run(db, "DELETE FROM RemoteFolders WHERE id = " + folder);
    EXPECT_EQ(folderscache::task_of_folder(BIG + 100, db, LOCAL), 0) << "neither side a task";
    dbtest::run(db, "DELETE FROM LocalFolders WHERE id = " + folder);
    EXPECT_EQ(folderscache::task_of_folder(BIG + 100, db, LOCAL), 0) << "no row at all";
    // Only the local side falls back; the platform side reads its own rows only.
    EXPECT_EQ(folderscache::task_of_folder(BIG + 1, db, REMOTE), 1);
    dbtest::run(db, "DELETE FROM RemoteFolders WHERE id = " + std::to_string(BIG + 1));
    EXPECT_EQ(folderscache::task_of_folder(BIG + 1, db, REMOTE), 0);
    EXPECT_EQ(folderscache::task_of_folder(BIG + 1, db, LOCAL), 1);
}

// Asked for folder after folder (deletions, moves, selective sync): each look-up is parsed once
// whatever the folder, so it neither parses per call nor fills the connection's kept statements.
TEST_F(FoldersCacheLookupTest, FolderContentLookUpsParseOnceForAllFolders) {
    // One kind of look-up, wrapped so that the loop can run it for a folder without knowing its
    // arguments or result type.
    struct lookup_case {
        const char* name;
        std::function<bool(std::int64_t folder)> run;
    };
    const std::vector<lookup_case> cases{
        {"subfolders", [&](std::int64_t folder) {
             QSet<qint64> ids;
             return folderscache::subfolder_ids(1, folder, ids, db, false, LOCAL);
         }},
        {"subtree", [&](std::int64_t folder) {
             QSet<qint64> ids;
             return folderscache::subfolder_ids(1, folder, ids, db, true, REMOTE);
         }},
        {"files", [&](std::int64_t folder) {
             QList<qint64> ids;
             return folderscache::file_ids_of_folder(1, folder, ids, db, LOCAL);
         }},
    };
    const std::vector<std::int64_t> folders{-1, BIG + 1, BIG + 2, BIG + 5, BIG + 8, SHARED};
    for (const lookup_case& each : cases) {
        sqldb::count_parses_on("new.db");
        for (std::int64_t folder : folders)
            EXPECT_TRUE(each.run(folder)) << each.name << " " << folder;
        // Exactly one parse for six folders: the first call parses and the other five use the kept
        // statement. The look-up must not have run on this connection before counting starts, or
        // the count would be 0.
        EXPECT_EQ(sqldb::parses_counted(), 1u) << each.name;
        sqldb::count_parses_on("");
    }
    // The bound ids still select per folder and task.
    QSet<qint64> below;
    ASSERT_TRUE(folderscache::subfolder_ids(2, BIG + 201, below, db, false, LOCAL));
    EXPECT_EQ(below, (QSet<qint64>{BIG + 202}));
    QList<qint64> files;
    // BIG + 2 belongs to task 1. Asked for task 2, the look-up succeeds with an empty list; an
    // empty folder is not a failure.
    ASSERT_TRUE(folderscache::file_ids_of_folder(2, BIG + 2, files, db, LOCAL));
    EXPECT_TRUE(files.isEmpty());
}

// Counts the folder itself too, so task 2's tree gives 1 + 6 = 7.
int count_folders(const FolderInfo& f) {
    int n = 1;
    for (const FolderInfo* sub : f.folders)
        n += count_folders(*sub);
    return n;
}

// Counts the queries run (the read transaction around them aside).
int trace_counter(unsigned, void* context, void*, void* sql) {
    // `rfind` with position 0 matches at the very start only, so the statements that open and
    // close the transaction are skipped. A query that begins with WITH would not be counted
    // either.
    if (std::string(static_cast<const char*>(sql)).rfind("SELECT", 0) == 0)
        ++*static_cast<int*>(context);
    return 0;
}

TEST_F(FoldersCacheLookupTest, LoadFolderWithItsWholeSubtree) {
    int statements = 0;
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_counter, &statements);
    const std::unique_ptr<FolderInfo> top = folderscache::load_folder(BIG + 100, 2, REMOTE, db);
    // An empty mask ends the tracing before further calls run, so the count covers the one load
    // and the callback no longer holds the address of a local variable.
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->name, "Projects 'x'");
    EXPECT_EQ(top->parent_id, 0);
    EXPECT_EQ(top->sync_type, 0);  // no rights row
    EXPECT_EQ(count_folders(*top), 7);
    // The top of a task's tree, which the start-up loads, takes one query per table whatever
    // its size; a folder below it, its own subtree's queries.
    EXPECT_EQ(statements, 3);
    statements = 0;
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_counter, &statements);
    const std::unique_ptr<FolderInfo> a_only = folderscache::load_folder(BIG + 201, 2, REMOTE, db);
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    ASSERT_NE(a_only, nullptr);
    // `A%` and `b_c` make two folders, so 2 * 2 + 1 = 5 queries: two per folder of the subtree and
    // one more. Below the top the cost grows with the number of folders, not of files.
    EXPECT_EQ(statements, 2 * count_folders(*a_only) + 1);

    // Searches the direct children only, and gives null when none has the name.
    const auto find_folder = [](const FolderInfo& parent, const std::string& name) {
        const auto it = std::find_if(parent.folders.begin(), parent.folders.end(),
                                     [&](const FolderInfo* f) { return f->name == name; });
        return it == parent.folders.end() ? nullptr : *it;
    };
    const FolderInfo* a = find_folder(*top, "A%");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->parent, top.get());
    const FolderInfo* bc = find_folder(*a, "b_c");
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(bc->parent, a);
    EXPECT_EQ(bc->sync_type, 3);  // from the rights row of the task
    ASSERT_EQ(bc->files.size(), 2u);
    for (const FileInfo* f : bc->files)
        EXPECT_EQ(f->parent, bc);
    EXPECT_EQ(find_folder(*top, "shared")->sync_type, 7);
    ASSERT_EQ(top->files.size(), 1u);
    EXPECT_EQ(top->files[0]->id, BIG + 209);
}

// Compares node by node and index by index, so the order of the children counts as well as their
// content. The `parent` pointers are checked against the tree they belong to, not against the
// other tree. The size checks are fatal because the loops index both lists.
void expect_same_tree(const FolderInfo& got, const FolderInfo& want, const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.parent_id, want.parent_id);
    EXPECT_EQ(got.sync_type, want.sync_type);
    ASSERT_EQ(got.files.size(), want.files.size());
    for (std::size_t i = 0; i < got.files.size(); ++i) {
        const FileInfo& g = *got.files[i];
        const FileInfo& w = *want.files[i];
        EXPECT_EQ(g.id, w.id);
        EXPECT_EQ(g.name, w.name);
        EXPECT_EQ(g.parent_id, w.parent_id);
        EXPECT_EQ(g.size, w.size);
        EXPECT_EQ(g.hash, w.hash);
        EXPECT_EQ(g.guid, w.guid);
        EXPECT_EQ(g.creation, w.creation);
        EXPECT_EQ(const_cast<FileInfo&>(g).modification.to_string(),
                  const_cast<FileInfo&>(w).modification.to_string());
        EXPECT_EQ(g.parent, &got);
    }
    ASSERT_EQ(got.folders.size(), want.folders.size());
    for (std::size_t i = 0; i < got.folders.size(); ++i) {
        EXPECT_EQ(got.folders[i]->parent, &got);
        expect_same_tree(*got.folders[i], *want.folders[i], where + "/" + want.folders[i]->name);
    }
}

// Loading a task's top table by table gives the tree that the folder-by-folder queries give,
// children in the same order, even where rows were written out of id order and a folder was
// moved after its siblings were written.
TEST_F(FoldersCacheLookupTest, TheTopLoadedWholeIsTheTreeLoadedFolderByFolder) {
    // The files are added with id 160 before 140, so the order of writing and the order of ids
    // differ, and a loader sorting by another rule than its counterpart shows.
    std::unique_ptr<FolderInfo> late(folder_node(BIG + 150, "late"));
    late->parent_id = BIG + 100;
    add(late.get(), file_node(BIG + 160, "z first"));
    add(late.get(), file_node(BIG + 140, "a second"));
    ASSERT_TRUE(folderscache::insert_folder_tree(late.get(), 2, REMOTE, db, opt::one_transaction));
    // Its id, 120, is lower than that of its parent, 150: in id order a child comes before the
    // folder it must be hung into.
    std::unique_ptr<FolderInfo> early(folder_node(BIG + 120, "early"));
    early->parent_id = BIG + 150;
    ASSERT_TRUE(folderscache::insert_folder_tree(early.get(), 2, REMOTE, db, opt::one_transaction));
    // Moves `it's` (BIG + 208) under `late`, beside `early` (BIG + 120). The two were written in
    // the order 208, 120, the reverse of their ids.
    ASSERT_TRUE(sqldb::exec("UPDATE RemoteFolders SET parent_id = " + std::to_string(BIG + 150) +
                                " WHERE id = " + std::to_string(BIG + 208) + " AND task_id = 2",
                            db));
    // Gives one file a guid, hash and size of its own; with values shared by all the files, a
    // mix-up between rows would go unnoticed.
    ASSERT_TRUE(sqldb::exec("UPDATE RemoteFiles SET guid = 'g-1', hash = 'h-1', size = 77 WHERE id = " +
                                std::to_string(BIG + 140) + " AND task_id = 2",
                            db));

    for (int task : {1, 2}) {
        for (bool local : {LOCAL, REMOTE}) {
            const std::int64_t top_id = task == 1 ? -1 : BIG + 100;
            const std::unique_ptr<FolderInfo> whole = folderscache::load_folder(top_id, task, local, db);
            ASSERT_NE(whole, nullptr);
            // Makes sure that this is a task's top, the case that is loaded table by table; for a
            // folder further down both sides of the comparison would be read the same way.
            ASSERT_EQ(whole->parent_id, 0);
            // The second tree is put together by hand, since `load_folder` on the top would take
            // the table-by-table way again. Its row, its files and its sub-folders are read by
            // separate calls.
            std::unique_ptr<FolderInfo> by_folder = folderscache::load_folder_row(top_id, task, local, db);
            ASSERT_NE(by_folder, nullptr);
            auto files = folderscache::files_of_folder(top_id, task, local, db);
            auto folders = folderscache::load_subfolders(top_id, task, local, db);
            ASSERT_TRUE(files && folders);
            for (auto& file : *files) {
                // The calls return nodes without a `parent`, so whoever joins them to a folder has
                // to set it. `release()` then hands the node over to the list of plain pointers.
                file->parent = by_folder.get();
                by_folder->files.push_back(file.release());
            }
            for (auto& folder : *folders) {
                folder->parent = by_folder.get();
                by_folder->folders.push_back(folder.release());
            }
            expect_same_tree(*whole, *by_folder,
                             "task " + std::to_string(task) + (local ? " local" : " remote"));
        }
    }
}

TEST_F(FoldersCacheLookupTest, LoadFolderRowReadsTheRecordAndItsRightsInOneQuery) {
    int statements = 0;
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace_counter, &statements);
    const std::unique_ptr<FolderInfo> bc = folderscache::load_folder_row(BIG + 202, 2, REMOTE, db);
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    ASSERT_NE(bc, nullptr);
    // `sync_type` is 3 below, so the rights must have come with the folder's row in this single
    // query.
    EXPECT_EQ(statements, 1);
    const std::unique_ptr<FolderInfo> whole = folderscache::load_folder(BIG + 202, 2, REMOTE, db);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(bc->name, "b_c");
    EXPECT_EQ(bc->parent_id, whole->parent_id);
    EXPECT_EQ(bc->sync_type, 3);
    EXPECT_TRUE(bc->files.empty());
    EXPECT_TRUE(bc->folders.empty());
    EXPECT_EQ(whole->files.size(), 2u);
    // An unknown folder and a task of 0 both give null.
    EXPECT_EQ(folderscache::load_folder_row(424242, 2, REMOTE, db), nullptr);
    EXPECT_EQ(folderscache::load_folder_row(BIG + 202, 0, REMOTE, db), nullptr);
}

TEST_F(FoldersCacheLookupTest, LoadFailuresAndEdges) {
    dbtest::log_capture log;
    EXPECT_EQ(folderscache::load_folder(0, 1, LOCAL, db), nullptr);
    // The log text is matched word for word, so a change to this message has to be made here too.
    EXPECT_NE(log.text().find("[CCH] ERREUR : La tache de synchronisation ou l'id du dossier est "
                              "egal a 0. foid=0"),
              std::string::npos);
    EXPECT_EQ(folderscache::load_folder(BIG + 1, 0, LOCAL, db), nullptr);
    EXPECT_EQ(folderscache::load_folder(424242, 1, LOCAL, db), nullptr);
    // For the lists, no value means that the request was refused (folder 0, task 0). A folder
    // without files, such as `it's` below, gives a value that holds an empty list.
    EXPECT_FALSE(folderscache::files_of_folder(0, 1, LOCAL, db).has_value());
    EXPECT_FALSE(folderscache::load_subfolders(BIG + 1, 0, LOCAL, db).has_value());

    const auto files = folderscache::files_of_folder(BIG + 2, 1, LOCAL, db);
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(files->size(), 2u);
    const auto none = folderscache::files_of_folder(BIG + 8, 1, LOCAL, db);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    const auto subfolders = folderscache::load_subfolders(-1, 1, LOCAL, db);
    ASSERT_TRUE(subfolders.has_value());
    EXPECT_EQ(subfolders->size(), 4u);
    for (const auto& f : *subfolders) {
        // The nodes belong to no loaded parent, so the pointer is null while `parent_id` still
        // names the folder they were read from.
        EXPECT_EQ(f->parent, nullptr);
        EXPECT_EQ(f->parent_id, -1);
    }
}

TEST_F(FoldersCacheLookupTest, RowsWhoseParentsLoopAreLoadedOnceAndTheLoopIsCut) {
    // A% under its own sub-folder b_c: each names the other as parent.
    ASSERT_TRUE(sqldb::exec("UPDATE LocalFolders SET parent_id = " + std::to_string(BIG + 2) +
                                " WHERE id = " + std::to_string(BIG + 1) + " AND task_id = 1",
                            db));
    dbtest::log_capture log;
    const std::unique_ptr<FolderInfo> a = folderscache::load_folder(BIG + 1, 1, LOCAL, db);
    ASSERT_NE(a, nullptr);
    // From `A%` the load reaches `b_c`, whose child is `A%` again; that second visit is dropped,
    // leaving two folders. Without the cut the descent would not end.
    EXPECT_EQ(count_folders(*a), 2);
    ASSERT_EQ(a->folders.size(), 1u);
    EXPECT_EQ(a->folders[0]->id, BIG + 2);
    EXPECT_TRUE(a->folders[0]->folders.empty());
    EXPECT_EQ(a->folders[0]->files.size(), 2u);
    // The message names the folder left out and the one it was found under: `A%` under `b_c`.
    EXPECT_NE(log.text().find("foid=" + std::to_string(BIG + 1) + " sous foid=" + std::to_string(BIG + 2)),
              std::string::npos);

    // Entered from the other side, the cut falls elsewhere: `A%` is returned as a child of `b_c`,
    // but `b_c` is not loaded again below it.
    const auto below_bc = folderscache::load_subfolders(BIG + 2, 1, LOCAL, db);
    ASSERT_TRUE(below_bc.has_value());
    ASSERT_EQ(below_bc->size(), 1u);
    EXPECT_EQ((*below_bc)[0]->id, BIG + 1);
    EXPECT_TRUE((*below_bc)[0]->folders.empty());
}

// A local row changed behind the client's back to a name that is not one entry of its folder
// would build paths outside the task's folder: loaded whole or folder by folder, it is left out
// with what lies below it, and logged. Remote rows keep the platform's names as they are.
TEST_F(FoldersCacheLookupTest, LocalRowsWhoseNamesLeaveTheirFolderAreLeftOut) {
    // Names that step up or stay in place, hold a separator, or are empty: none of them is one
    // entry of a folder.
    for (const std::string name : {"..", "../../etc", "a/b", ".", ""}) {
        SCOPED_TRACE("\"" + name + "\"");
        for (const char* table : {"LocalFolders", "RemoteFolders"})
            ASSERT_TRUE(sqldb::exec(std::string("UPDATE ") + table + " SET name = " + sql_literal(name) +
                                        " WHERE id = " + std::to_string(BIG + 1) + " AND task_id = 1",
                                    db));
        for (const char* table : {"LocalFiles", "RemoteFiles"})
            ASSERT_TRUE(sqldb::exec(std::string("UPDATE ") + table + " SET name = " + sql_literal(name) +
                                        " WHERE id = " + std::to_string(BIG + 9) + " AND task_id = 1",
                                    db));
        // Made after the updates and anew for each name, so that the line found below belongs to
        // this name's loads.
        dbtest::log_capture log;
        // Generic because the loaded trees hold plain pointers while the list calls return owning
        // ones.
        const auto ids = [](const auto& nodes) {
            std::vector<std::int64_t> found;
            for (const auto& node : nodes) found.push_back(node->id);
            return found;
        };
        const std::unique_ptr<FolderInfo> local = folderscache::load_folder(-1, 1, LOCAL, db);
        ASSERT_NE(local, nullptr);
        // BIG + 1 is gone and so is `b_c` below it; the folder is not replaced by its children.
        EXPECT_EQ(ids(local->folders), (std::vector<std::int64_t>{BIG + 5, BIG + 8, SHARED}));
        // BIG + 9 is the one file directly in the top folder, so leaving it out empties the list.
        EXPECT_TRUE(local->files.empty());
        const auto subfolders = folderscache::load_subfolders(-1, 1, LOCAL, db);
        ASSERT_TRUE(subfolders.has_value());
        EXPECT_EQ(ids(*subfolders), (std::vector<std::int64_t>{BIG + 5, BIG + 8, SHARED}));
        const auto files = folderscache::files_of_folder(-1, 1, LOCAL, db);
        ASSERT_TRUE(files.has_value());
        EXPECT_TRUE(files->empty());
        EXPECT_NE(log.text().find("id=" + std::to_string(BIG + 1) + " nom=\"" + name + "\""), std::string::npos)
            << log.text();

        const std::unique_ptr<FolderInfo> remote = folderscache::load_folder(-1, 1, REMOTE, db);
        ASSERT_NE(remote, nullptr);
        EXPECT_EQ(ids(remote->folders), (std::vector<std::int64_t>{BIG + 1, BIG + 5, BIG + 8, SHARED}));
        EXPECT_EQ(ids(remote->files), std::vector<std::int64_t>{BIG + 9});
    }
}

TEST_F(FoldersCacheLookupTest, LoadingInsideTheCallersTransactionLeavesItOpen) {
    sqldb::begin_batch(db);
    std::unique_ptr<FolderInfo> extra(folder_node(BIG + 900, "uncommitted"));
    extra->parent_id = BIG + 8;
    // The options are 0, without `one_transaction`, because the caller's batch is already open and
    // must decide about the rows.
    ASSERT_TRUE(folderscache::insert_folder_tree(extra.get(), 1, LOCAL, db, 0));
    const auto folder = folderscache::load_folder(BIG + 8, 1, LOCAL, db);
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->folders.size(), 1u);
    EXPECT_EQ(folder->folders[0]->name, "uncommitted");
    // SQLite reports 0 while a transaction is open, so the load has not ended the caller's.
    EXPECT_EQ(sqlite3_get_autocommit(db), 0);
    sqldb::rollback(db);
    // The rollback takes the inserted folder away, which shows that neither the insert nor the
    // load had committed it.
    EXPECT_FALSE(folderscache::local_folder_exists(BIG + 900, db));
}

TEST_F(FoldersCacheLookupTest, ResetDatesReadBackAsEpochAndText) {
    std::unique_ptr<FolderInfo> node(folder_node(BIG + 1, "A%"));
    ASSERT_TRUE(folderscache::reset_folder_dates(node.get(), 1, LOCAL, db));
    const auto folder = folderscache::load_folder(BIG + 1, 1, LOCAL, db);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->creation.toMSecsSinceEpoch(), 0);
    EXPECT_EQ(folder->creation.toUTC().toString(Qt::ISODate), "1970-01-01T00:00:00Z");
    // The modification reads back as text that is no date, so code using `to_string()` cannot
    // count on being able to parse it.
    EXPECT_EQ(folder->modification.to_string(), "not-a-date");
    // `b_c` is still below the folder: resetting the dates left its content in place, although the
    // node passed in had no children.
    EXPECT_EQ(folder->folders.size(), 1u);
}

TEST_F(FoldersCacheLookupTest, LeftmostOfARepeatedColumnWins) {
    // `f.*` comes first, so `id` and `name` appear twice, the row's own values on the left.
    // `sync_type` appears once, from the literal, and is cut to its low byte: 300 & 0xFF = 44.
    sqldb::statement st(db, "SELECT f.*, 99 AS id, 'other' AS name, 300 AS sync_type FROM "
                            "LocalFolders f WHERE id = " + std::to_string(BIG + 2) + " AND task_id = 1");
    ASSERT_EQ(st.step(), SQLITE_ROW);
    const auto folder = folderscache::read_folder_row(st.get());
    EXPECT_EQ(folder->id, BIG + 2);
    EXPECT_EQ(folder->name, "b_c");
    EXPECT_EQ(folder->sync_type, 300 & 0xFF);
}

}  // namespace
