// A file row written again (the handler's row, then the row after the transfer): the row read back
// is the one "INSERT OR REPLACE" left, and far fewer pages reach the disk.

#include "database/folderscache.h"

#include "core/translations.h"
#include "database/db_test_support.h"
#include "database/tree_builders.h"

#include <QDateTime>

#include <memory>

namespace {

using dbtest::BIG;
using dbtest::file_node;
using table_rows = std::vector<std::vector<std::string>>;

const char* table_of(bool local) { return local ? "LocalFiles" : "RemoteFiles"; }

// Both sides' folders (root, A, B) for tasks 1 and 2, a file in A on each side and task, and
// `filler` more files in root so that the indexes span several pages.
void fill(sqlite3* db, int filler) {
    for (const char* side : {"LocalFolders", "RemoteFolders"}) {
        for (const char* task : {"1", "2"}) {
            const std::string t = task;
            dbtest::run(db, std::string("INSERT INTO ") + side + " VALUES(" + t + ", -1, '', NULL, 0, '')");
            dbtest::run(db, std::string("INSERT INTO ") + side + " VALUES(" + t + ", 101, 'A', -1, 0, '')");
            dbtest::run(db, std::string("INSERT INTO ") + side + " VALUES(" + t + ", 102, 'B', -1, 0, '')");
        }
    }
    for (bool local : {true, false}) {
        for (const char* task : {"1", "2"})
            dbtest::run(db, std::string("INSERT INTO ") + table_of(local) + " VALUES(" + task + ", " +
                                std::to_string(BIG + 1) +
                                ", 'g-old', 'old.txt', 101, 5, 'h-old', 7, '2024-01-01 00:00:00')");
        dbtest::run(db, std::string("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ") +
                            std::to_string(filler) + ") INSERT INTO " + table_of(local) +
                            " SELECT 1, 6000000000 + x * 7919 % " + std::to_string(filler) +
                            ", 'g' || x, 'filler ' || x, -1, x, 'd41d8cd98f00b204e9800998ecf8427e', x, "
                            "'2024-06-02 08:00:00' FROM n");
    }
}

// The statement the rows were written with before: what a rewrite must leave.
bool write_replacing(sqlite3* db, FileInfo& file, int task_id, bool local, std::int64_t creation) {
    sqldb::statement st(db, std::string("INSERT OR REPLACE INTO ") + table_of(local) +
                                " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, std::int64_t{task_id});
    st.bind(2, file.id);
    st.bind(3, file.guid.toStdString());
    st.bind(4, file.name);
    st.bind(5, file.parent_id);
    st.bind(6, static_cast<std::int64_t>(file.size));
    st.bind(7, file.hash);
    st.bind(8, creation);
    st.bind(9, file.modification.to_string());
    return st.step() == SQLITE_DONE;
}

// Every row of both file tables, creation times aside (they are the time of the write).
table_rows file_rows(sqlite3* db) {
    return dbtest::rows(db,
                        "SELECT 'L', task_id, id, guid, name, parent_id, size, hash, modification FROM LocalFiles "
                        "UNION ALL SELECT 'R', task_id, id, guid, name, parent_id, size, hash, modification "
                        "FROM RemoteFiles ORDER BY 1, 2, 3");
}

struct rewrite_case {
    const char* what;
    std::int64_t id;
    std::int64_t parent_id;
    const char* guid;
    const char* name;
};

class FileRowRewriteTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { translations::instance()->load(); }
};

TEST_P(FileRowRewriteTest, rows_read_back_are_those_the_replacing_write_left) {
    const bool local = GetParam();
    const rewrite_case cases[] = {
        {"a new row", BIG + 9, 102, "g-new", "new.txt"},
        {"the row there, same folder", BIG + 1, 101, "g-new", "renamed 'x'.txt"},
        {"the row there, moved to another folder", BIG + 1, 102, "", "moved.txt"},
        {"the row there, moved to a folder the cache does not have", BIG + 1, 555, "g-new", "lost.txt"},
        {"a new row in a folder the cache does not have", BIG + 9, 555, "g-new", "lost.txt"},
    };
    for (const rewrite_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FileInfo> file(file_node(c.id, c.name, 1ULL << 33, "h-new"));
        file->parent_id = c.parent_id;
        file->guid = QString::fromStdString(c.guid);

        const std::string before_path = dbtest::temp_file("before.db");
        const std::string after_path = dbtest::temp_file("after.db");
        ASSERT_TRUE(folderscache::create_schema(before_path));
        ASSERT_TRUE(folderscache::create_schema(after_path));
        dbtest::connection before(before_path), after(after_path);
        fill(before, 50);
        fill(after, 50);

        const bool replaced = write_replacing(before, *file, 1, local, 0);
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        EXPECT_EQ(folderscache::insert_file(file.get(), 1, local, after, true), replaced);
        EXPECT_EQ(file_rows(after), file_rows(before));
        if (replaced) {
            const std::string creation = dbtest::value(
                after, std::string("SELECT creation FROM ") + table_of(local) + " WHERE task_id = 1 AND id = " +
                           std::to_string(c.id));
            EXPECT_GE(std::stoll(creation), start);
            EXPECT_LE(std::stoll(creation), QDateTime::currentMSecsSinceEpoch());
        }
        EXPECT_EQ(dbtest::rows(after, "PRAGMA foreign_key_check"), table_rows{});

        // The rewritten row still follows its folder: a deleted folder takes it along, a folder
        // given a new id carries it.
        const std::string folders = local ? "LocalFolders" : "RemoteFolders";
        for (sqlite3* db : {before.get(), after.get()}) {
            dbtest::run(db, "UPDATE " + folders + " SET id = 202 WHERE task_id = 1 AND id = 102");
            dbtest::run(db, "DELETE FROM " + folders + " WHERE task_id = 1 AND id = 101");
        }
        EXPECT_EQ(file_rows(after), file_rows(before));
    }
}

// Pages SQLite writes to the file for one committed rewrite of a file row that is there.
int pages_written_by_rewrite(sqlite3* db, FileInfo& file, bool local) {
    int current = 0, highest = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 1);
    dbtest::run(db, "BEGIN");
    EXPECT_TRUE(folderscache::insert_file(&file, 1, local, db, true));
    dbtest::run(db, "COMMIT");
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 1);
    return current;
}

TEST_P(FileRowRewriteTest, rewriting_a_row_there_writes_its_page_and_its_folder_index_page_only) {
    const bool local = GetParam();
    const std::string path = dbtest::temp_file("folderscache.db");
    ASSERT_TRUE(folderscache::create_schema(path));
    dbtest::connection db(path);
    fill(db, 3000);
    std::unique_ptr<FileInfo> file(file_node(BIG + 1, "old.txt", 6, "h-new"));
    file->parent_id = 101;
    file->guid = "g-old";
    // Deleted and inserted again, the row dirtied a page of each of the table's three indexes
    // twice over besides its own: 7 pages. Rewritten in place: the row's page, its folder
    // index's page (the folder is written again with it) and the file's header.
    for (int i = 0; i < 3; ++i) {
        file->size = 100 + i;
        EXPECT_LE(pages_written_by_rewrite(db, *file, local), 3) << "rewrite " << i;
    }
    EXPECT_EQ(dbtest::value(db, std::string("SELECT size FROM ") + table_of(local) +
                                    " WHERE task_id = 1 AND id = " + std::to_string(BIG + 1)),
              "102");
}

INSTANTIATE_TEST_SUITE_P(Sides, FileRowRewriteTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& side) {
                             return std::string(side.param ? "local" : "remote");
                         });

}  // namespace
