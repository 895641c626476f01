// The sync bits of a folder asked by its path: the same answer as the look-up that read every
// rights row, for every path, task and fallback, and a cost that does not grow with the rights
// rows of the rest of the tree.

#include "database/folderscache.h"

#include "database/databasemanager.h"
#include "database/db_test_support.h"
#include "database/sqldb.h"
#include "database/tree_builders.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using dbtest::add;
using dbtest::BIG;
using dbtest::folder_node;

// The look-up as it was: the walk joined with every rights row of the table. Its plan read the
// rights table first, in the order of its rows; `as_planned` keeps that order when an index
// would let SQLite start from the walk.
int sync_type_reading_every_rights_row(sqlite3* db, int task, const std::string& relative, bool as_planned = true) {
    const std::string built = "walk.path || '/' || f.name";
    const std::string rest = "substr(?2 || '/', length(walk.path) + 2)";
    const std::string element = "substr(" + rest + ", 1, instr(" + rest + ", '/') - 1)";
    const std::string step =
        " SELECT f.id, " + built + " FROM walk JOIN LocalFolders f ON f.parent_id = walk.id AND f.task_id = ?1 WHERE ";
    const std::string sql =
        "WITH RECURSIVE walk(id, path) AS ("
        " SELECT id, '' FROM LocalFolders WHERE task_id = ?1 AND parent_id IS NULL"
        " UNION ALL" + step + "f.name = " + element + " AND instr(" + rest + ", '/') > 0"
        " UNION ALL" + step + "f.name >= " + element + " || '/' AND f.name < " + element + " || '0'"
        " AND instr(f.name, '/') > 0"
        " AND substr(?2 || '/', 1, length(" + built + " || '/')) = " + built + " || '/') "
        "SELECT r.sync_type FROM " + std::string(as_planned ? "FolderRights r CROSS JOIN walk" : "walk JOIN FolderRights r") +
        " ON r.folder_id = walk.id WHERE walk.path = ?2"
        " ORDER BY (r.task_id = ?1) DESC LIMIT 1";
    sqldb::statement st;
    if (!st.prepare(db, sql)) return -1;
    st.bind(1, std::int64_t{task});
    st.bind(2, relative.empty() ? std::string() : "/" + relative);
    return st.step() == SQLITE_ROW ? static_cast<int>(st.int64(0) & 0xFF) : 0;
}

std::string current_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

class FolderSyncTypeLookup : public dbtest::new_file_test<folderscache::create_schema> {
protected:
    // Tasks 1 and 2 hold the same folders locally and on the platform, task 3 only on the
    // platform (its rights rows need its remote rows).
    void store_everywhere(FolderInfo* top) {
        for (int task : {1, 2, 3}) {
            for (bool local : {true, false}) {
                if (local && task == 3) continue;
                ASSERT_TRUE(folderscache::insert_folder_tree(top, task, local, db, FolderInsertOptions::one_transaction));
            }
        }
        dbtest::run(db, "DELETE FROM FolderRights");
    }
    void rights(int task, std::int64_t folder, int bits) {
        ASSERT_TRUE(folderscache::write_sync_type(task, folder, bits, db)) << task << " " << folder;
    }
};

constexpr std::int64_t ROOT = BIG;

}  // namespace

TEST_F(FolderSyncTypeLookup, AnswersAsReadingEveryRightsRowDid) {
    std::unique_ptr<FolderInfo> top(folder_node(ROOT, ""));
    FolderInfo* quote = add(top.get(), folder_node(BIG + 1, "it's"));
    FolderInfo* percent = add(quote, folder_node(BIG + 2, "100%"));
    FolderInfo* deep = add(percent, folder_node(BIG + 3, "a_b"));
    for (int level = 1; level <= 8; ++level)
        deep = add(deep, folder_node(BIG + 10 + level, "d" + std::to_string(level)));
    add(top.get(), folder_node(BIG + 4, "a_b"));
    add(top.get(), folder_node(BIG + 5, "aXb"));
    add(top.get(), folder_node(BIG + 6, "100X"));
    add(top.get(), folder_node(BIG + 7, "a/b"));             // built like a/b below: two folders, one path
    add(add(top.get(), folder_node(BIG + 8, "a")), folder_node(BIG + 9, "b"));
    add(top.get(), folder_node(BIG + 20, "partial"));
    add(top.get(), folder_node(BIG + 21, "deselected"));
    add(top.get(), folder_node(BIG + 22, "theirs"));          // only another task's row
    add(top.get(), folder_node(BIG + 23, "two others"));      // rows of tasks 3 and 2, 3's older
    add(top.get(), folder_node(BIG + 24, "none"));            // no row at all
    add(top.get(), folder_node(BIG + 25, "high bits"));
    ASSERT_NO_FATAL_FAILURE(store_everywhere(top.get()));

    rights(1, ROOT, 7);
    rights(1, BIG + 1, 7);
    rights(1, BIG + 2, 5);
    rights(1, BIG + 3, 3);
    rights(1, BIG + 15, 1);
    rights(1, BIG + 18, 7);
    rights(1, BIG + 4, 1);
    rights(1, BIG + 5, 7);
    rights(1, BIG + 6, 2);
    rights(1, BIG + 7, 3);
    rights(1, BIG + 9, 5);
    rights(1, BIG + 8, 6);
    rights(1, BIG + 20, 1);
    rights(1, BIG + 21, 0);
    rights(2, BIG + 22, 7);
    rights(3, BIG + 23, 5);
    rights(2, BIG + 23, 3);
    rights(1, BIG + 25, 0x1F5);
    rights(2, BIG + 1, 1);
    rights(2, BIG + 21, 7);
    rights(3, BIG + 20, 4);

    std::string deep_path = "it's/100%/a_b";
    std::vector<std::string> paths = {
        "", "it's", "it''s", "its", "it's/100%", "it's/100X", "it's/100", "it's/100%/a_b", "it's/100%/aXb",
        "a_b", "aXb", "A_B", "a%b", "100%", "100X", "a/b", "a", "a/b/", "a//b", "/a", "b", "partial",
        "deselected", "theirs", "two others", "none", "high bits", "nothing", "nothing/here",
    };
    for (int level = 1; level <= 8; ++level) {
        deep_path += "/d" + std::to_string(level);
        paths.push_back(deep_path);
    }
    paths.push_back(deep_path + "/missing");
    paths.push_back(deep_path + "/missing/d1");

    const auto compare_all = [&](const char* when) {
        int answered = 0;
        for (bool indexed : {false, true}) {
            if (indexed) {
                ASSERT_TRUE(folderscache::add_name_lookup_indexes(db));
            }
            for (int task : {1, 2, 3, 4}) {
                for (const std::string& path : paths) {
                    const int expected = sync_type_reading_every_rights_row(db, task, path);
                    ASSERT_GE(expected, 0);
                    if (!indexed) {
                        ASSERT_EQ(sync_type_reading_every_rights_row(db, task, path, false), expected) << path;
                    }
                    EXPECT_EQ(folderscache::folder_sync_type_at(task, path, db), expected)
                        << when << (indexed ? ", indexed" : ", without the indexes") << ": task " << task
                        << " \"" << path << "\"";
                    answered += expected != 0 ? 1 : 0;
                }
            }
        }
        // Enough of the table has bits for the comparison to mean something.
        EXPECT_GT(answered, 40) << when;
    };
    compare_all("as written");
    // The answers themselves, so that the reference is checked too.
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "high bits", db), 0xF5);
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "theirs", db), 7);
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "two others", db), 5);
    EXPECT_EQ(folderscache::folder_sync_type_at(2, "partial", db), 1);  // the oldest of the others
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "a/b", db), 3);
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "none", db), 0);
    EXPECT_EQ(folderscache::folder_sync_type_at(4, "it's", db), 0);

    // Rows written again are new rows: the fallbacks and the two folders of one path now find
    // the other row first.
    dbtest::run(db, "DROP INDEX IF EXISTS folderrights_folder_idx");
    rights(3, BIG + 23, 6);
    rights(1, BIG + 7, 3);
    rights(2, BIG + 20, 2);
    rights(1, BIG + 22, 0);
    compare_all("after rewrites");
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "two others", db), 3);
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "a/b", db), 5);
    EXPECT_EQ(folderscache::folder_sync_type_at(1, "theirs", db), 0);
    EXPECT_EQ(folderscache::folder_sync_type_at(2, "partial", db), 2);
}

namespace {

// VM steps of one look-up of a folder three levels down, beside `others` folders with rights
// rows, on the file the manager would open (its indexes added).
std::uint64_t steps_per_lookup(sqlite3* db, const std::string& file_name, int task, int others) {
    std::unique_ptr<FolderInfo> top(folder_node(BIG * task, ""));
    add(add(add(top.get(), folder_node(BIG * task + 1, "x")), folder_node(BIG * task + 2, "y")), folder_node(BIG * task + 3, "z"));
    for (int i = 0; i < others; ++i) add(top.get(), folder_node(BIG * task + 10 + i, "o" + std::to_string(i)));
    for (bool local : {true, false})
        if (!folderscache::insert_folder_tree(top.get(), task, local, db, FolderInsertOptions::one_transaction))
            return 0;
    dbtest::run(db, "BEGIN");
    for (int i = 0; i < others; ++i) folderscache::write_sync_type(task, BIG * task + 10 + i, 7, db);
    dbtest::run(db, "COMMIT");
    if (!folderscache::write_sync_type(task, BIG * task + 3, 5, db)) return 0;
    if (!folderscache::add_name_lookup_indexes(db)) return 0;
    constexpr int lookups = 20;
    sqldb::count_steps_on(file_name, current_thread_name());
    int found = 0;
    for (int l = 0; l < lookups; ++l) found += folderscache::folder_sync_type_at(task, "x/y/z", db) == 5 ? 1 : 0;
    const std::uint64_t steps = sqldb::steps_counted();
    sqldb::count_steps_on("", "");
    EXPECT_EQ(found, lookups);
    return steps / lookups;
}

}  // namespace

TEST_F(FolderSyncTypeLookup, ALookupStepsAlikeBesideSixtyTimesTheRightsRows) {
    const std::uint64_t small = steps_per_lookup(db, "new.db", 1, 50);
    const std::uint64_t large = steps_per_lookup(db, "new.db", 2, 3000);
    ASSERT_GT(small, 0u);
    // Reading every rights row makes it grow with the rows of both tasks; the walk and the rows
    // of the folders found do not.
    EXPECT_LE(large, small + small / 5) << "VM steps per look-up: " << small << " beside 50 folders, " << large
                                        << " beside 3,000";
}

// The manager adds the rights index when it opens the file, also a file made before it.
TEST(FolderSyncTypeIndex, TheManagerAddsItToTheFileItOpens) {
    for (int round = 0; round < 2; ++round) {
        databasemanager* manager = databasemanager::instance();
        {
            dbtest::connection db(manager->folderscache_path());
            EXPECT_EQ(dbtest::value(db, "SELECT name FROM sqlite_master WHERE name = 'folderrights_folder_idx'"),
                      "folderrights_folder_idx");
            dbtest::run(db, "DROP INDEX folderrights_folder_idx");
        }
        databasemanager::destroy_instance();
    }
}
