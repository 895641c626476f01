// Look-ups by path in the folder tables: the answers are those of comparing every child's built
// path with the target, whatever the names hold, and a look-up costs the same however many
// folders stand beside the ones on its way.

#include "database/folderscache.h"

#include "database/databasemanager.h"
#include "database/db_test_support.h"
#include "database/sqldb.h"
#include "database/tree_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using dbtest::add;
using dbtest::BIG;
using dbtest::folder_node;

// The walk as it was: every child of each folder on the way is compared by its built path.
std::int64_t id_by_comparing_every_child(sqlite3* db, int task, const std::string& relative) {
    sqldb::statement st;
    const std::string sql =
        "WITH RECURSIVE walk(id, path) AS ("
        " SELECT id, '' FROM LocalFolders WHERE task_id = ?1 AND parent_id IS NULL"
        " UNION ALL"
        " SELECT f.id, walk.path || '/' || f.name FROM LocalFolders f JOIN walk"
        " ON f.parent_id = walk.id AND f.task_id = ?1"
        " WHERE substr(?2 || '/', 1, length(walk.path || '/' || f.name || '/'))"
        " = walk.path || '/' || f.name || '/') "
        "SELECT id FROM walk WHERE path = ?2 LIMIT 1";
    if (!st.prepare(db, sql)) return -1;
    st.bind(1, std::int64_t{task});
    st.bind(2, "/" + relative);
    return st.step() == SQLITE_ROW ? st.int64(0) : 0;
}

class FolderPathWalk : public dbtest::new_file_test<folderscache::create_schema> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(new_file_test::SetUp());
        ASSERT_TRUE(folderscache::add_name_lookup_indexes(db));
    }
    void store(FolderInfo* top, int task) {
        ASSERT_TRUE(folderscache::insert_folder_tree(top, task, true, db, FolderInsertOptions::one_transaction));
    }
};

}  // namespace

TEST_F(FolderPathWalk, FindsWhatComparingEveryChildFinds) {
    // Names that hold "/" (the platform's, never made on disk), names that start another name,
    // wildcard characters, spaces, letters of other scripts, and a folder named like its place.
    std::unique_ptr<FolderInfo> top(folder_node(-1, ""));
    FolderInfo* a = add(top.get(), folder_node(BIG + 1, "a"));
    add(a, folder_node(BIG + 2, "b"));
    add(add(a, folder_node(BIG + 3, "b c")), folder_node(BIG + 4, "%"));
    add(top.get(), folder_node(BIG + 5, "a/b"));
    add(add(top.get(), folder_node(BIG + 6, "a/x/y")), folder_node(BIG + 7, "z"));
    add(top.get(), folder_node(BIG + 8, "ab"));
    add(top.get(), folder_node(BIG + 9, "a_"));
    add(add(top.get(), folder_node(BIG + 10, "\xc3\xa9t\xc3\xa9")), folder_node(BIG + 11, "a"));
    add(top.get(), folder_node(BIG + 12, "x/"));
    add(top.get(), folder_node(BIG + 13, "a0"));
    store(top.get(), 1);

    const std::vector<std::string> paths = {
        "a", "a/b", "a/b c", "a/b c/%", "a/b/c", "a/x/y", "a/x/y/z", "a/x", "ab", "a_", "a%", "A", "b",
        "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9/a", "x", "x/", "x//", "a0", "a/", "/a", "a//b", "zz/a", "",
    };
    for (const std::string& path : paths) {
        const std::int64_t expected = id_by_comparing_every_child(db, 1, path);
        ASSERT_GE(expected, 0);
        EXPECT_EQ(folderscache::folder_id_at(1, path, db), path.empty() ? 0 : expected) << "\"" << path << "\"";
        EXPECT_EQ(folderscache::folder_id_at(2, path, db), 0) << "another task's path \"" << path << "\"";
    }
    // The answers are there to be found at all.
    EXPECT_EQ(folderscache::folder_id_at(1, "a/b c/%", db), BIG + 4);
    EXPECT_EQ(folderscache::folder_id_at(1, "a/x/y/z", db), BIG + 7);
}

namespace {

// The smallest time of one look-up of the sync bits of a folder two levels down, beside
// `siblings` other folders at each level.
double seconds_per_lookup(sqlite3* db, int task, int siblings) {
    std::unique_ptr<FolderInfo> top(folder_node(-task, ""));
    FolderInfo* middle = nullptr;
    for (int i = 0; i < siblings; ++i) {
        FolderInfo* folder = add(top.get(), folder_node(BIG * task + 1 + i, "d-" + std::to_string(i)));
        if (i == siblings / 2) middle = folder;
    }
    for (int i = 0; i < siblings; ++i) {
        add(middle, folder_node(BIG * task + 100000 + i, "s-" + std::to_string(i)));
    }
    for (bool local : {false, true})
        if (!folderscache::insert_folder_tree(top.get(), task, local, db, FolderInsertOptions::one_transaction))
            return -1;
    if (!folderscache::write_sync_type(task, BIG * task + 100000 + siblings / 3, 7, db)) return -1;
    const std::string asked = "d-" + std::to_string(siblings / 2) + "/s-" + std::to_string(siblings / 3);
    double best = 1e9;
    for (int repetition = 0; repetition < 5; ++repetition) {
        constexpr int lookups = 200;
        int found = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int l = 0; l < lookups; ++l) found += folderscache::folder_sync_type_at(task, asked, db) == 7 ? 1 : 0;
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(found, lookups);
        best = std::min(best, spent.count() / lookups);
    }
    return best;
}

}  // namespace

TEST_F(FolderPathWalk, ALookupCostsTheSameBesideFortyTimesTheFolders) {
    const double small = seconds_per_lookup(db, 1, 50);
    const double large = seconds_per_lookup(db, 2, 2000);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // Reading every child on the way costs forty times as much beside 2,000 folders; a noisy
    // machine may slow one side a few times over.
    EXPECT_LT(large, small * 5) << "per look-up: " << small * 1e6 << " us beside 50 folders, " << large * 1e6
                                << " us beside 2,000";
}

// The manager adds the indexes when it opens the file, also a file made before them, and the
// path look-ups step through them.
TEST(FolderPathWalkIndexes, TheManagerAddsThemToTheFileItOpens) {
    const auto plan = [](dbtest::connection& db) {
        std::string text;
        for (const auto& row : dbtest::rows(db, "EXPLAIN QUERY PLAN SELECT 1 FROM LocalFolders f WHERE f.parent_id = 5 "
                                                "AND f.task_id = 1 AND f.name = 'x'"))
            text += row.back() + "\n";
        return text;
    };
    for (int round = 0; round < 2; ++round) {
        databasemanager* manager = databasemanager::instance();
        {
            dbtest::connection db(manager->folderscache_path());
            EXPECT_NE(plan(db).find("lclfolder_parent_name_idx"), std::string::npos) << plan(db);
            EXPECT_EQ(dbtest::rows(db, "SELECT name FROM sqlite_master WHERE name IN "
                                       "('lclfolder_parent_name_idx', 'rmtfolder_parent_name_idx')")
                          .size(),
                      2u);
            // A file of the earlier format.
            dbtest::run(db, "DROP INDEX lclfolder_parent_name_idx");
            dbtest::run(db, "DROP INDEX rmtfolder_parent_name_idx");
        }
        databasemanager::destroy_instance();
    }
}
