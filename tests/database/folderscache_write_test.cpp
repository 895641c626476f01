/*
 * Writes folder trees built in memory into a SQLite cache and compares the stored rows, read back
 * as text with plain SQL, with literal expectations. Each test fills the cache through
 * insert_folder_tree, then updates, renames or deletes rows, or inserts more. Local and remote
 * trees live in separate tables, and the task is part of what identifies a row, so the same ids
 * can exist on both sides and in several tasks. Steps inside a test build on the rows left by
 * earlier steps, so their order matters.
 */
#include "database/folderscache.h"

#include "core/translations.h"
#include "database/db_test_support.h"
#include "database/tree_builders.h"

#include <QDateTime>

#include <memory>
#include <thread>

namespace {

using dbtest::add;
using dbtest::BIG;
using dbtest::file_node;
using dbtest::folder_node;
using table_rows = std::vector<std::vector<std::string>>;
namespace opt = FolderInsertOptions;

// The side flag handed to the cache functions: true selects LocalFolders and LocalFiles, false
// selects RemoteFolders and RemoteFiles. FolderRights is not split by side.
const bool LOCAL = true;
const bool REMOTE = false;

// The base supplies db, the open connection, and path, which a test uses to lock the same database
// from elsewhere. GoogleTest builds a new fixture object for each test, so no test may count on
// rows written by another.
class FoldersCacheWriteTest : public dbtest::new_file_test<folderscache::create_schema> {
protected:
    // Every column comes back as text, and a NULL as the literal <null>, so expectations are
    // written as strings even for numbers.
    table_rows q(const std::string& sql) { return dbtest::rows(db, sql); }
    // Reads a single value. An empty string stands for a query that found no row, which several
    // rights checks rely on.
    std::string v(const std::string& sql) { return dbtest::value(db, sql); }

    // root (-1, S D F) / "Docs 'a'" (no bits) / "Sub" (no bits) and files.
    std::unique_ptr<FolderInfo> sample_tree() {
        // Bits 7 are S (1), D (2) and F (4) together. Only the root carries them, so any rights
        // row found for a folder below it must have been derived while writing.
        std::unique_ptr<FolderInfo> root(folder_node(-1, "", 7));
        // add returns the node it attached, so the next level can be hung below it. BIG is
        // 5000000000, beyond 32 bits, so an id cut to an int anywhere on the way would show in the
        // rows. The quotes and UTF-8 bytes test that names reach the table unaltered.
        FolderInfo* docs = add(root.get(), folder_node(BIG + 1, "Docs 'a' \xc3\xa9t\xc3\xa9"));
        FolderInfo* sub = add(docs, folder_node(BIG + 2, "Sub%_"));
        add(root.get(), file_node(BIG + 10, "top.txt"));
        // 1ULL << 40 is 1099511627776, a size that also needs more than 32 bits. The quotes in the
        // name and in the hash would break a statement assembled from unescaped text.
        add(docs, file_node(BIG + 11, "it's \"q\".txt", 1ULL << 40, "h'1"));
        add(sub, file_node(BIG + 12, "\xe6\x97\xa5.bin"));
        return root;
    }
};

TEST_F(FoldersCacheWriteTest, TreeRowsAndValues) {
    // The creation column holds the time of writing, which cannot be predicted, so the insert is
    // bracketed by two clock readings and the stored milliseconds must lie between them.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    auto root = sample_tree();
    ASSERT_TRUE(folderscache::insert_folder_tree(root.get(), 3, REMOTE, db, opt::one_transaction));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    // The top folder has no parent and is stored with NULL, not 0. The modification dates are
    // those the node builders set, unlike creation, which is taken at insert time.
    EXPECT_EQ(q("SELECT task_id, id, name, parent_id, modification FROM RemoteFolders ORDER BY id"),
              (table_rows{{"3", "-1", "", "<null>", "2024-05-01 10:20:30"},
                          {"3", "5000000001", "Docs 'a' \xc3\xa9t\xc3\xa9", "-1", "2024-05-01 10:20:30"},
                          {"3", "5000000002", "Sub%_", "5000000001", "2024-05-01 10:20:30"}}));
    EXPECT_EQ(q("SELECT task_id, id, guid, name, parent_id, size, hash, modification FROM "
                "RemoteFiles ORDER BY id"),
              (table_rows{{"3", "5000000010", "", "top.txt", "-1", "10",
                           "d41d8cd98f00b204e9800998ecf8427e", "2024-06-02 08:00:00"},
                          {"3", "5000000011", "", "it's \"q\".txt", "5000000001", "1099511627776",
                           "h'1", "2024-06-02 08:00:00"},
                          {"3", "5000000012", "", "\xe6\x97\xa5.bin", "5000000002", "10",
                           "d41d8cd98f00b204e9800998ecf8427e", "2024-06-02 08:00:00"}}));
    for (const auto& row : q("SELECT creation FROM RemoteFolders UNION ALL SELECT creation FROM "
                             "RemoteFiles")) {
        EXPECT_GE(std::stoll(row[0]), before);
        EXPECT_LE(std::stoll(row[0]), after);
    }
    // A remote insert must leave the local tables empty.
    EXPECT_EQ(v("SELECT count(*) FROM LocalFolders"), "0");
    // Children inherit 7 from the root's bits; the sub-folder's parent has none of its own.
    EXPECT_EQ(q("SELECT task_id, folder_id, sync_type FROM FolderRights ORDER BY folder_id"),
              (table_rows{{"3", "-1", "7"}, {"3", "5000000001", "7"}}));
    EXPECT_EQ(root->folders[0]->sync_type, 0);  // the node keeps its flags
}

// A child without bits of its own gets rights from its parent's bits. The parent needs both S and
// D to pass anything on; with F as well the child gets 7, without it only S. Bits above 7 are
// dropped.
TEST_F(FoldersCacheWriteTest, InheritedBits) {
    struct row {
        int parent_bits;
        const char* expected;  // rights row of the child, "" for none
    };
    // Worked through: 15 is 7 plus an extra bit and still yields 7; 3 is S and D, so the child
    // gets 1; 1 lacks D and 6 lacks S, so neither gives the child a rights row.
    const row rows[] = {{7, "7"}, {15, "7"}, {3, "1"}, {1, ""}, {6, ""}, {0, ""}};
    // The cases reuse folder ids -1 and 20 and insert without the replace option, so each one
    // needs a task number of its own to avoid a key collision.
    int task = 1;
    for (const row& r : rows) {
        std::unique_ptr<FolderInfo> parent(folder_node(-1, "", r.parent_bits));
        add(parent.get(), folder_node(20, "child"));
        ASSERT_TRUE(folderscache::insert_folder_tree(parent.get(), task, REMOTE, db,
                                                     opt::one_transaction));
        EXPECT_EQ(v("SELECT sync_type FROM FolderRights WHERE folder_id = 20 AND task_id = " +
                    std::to_string(task)),
                  r.expected)
            << r.parent_bits;
        ++task;
    }
}

// With use_own_bits a node's bits decide what is written: S its own row, D its sub-folders, F its
// files. The three parts share one database, and the later ones need the folder rows of the
// earlier ones as parents for what they add.
TEST_F(FoldersCacheWriteTest, OwnBitsChooseWhatIsWritten) {
    // S only: the row, nothing below it.
    std::unique_ptr<FolderInfo> only_row(folder_node(-1, "", 1));
    add(only_row.get(), folder_node(2, "a", 7));
    add(only_row.get(), file_node(3, "f"));
    ASSERT_TRUE(folderscache::insert_folder_tree(only_row.get(), 1, REMOTE, db,
                                                 opt::one_transaction | opt::use_own_bits));
    EXPECT_EQ(q("SELECT id FROM RemoteFolders"), (table_rows{{"-1"}}));
    EXPECT_EQ(v("SELECT count(*) FROM RemoteFiles"), "0");

    // D and F without S: no row of its own (the existing one is kept), its children written.
    std::unique_ptr<FolderInfo> children_only(folder_node(-1, "renamed", 6));
    // This child has S only, so the rule is applied again at its level: row 2 is written, while
    // folder 4 below it is not, although folder 4 has all bits itself.
    FolderInfo* a = add(children_only.get(), folder_node(2, "a", 1));
    add(a, folder_node(4, "not written", 7));
    add(children_only.get(), file_node(3, "f"));
    ASSERT_TRUE(folderscache::insert_folder_tree(children_only.get(), 1, REMOTE, db,
                                                 opt::one_transaction | opt::use_own_bits));
    EXPECT_EQ(q("SELECT id, name FROM RemoteFolders ORDER BY id"),
              (table_rows{{"-1", ""}, {"2", "a"}}));
    EXPECT_EQ(q("SELECT id, parent_id FROM RemoteFiles"), (table_rows{{"3", "-1"}}));

    // F only: files, no sub-folders.
    std::unique_ptr<FolderInfo> files_only(folder_node(2, "a", 4));
    add(files_only.get(), folder_node(5, "skipped", 7));
    add(files_only.get(), file_node(6, "g"));
    ASSERT_TRUE(folderscache::insert_folder_tree(files_only.get(), 1, REMOTE, db,
                                                 opt::one_transaction | opt::use_own_bits));
    EXPECT_EQ(v("SELECT count(*) FROM RemoteFolders WHERE id = 5"), "0");
    EXPECT_EQ(v("SELECT parent_id FROM RemoteFiles WHERE id = 6"), "2");
}

// Id 0 marks a node that has no row of its own. For a folder the walk goes on into its children,
// for a file the node is passed over, and in both cases the call still succeeds.
TEST_F(FoldersCacheWriteTest, NodesWithIdZero) {
    std::unique_ptr<FolderInfo> holder(folder_node(0, "holder"));
    add(holder.get(), folder_node(BIG, "top a"));
    add(holder.get(), folder_node(BIG + 1, "top b"));
    ASSERT_TRUE(folderscache::insert_folder_tree(holder.get(), 1, LOCAL, db, opt::one_transaction));
    // No row for the id-0 node; its children are written as tops without parent.
    EXPECT_EQ(q("SELECT id, parent_id FROM LocalFolders ORDER BY id"),
              (table_rows{{"5000000000", "<null>"}, {"5000000001", "<null>"}}));

    std::unique_ptr<FolderInfo> top(folder_node(-1, ""));
    add(top.get(), file_node(0, "skipped"));
    add(top.get(), file_node(7, "kept"));
    ASSERT_TRUE(folderscache::insert_folder_tree(top.get(), 2, LOCAL, db, opt::one_transaction));
    EXPECT_EQ(q("SELECT id FROM LocalFiles"), (table_rows{{"7"}}));
    // A null tree is a failure, unlike an id of 0, which is skipped.
    EXPECT_FALSE(folderscache::insert_folder_tree(nullptr, 2, LOCAL, db, opt::one_transaction));
}

TEST_F(FoldersCacheWriteTest, AFailedTreeLeavesNothingInOneTransaction) {
    auto tree = sample_tree();
    // Sub then holds two files with id 5000000012, and without the replace option the second
    // insert violates the key. The failure comes deep in the tree, after folder rows have already
    // been written.
    add(tree->folders[0]->folders[0], file_node(BIG + 12, "same id as another file"));
    EXPECT_FALSE(folderscache::insert_folder_tree(tree.get(), 1, REMOTE, db, opt::one_transaction));
    EXPECT_EQ(v("SELECT count(*) FROM RemoteFolders"), "0");
    EXPECT_EQ(v("SELECT count(*) FROM RemoteFiles"), "0");
    EXPECT_EQ(v("SELECT count(*) FROM FolderRights"), "0");

    // Without the transaction option the rows before the failure stay.
    EXPECT_FALSE(folderscache::insert_folder_tree(tree.get(), 1, REMOTE, db, 0));
    EXPECT_EQ(v("SELECT count(*) FROM RemoteFolders"), "3");
    EXPECT_EQ(v("SELECT count(*) FROM RemoteFiles"), "1");
}

TEST_F(FoldersCacheWriteTest, ReplaceOptionRewritesRows) {
    auto tree = sample_tree();
    // Two files with the same id again, but with replace the later one overwrites the earlier
    // instead of failing the tree, so the name left is "second".
    add(tree->folders[0]->folders[0], file_node(BIG + 12, "second"));
    ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), 1, REMOTE, db,
                                                 opt::one_transaction | opt::replace));
    EXPECT_EQ(v("SELECT name FROM RemoteFiles WHERE id = 5000000012"), "second");
    // The same tree again: every row replaced, none duplicated.
    tree->folders[0]->name = "Docs renamed";
    ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), 1, REMOTE, db,
                                                 opt::one_transaction | opt::replace));
    EXPECT_EQ(v("SELECT count(*) FROM RemoteFolders"), "3");
    EXPECT_EQ(v("SELECT name FROM RemoteFolders WHERE id = 5000000001"), "Docs renamed");
    // Without replace the rows already present collide, so success above came from the option and
    // not from the tables having been emptied.
    EXPECT_FALSE(folderscache::insert_folder_tree(tree.get(), 1, REMOTE, db, opt::one_transaction));
}

TEST_F(FoldersCacheWriteTest, ReplacingAFolderRowKeepsWhatLiesBelowIt) {
    // The remote side runs first and is cleared at the end of its pass. Remote folder rows left
    // over for task 1 would give the local tree's rights rows something to refer to, and the empty
    // result expected for the local side would no longer hold.
    for (const bool side : {REMOTE, LOCAL}) {
        SCOPED_TRACE(side == LOCAL ? "local" : "remote");
        auto tree = sample_tree();
        tree->folders[0]->folders[0]->sync_type = 3;  // "Sub" has a rights row of its own
        ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), 1, side, db, opt::one_transaction));
        const std::string folders = side == LOCAL ? "LocalFolders" : "RemoteFolders";
        const std::string files = side == LOCAL ? "LocalFiles" : "RemoteFiles";

        // "Docs" alone again, renamed, without its children.
        std::unique_ptr<FolderInfo> docs(folder_node(BIG + 1, "Docs renamed"));
        // The node is passed as the top of its own call, with no parent node to take the id from,
        // so the parent has to be set by hand for the row to stay below -1.
        docs->parent_id = -1;
        ASSERT_TRUE(folderscache::insert_folder_tree(docs.get(), 1, side, db,
                                                     opt::one_transaction | opt::replace));
        EXPECT_EQ(v("SELECT name FROM " + folders + " WHERE id = 5000000001"), "Docs renamed");
        // Three folders and three files must remain. Had the old row been deleted and inserted
        // anew, the rows that depend on it, Sub and the files below, could have gone with it.
        EXPECT_EQ(v("SELECT count(*) FROM " + folders), "3");
        EXPECT_EQ(v("SELECT count(*) FROM " + files), "3");
        // The sub-folder keeps its own rights row (the local tree never has one).
        EXPECT_EQ(v("SELECT sync_type FROM FolderRights WHERE folder_id = 5000000002"),
                  side == REMOTE ? "3" : "");
        // FolderRights is shared by both passes, so it is emptied along with this side's own
        // tables.
        dbtest::run(db, "DELETE FROM " + files + "; DELETE FROM FolderRights; DELETE FROM " + folders);
    }
}

// The root's bits 7 would give rights rows to the root and to "Docs", as they do for the remote
// tree, so the tree really does attempt the inserts that get refused.
TEST_F(FoldersCacheWriteTest, LocalTreeWithBitsIsStillWritten) {
    // FolderRights refers to RemoteFolders: the local tree's rights rows are refused by the
    // foreign key, which does not fail the tree.
    auto tree = sample_tree();
    ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), 1, LOCAL, db, opt::one_transaction));
    EXPECT_EQ(v("SELECT count(*) FROM LocalFolders"), "3");
    EXPECT_EQ(v("SELECT count(*) FROM LocalFiles"), "3");
    EXPECT_EQ(v("SELECT count(*) FROM FolderRights"), "0");
}

TEST_F(FoldersCacheWriteTest, SingleFileInsert) {
    auto tree = sample_tree();
    ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), 1, LOCAL, db, opt::one_transaction));
    std::unique_ptr<FileInfo> f(file_node(BIG + 20, "new"));
    // A file written on its own has no tree to supply its parent, so parent_id must name a folder
    // row that the task already holds, here Sub.
    f->parent_id = BIG + 2;
    f->guid = "g-'1'";
    EXPECT_TRUE(folderscache::insert_file(f.get(), 1, LOCAL, db, false));
    EXPECT_EQ(q("SELECT guid, parent_id FROM LocalFiles WHERE id = 5000000020"),
              (table_rows{{"g-'1'", "5000000002"}}));
    // The last argument is the replace flag: false makes an existing key a failure, true below
    // overwrites the row.
    EXPECT_FALSE(folderscache::insert_file(f.get(), 1, LOCAL, db, false));  // same key
    f->name = "replaced";
    EXPECT_TRUE(folderscache::insert_file(f.get(), 1, LOCAL, db, true));
    EXPECT_EQ(v("SELECT name FROM LocalFiles WHERE id = 5000000020"), "replaced");
    // A file without any parent is written with parent 0, which no folder row has.
    std::unique_ptr<FileInfo> orphan(file_node(99, "orphan"));
    EXPECT_FALSE(folderscache::insert_file(orphan.get(), 1, LOCAL, db, false));
    EXPECT_FALSE(folderscache::insert_file(nullptr, 1, LOCAL, db, false));
}

TEST_F(FoldersCacheWriteTest, UpdateFile) {
    auto tree = sample_tree();
    ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), 1, REMOTE, db, opt::one_transaction));
    // Gives the row a guid first, so that the update below, whose node has none, can show that the
    // stored guid is kept.
    ASSERT_TRUE(folderscache::set_file_guid(BIG + 11, "guid-11", db));

    // Not cached: nothing changes, success.
    std::unique_ptr<FileInfo> absent(file_node(77, "absent"));
    absent->parent_id = BIG + 1;
    EXPECT_TRUE(folderscache::update_file(absent.get(), 1, REMOTE, db));
    EXPECT_EQ(v("SELECT count(*) FROM RemoteFiles"), "3");

    // By id: renamed and resized, the guid kept when the node has none.
    std::unique_ptr<FileInfo> renamed(file_node(BIG + 11, "ren'amed", 5, "h2"));
    renamed->parent_id = BIG + 2;
    EXPECT_TRUE(folderscache::update_file(renamed.get(), 1, REMOTE, db));
    EXPECT_EQ(q("SELECT name, parent_id, size, hash, guid FROM RemoteFiles WHERE id = 5000000011"),
              (table_rows{{"ren'amed", "5000000002", "5", "h2", "guid-11"}}));

    // By name and parent: the row takes the node's new id.
    std::unique_ptr<FileInfo> new_id(file_node(BIG + 30, "top.txt"));
    new_id->parent_id = -1;
    new_id->guid = "g30";
    EXPECT_TRUE(folderscache::update_file(new_id.get(), 1, REMOTE, db));
    EXPECT_EQ(q("SELECT id, guid FROM RemoteFiles WHERE name = 'top.txt'"),
              (table_rows{{"5000000030", "g30"}}));

    // Matching two rows (one by id, one by name): the id collides, both rows make way for one.
    std::unique_ptr<FileInfo> collide(file_node(BIG + 12, "ren'amed"));
    collide->parent_id = BIG + 2;
    EXPECT_TRUE(folderscache::update_file(collide.get(), 1, REMOTE, db));
    EXPECT_EQ(q("SELECT id, name FROM RemoteFiles WHERE parent_id = 5000000002"),
              (table_rows{{"5000000012", "ren'amed"}}));

    // A parent the cache does not hold: the update fails and the row stays as it was.
    std::unique_ptr<FileInfo> lost_parent(file_node(BIG + 12, "moved"));
    lost_parent->parent_id = 424242;
    EXPECT_FALSE(folderscache::update_file(lost_parent.get(), 1, REMOTE, db));
    EXPECT_EQ(q("SELECT id, name, parent_id FROM RemoteFiles WHERE id = 5000000012"),
              (table_rows{{"5000000012", "ren'amed", "5000000002"}}));

    EXPECT_FALSE(folderscache::update_file(nullptr, 1, REMOTE, db));
    // Task 0 and, below, file id 0 are refused outright, whereas a valid id that is merely not
    // cached counts as success.
    EXPECT_FALSE(folderscache::update_file(collide.get(), 0, REMOTE, db));
    collide->id = 0;
    EXPECT_FALSE(folderscache::update_file(collide.get(), 1, REMOTE, db));
}

// A file that stays under its id in its folder has its row rewritten where it is; the rows and
// the indexes end as a full update leaves them, also where another row of the folder bears the
// new name or the folder's row is missing.
TEST_F(FoldersCacheWriteTest, UpdateFileInItsOwnFolderEndsAsAFullUpdate) {
    struct update_case {
        const char* what;
        std::string name;
        bool updated;
        table_rows folder_rows;  // the files of folder BIG + 1 afterwards, by id
    };
    const update_case cases[] = {
        {"new content and name", "renamed.txt", true,
         {{"5000000011", "renamed.txt", "77", "h-new"}, {"5000000013", "taken.txt", "10", "h-13"}}},
        {"the name of another row of the folder", "taken.txt", true, {{"5000000011", "taken.txt", "77", "h-new"}}},
    };
    for (const update_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Inserting without replace would fail on file rows left from the previous case, so this
        // relies on the file rows going away with their folders.
        dbtest::run(db, "DELETE FROM RemoteFolders");
        auto tree = sample_tree();
        // Gives the folder a second file whose name the other case takes over. There 5000000011
        // becomes "taken.txt" and row 5000000013 disappears, since a folder is to end with one row
        // for a name.
        add(tree->folders.front(), file_node(BIG + 13, "taken.txt", 10, "h-13"));
        ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), 1, REMOTE, db, opt::one_transaction));
        std::unique_ptr<FileInfo> file(file_node(BIG + 11, c.name, 77, "h-new"));
        file->parent_id = BIG + 1;
        EXPECT_EQ(folderscache::update_file(file.get(), 1, REMOTE, db), c.updated);
        EXPECT_EQ(q("SELECT id, name, size, hash FROM RemoteFiles WHERE parent_id = 5000000001 AND task_id = 1 "
                    "ORDER BY id"),
                  c.folder_rows);
        // INDEXED BY makes SQLite answer through this index or refuse the query, so an entry lost
        // while the row was rewritten in place would show up as a missing result.
        EXPECT_EQ(q("SELECT id FROM RemoteFiles INDEXED BY rmtfile_id_taskid_idx WHERE id = 5000000011"),
                  (table_rows{{"5000000011"}}));
        // Compares the indexes with the table contents as a whole, which the single lookup above
        // cannot do.
        EXPECT_EQ(v("PRAGMA integrity_check"), "ok");
    }

    // A row whose folder's row is gone (written while the keys were not checked): the full update
    // fails on the key, and so does this one, the row left as it was.
    dbtest::run(db, "PRAGMA foreign_keys = OFF");
    dbtest::run(db, "INSERT INTO RemoteFiles VALUES(1, 88, '', 'stray.bin', 4242, 3, 'h', 0, '')");
    dbtest::run(db, "PRAGMA foreign_keys = ON");
    std::unique_ptr<FileInfo> stray(file_node(88, "stray.bin", 4, "h-stray"));
    stray->parent_id = 4242;
    EXPECT_FALSE(folderscache::update_file(stray.get(), 1, REMOTE, db));
    EXPECT_EQ(q("SELECT name, parent_id, size, hash FROM RemoteFiles WHERE id = 88"),
              (table_rows{{"stray.bin", "4242", "3", "h"}}));
}

// Both tasks hold the same folder ids, so an update that filtered on the id alone would also
// rename and move the row of task 2.
TEST_F(FoldersCacheWriteTest, UpdateFolderChangesOnlyItsOwnTask) {
    for (int task : {1, 2}) {
        auto tree = sample_tree();
        ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), task, LOCAL, db,
                                                     opt::one_transaction));
    }
    std::unique_ptr<FolderInfo> moved(folder_node(BIG + 2, "Moved 'here'"));
    moved->parent_id = -1;
    EXPECT_TRUE(folderscache::update_folder(moved.get(), 1, LOCAL, db));
    EXPECT_EQ(q("SELECT task_id, name, parent_id FROM LocalFolders WHERE id = 5000000002 ORDER BY "
                "task_id"),
              (table_rows{{"1", "Moved 'here'", "-1"}, {"2", "Sub%_", "5000000001"}}));

    // The task's top folder keeps its empty parent.
    std::unique_ptr<FolderInfo> top(folder_node(-1, "top renamed"));
    EXPECT_TRUE(folderscache::update_folder(top.get(), 1, LOCAL, db));
    EXPECT_EQ(q("SELECT name, parent_id FROM LocalFolders WHERE id = -1 AND task_id = 1"),
              (table_rows{{"top renamed", "<null>"}}));

    // A parent the task does not hold: refused and rolled back.
    dbtest::log_capture log;
    moved->parent_id = 424242;
    EXPECT_FALSE(folderscache::update_folder(moved.get(), 1, LOCAL, db));
    EXPECT_NE(log.text().find("[DB] Impossible de mettre a jour un dossier dans la table "
                              "folderscache : FOREIGN KEY constraint failed"),
              std::string::npos);
    EXPECT_EQ(v("SELECT parent_id FROM LocalFolders WHERE id = 5000000002 AND task_id = 1"), "-1");

    // A folder with id 0 has no row to update, and this counts as success; task 0 and a null node
    // are failures.
    std::unique_ptr<FolderInfo> zero(folder_node(0, "x"));
    EXPECT_TRUE(folderscache::update_folder(zero.get(), 1, LOCAL, db));
    EXPECT_FALSE(folderscache::update_folder(moved.get(), 0, LOCAL, db));
    EXPECT_FALSE(folderscache::update_folder(nullptr, 1, LOCAL, db));
}

TEST_F(FoldersCacheWriteTest, RenameAndResetDates) {
    auto tree = sample_tree();
    ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), 1, LOCAL, db, opt::one_transaction));
    ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), 2, LOCAL, db, opt::one_transaction));
    // Only the first of the two rows, that of task 1, takes the new name. An empty name and a
    // folder id of 0 are refused.
    EXPECT_TRUE(folderscache::rename_folder(1, BIG + 1, "n\xc3\xa9w 'name'", LOCAL, db));
    EXPECT_EQ(q("SELECT name FROM LocalFolders WHERE id = 5000000001 ORDER BY task_id"),
              (table_rows{{"n\xc3\xa9w 'name'"}, {"Docs 'a' \xc3\xa9t\xc3\xa9"}}));
    EXPECT_FALSE(folderscache::rename_folder(1, BIG + 1, "", LOCAL, db));
    EXPECT_FALSE(folderscache::rename_folder(1, 0, "x", LOCAL, db));

    // Both date columns are overwritten with the text "not-a-date", a value that no real date can
    // equal.
    EXPECT_TRUE(folderscache::reset_folder_dates(tree->folders[0], 1, LOCAL, db));
    EXPECT_EQ(q("SELECT creation, modification FROM LocalFolders WHERE id = 5000000001 AND "
                "task_id = 1"),
              (table_rows{{"not-a-date", "not-a-date"}}));
    EXPECT_FALSE(folderscache::reset_folder_dates(nullptr, 1, LOCAL, db));
}

TEST_F(FoldersCacheWriteTest, GuidsAcrossTasks) {
    for (int task : {1, 2}) {
        auto tree = sample_tree();
        ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), task, REMOTE, db,
                                                     opt::one_transaction));
    }
    std::int64_t id = 0, row = 0;
    // The search starts at row position 0 and returns the file id and its row position through the
    // last two arguments. Every file id in the sample tree is at least BIG + 10, so any hit is
    // above BIG.
    ASSERT_TRUE(folderscache::file_without_guid_from(db, 1, 0, id, row));
    EXPECT_GT(id, BIG);
    // Takes no task, so the guid is written to the rows of this file in both tasks.
    EXPECT_TRUE(folderscache::set_file_guid(BIG + 11, QString::fromUtf8("g\xc3\xa9'"), db));
    EXPECT_EQ(q("SELECT guid FROM RemoteFiles WHERE id = 5000000011"),
              (table_rows{{"g\xc3\xa9'"}, {"g\xc3\xa9'"}}));
    // Once task 1 has no empty guid left, its search fails although task 2 still has candidates,
    // so the search is bound to the task.
    dbtest::run(db, "UPDATE RemoteFiles SET guid = 'x' WHERE task_id = 1");
    EXPECT_FALSE(folderscache::file_without_guid_from(db, 1, 0, id, row));
    EXPECT_TRUE(folderscache::file_without_guid_from(db, 2, 0, id, row));
    dbtest::run(db, "UPDATE RemoteFiles SET guid = 'x'");
    EXPECT_FALSE(folderscache::file_without_guid_from(db, 2, 0, id, row));
}

// From a row position: the first row of the task without a guid at or after it, in row order,
// with its position; the rows before the position are not looked at.
TEST_F(FoldersCacheWriteTest, FileWithoutGuidFromARowPosition) {
    for (int task : {1, 2}) {
        auto tree = sample_tree();
        ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), task, REMOTE, db, opt::one_transaction));
    }
    // Fills every guid and then clears just the first and last row of task 1. The row between them
    // keeps its guid, so a search starting right after the first must pass over it and report the
    // last.
    dbtest::run(db, "UPDATE RemoteFiles SET guid = 'x'");
    const table_rows rows = q("SELECT rowid, id FROM RemoteFiles WHERE task_id = 1 ORDER BY rowid");
    ASSERT_GE(rows.size(), 2u);
    const std::string first = rows.front()[0], second = rows.back()[0];
    dbtest::run(db, "UPDATE RemoteFiles SET guid = '' WHERE rowid IN (" + first + ", " + second + ")");
    struct from_case {
        std::int64_t from;
        bool found;
        std::string row, id;
    };
    // The start position is inclusive: starting exactly on a match returns that match, and
    // starting one past the last finds nothing.
    const std::vector<from_case> cases = {
        {0, true, first, rows.front()[1]},
        {std::stoll(first), true, first, rows.front()[1]},
        {std::stoll(first) + 1, true, second, rows.back()[1]},
        {std::stoll(second), true, second, rows.back()[1]},
        {std::stoll(second) + 1, false, "", ""},
    };
    for (const from_case& c : cases) {
        SCOPED_TRACE(c.from);
        std::int64_t id = 0, row = 0;
        EXPECT_EQ(folderscache::file_without_guid_from(db, 1, c.from, id, row), c.found);
        if (!c.found) continue;
        EXPECT_EQ(std::to_string(row), c.row);
        EXPECT_EQ(std::to_string(id), c.id);
    }
    // Task 2 has no empty guid, so rows of task 1 at or after the position must not be returned
    // for it.
    std::int64_t id = 0, row = 0;
    EXPECT_FALSE(folderscache::file_without_guid_from(db, 2, 0, id, row));
}

TEST_F(FoldersCacheWriteTest, DeletingFiles) {
    for (int task : {1, 2}) {
        auto tree = sample_tree();
        ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), task, LOCAL, db,
                                                     opt::one_transaction));
    }
    // delete_file is limited to the given task: the row of the same file in task 2 remains, hence
    // the count of 1.
    EXPECT_TRUE(folderscache::delete_file(BIG + 10, 1, LOCAL, db));
    EXPECT_EQ(v("SELECT count(*) FROM LocalFiles WHERE id = 5000000010"), "1");
    EXPECT_FALSE(folderscache::delete_file(0, 1, LOCAL, db));

    // Starts at 99 so that the 0 expected after the empty list proves that the count was written
    // and not left untouched.
    unsigned count = 99;
    EXPECT_TRUE(folderscache::delete_files({}, LOCAL, &count, db));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(folderscache::delete_files({BIG + 11, BIG + 12, 12345}, LOCAL, &count, db));
    // Two of the three ids exist, each in two tasks, which gives 2 x 2 = 4 rows; the unknown 12345
    // adds nothing and is no error.
    EXPECT_EQ(count, 4u);  // in every task
    EXPECT_EQ(q("SELECT task_id, id FROM LocalFiles"), (table_rows{{"2", "5000000010"}}));
    // The counter may be null. The remote side holds no rows here, and the local file with the
    // same id must survive.
    EXPECT_TRUE(folderscache::delete_files({BIG + 10}, REMOTE, nullptr, db));
    EXPECT_EQ(v("SELECT count(*) FROM LocalFiles"), "1");
}

TEST_F(FoldersCacheWriteTest, DeleteFolderTreeOnOneSideAndTask) {
    for (int task : {1, 2}) {
        // Four trees in all. The local one goes first, while the task has no remote folders yet,
        // so the rights rows come from the remote tree.
        for (bool local : {LOCAL, REMOTE}) {
            auto tree = sample_tree();
            ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), task, local, db,
                                                         opt::one_transaction));
        }
    }
    // Removes "Docs" with Sub and the files of both, and the rights row of "Docs" as well. The top
    // folder, its file and its rights stay, as do task 2 and all local rows: 3 folders and 3 files
    // in each of 2 tasks.
    EXPECT_TRUE(folderscache::delete_folder_tree(BIG + 1, 1, REMOTE, db));
    EXPECT_EQ(q("SELECT id FROM RemoteFolders WHERE task_id = 1"), (table_rows{{"-1"}}));
    EXPECT_EQ(q("SELECT id FROM RemoteFiles WHERE task_id = 1"), (table_rows{{"5000000010"}}));
    EXPECT_EQ(q("SELECT folder_id FROM FolderRights WHERE task_id = 1"), (table_rows{{"-1"}}));
    EXPECT_EQ(v("SELECT count(*) FROM RemoteFolders WHERE task_id = 2"), "3");
    EXPECT_EQ(v("SELECT count(*) FROM LocalFolders"), "6");
    EXPECT_EQ(v("SELECT count(*) FROM LocalFiles"), "6");
    EXPECT_FALSE(folderscache::delete_folder_tree(0, 1, REMOTE, db));
    EXPECT_FALSE(folderscache::delete_folder_tree(BIG, 0, REMOTE, db));

    // The whole tree of a task from its top.
    EXPECT_TRUE(folderscache::delete_folder_tree(-1, 2, LOCAL, db));
    EXPECT_EQ(v("SELECT count(*) FROM LocalFolders WHERE task_id = 2"), "0");
    EXPECT_EQ(v("SELECT count(*) FROM LocalFiles WHERE task_id = 2"), "0");
}

TEST_F(FoldersCacheWriteTest, ParentCyclesDoNotKeepTheWalksGoing) {
    std::unique_ptr<FolderInfo> top(folder_node(-1, ""));
    FolderInfo* a = add(top.get(), folder_node(BIG + 1, "a"));
    add(a, folder_node(BIG + 2, "b"));
    ASSERT_TRUE(folderscache::insert_folder_tree(top.get(), 1, LOCAL, db, opt::one_transaction));
    // Folder a now has b as its parent while b still has a, a closed loop cut off from the top.
    // The foreign key allows it because both rows exist, so the walks themselves must stop at ids
    // they have already seen.
    dbtest::run(db, "UPDATE LocalFolders SET parent_id = 5000000002 WHERE id = 5000000001");
    QSet<qint64> ids;
    EXPECT_TRUE(folderscache::subfolder_ids(1, BIG + 1, ids, db, true, LOCAL));
    EXPECT_EQ(ids, (QSet<qint64>{BIG + 1, BIG + 2}));
    EXPECT_TRUE(folderscache::delete_folder_tree(BIG + 1, 1, LOCAL, db));
    EXPECT_EQ(q("SELECT id FROM LocalFolders"), (table_rows{{"-1"}}));
}

TEST_F(FoldersCacheWriteTest, DeletingTaskRowsAndAllRows) {
    for (int task : {1, 2}) {
        for (bool local : {LOCAL, REMOTE}) {
            auto tree = sample_tree();
            ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), task, local, db,
                                                         opt::one_transaction));
        }
    }
    // This row belongs to task 1 yet must outlive both the deletion of that task's rows and the
    // deletion of all rows; the count near the end checks it.
    dbtest::run(db, "INSERT INTO Changes(task_id, target_id, parent_id, type, event_count) "
                    "VALUES(1, 5, 4, 256, -1)");
    EXPECT_TRUE(folderscache::delete_task_rows(1, db));
    EXPECT_EQ(q("SELECT DISTINCT task_id FROM LocalFolders UNION SELECT DISTINCT task_id FROM "
                "RemoteFiles"),
              (table_rows{{"2"}}));
    EXPECT_EQ(v("SELECT count(*) FROM FolderRights WHERE task_id = 1"), "0");

    // Another holder keeps the write lock for about 200 ms, so delete_all_rows has to wait for it
    // instead of failing at once. The bound of 150 ms leaves room because the clock starts only
    // after the release has been scheduled.
    dbtest::held_lock other(path, dbtest::held_lock::write);
    other.release_after(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(folderscache::delete_all_rows(db));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    for (const char* t : {"LocalFolders", "RemoteFolders", "LocalFiles", "RemoteFiles",
                          "FolderRights"})
        EXPECT_EQ(v(std::string("SELECT count(*) FROM ") + t), "0") << t;
    EXPECT_EQ(v("SELECT count(*) FROM Changes"), "1");  // never touched

    dbtest::log_capture log;
    // Dropping a table is a sure way to make the deletion fail, so that the false result and the
    // logged message naming task 2 can be checked. It has to come last, since the schema is
    // unusable afterwards.
    dbtest::run(db, "DROP TABLE LocalFiles");
    EXPECT_FALSE(folderscache::delete_task_rows(2, db));
    EXPECT_NE(log.text().find(translations::instance()->tr("TL2_DELETE_CACHES_OF_TASK_ERROR", "2")),
              std::string::npos);
}

TEST_F(FoldersCacheWriteTest, WriteSyncType) {
    auto tree = sample_tree();
    ASSERT_TRUE(folderscache::insert_folder_tree(tree.get(), 1, REMOTE, db, opt::one_transaction));
    // Sub had no rights row, because its parent "Docs" has no bits to pass on, so this call has to
    // create the row and not just update one.
    EXPECT_TRUE(folderscache::write_sync_type(1, BIG + 2, 3, db));
    EXPECT_EQ(v("SELECT sync_type FROM FolderRights WHERE folder_id = 5000000002"), "3");
    EXPECT_FALSE(folderscache::write_sync_type(2, BIG + 2, 3, db));  // no such folder in task 2
}

}  // namespace
