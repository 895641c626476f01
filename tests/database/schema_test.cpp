// The stored format of config.db and folderscache.db: tables, columns, types, keys, indexes and
// cascades, read back from the files SQLite wrote, against the formats the client must keep.

#include "database/configdb_schema.h"
#include "database/configdb_version.h"
#include "database/db_test_support.h"
#include "database/folderscache.h"
#include "database/statescache.h"

#include <algorithm>

namespace {

using dbtest::rows;
using table_rows = std::vector<std::vector<std::string>>;

// "name type pk" per column, in declared order; "=dflt" appended when there is a default.
std::vector<std::string> columns(sqlite3* db, const std::string& table) {
    // Each string holds the name, the declared type and the pk field, which is the column's
    // 1-based place in the primary key, or 0 outside it. With PRIMARY KEY (id, task_id), id gives
    // "id INT 1" and task_id gives "task_id INTEGER 2", although task_id is declared first. The
    // notnull field is left out, and a table that does not exist yields an empty list.
    std::vector<std::string> out;
    for (const auto& r : rows(db, "PRAGMA table_info('" + table + "')")) {
        // cid, name, type, notnull, dflt_value, pk
        std::string c = r[1] + " " + r[2] + " " + r[5];
        // SQLite reports a default as its expression text, so DEFAULT NULL arrives as the text
        // NULL, while a column with no default arrives as a real null, shown here as "<null>".
        // That keeps the two apart: parent_id of LocalFolders becomes "parent_id INT 0 =NULL".
        if (r[4] != "<null>")
            c += " =" + r[4];
        out.push_back(c);
    }
    return out;
}

// "table(from,...)->(to,...) update delete" per foreign key.
std::vector<std::string> foreign_keys(sqlite3* db, const std::string& table) {
    std::vector<std::string> out;
    std::string current_id, from, to, target, update, del;
    // Captures by reference, so it writes whatever the variables hold when it is called. The empty
    // id marks that no key has been started, which keeps the first call, and a table without
    // foreign keys, from adding a blank entry.
    auto flush = [&] {
        if (!current_id.empty())
            out.push_back(target + "(" + from + ")->(" + to + ") " + update + " " + del);
    };
    for (const auto& r : rows(db, "PRAGMA foreign_key_list('" + table + "')")) {
        // id, seq, table, from, to, on_update, on_delete, match
        if (r[0] != current_id) {
            // The finished key has to be written out before the lines below overwrite its target
            // and column lists.
            flush();
            current_id = r[0];
            from.clear();
            to.clear();
            target = r[2];
            update = r[5];
            del = r[6];
        }
        from += (from.empty() ? "" : ",") + r[3];
        to += (to.empty() ? "" : ",") + r[4];
    }
    // The last key has no following row to trigger its output, so it is written here.
    flush();
    return out;
}

// "index: columns [unique]" per index of the table (automatic ones included), sorted.
std::vector<std::string> indexes(sqlite3* db, const std::string& table) {
    // The uniqueness flag is part of the string, so an index that keeps its name and columns but
    // gains or loses UNIQUE still shows up as a difference.
    std::vector<std::string> out;
    for (const auto& r : rows(db, "PRAGMA index_list('" + table + "')")) {
        // seq, name, unique, origin, partial
        std::string cols;
        // index_info lists the columns in index order, and its third field is the column name. The
        // order matters: "id,task_id" and "task_id,id" are different indexes for lookups by
        // prefix.
        for (const auto& c : rows(db, "PRAGMA index_info('" + r[1] + "')"))
            cols += (cols.empty() ? "" : ",") + c[2];
        // Origin "c" means the index came from CREATE INDEX and has a name of its own. Indexes
        // SQLite makes for UNIQUE or PRIMARY KEY have generated names, so they are shown by origin
        // as "<u>" or "<pk>".
        const std::string name = r[3] == "c" ? r[1] : "<" + r[3] + ">";
        out.push_back(name + ": " + cols + (r[2] == "1" ? " unique" : ""));
    }
    // Sorting frees the expected lists from the order in which SQLite reports indexes. "<" sorts
    // before letters, so the automatic indexes come first.
    std::sort(out.begin(), out.end());
    return out;
}

// Rows of sqlite_master are read by rowid, which gives the order of creation in a freshly made
// file. The name filter drops SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT
// brings in.
std::vector<std::string> tables(sqlite3* db) {
    std::vector<std::string> out;
    for (const auto& r : rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name "
                                  "NOT LIKE 'sqlite_%' ORDER BY rowid"))
        out.push_back(r[0]);
    return out;
}

using names = std::vector<std::string>;

// The schema is written by create_schema and then read through a separate connection, so the
// checks see what reached the file. Vectors compare element by element, so moving a column or a
// table fails the test just as renaming one does.
TEST(ConfigDbSchemaTest, TablesColumnsAndTypes) {
    const std::string path = dbtest::temp_file("config.db");
    ASSERT_TRUE(configdb::create_schema(path));
    dbtest::connection db(path);

    EXPECT_EQ(tables(db), (names{"settings", "task", "SyncFolders", "eventnumber", "property",
                                 "version", "tasksync"}));
    // Every settings column is plain TEXT with no key and no default, flags and port numbers
    // included, so only the names need listing and the suffix is added in the loop.
    names settings;
    for (const char* c :
         {"apiHost", "useSsl", "port", "accountid", "username", "access_token", "refresh_token",
          "helper", "loggingtype", "loggingLevel", "maxUpload", "maxDownload", "secureCompare",
          "apipath", "startupLaunch", "transfersNotifications", "locksNotifications",
          "acceptReports", "kvTrash", "osTrash", "autoLock", "useproxy", "proxyauto", "proxyhost",
          "proxyport", "proxytype", "proxyuser", "proxypass", "lansyncstatus", "usemulticast",
          "multicastaddress", "lansyncport", "isConfigLocked", "rightsenabled", "firstname",
          "lastname", "email"})
        settings.push_back(std::string(c) + " TEXT 0");
    EXPECT_EQ(columns(db, "settings"), settings);
    EXPECT_EQ(columns(db, "task"),
              (names{"id INTEGER 1", "local_folder TEXT 0", "remote_folder_Id INT 0",
                     "sync_mode INT 0", "override_mode INT 0", "filewatchertype TEXT 0"}));
    EXPECT_EQ(columns(db, "SyncFolders"),
              (names{"id INTEGER 1", "folder_id INT 0", "task_id INT 0"}));
    EXPECT_EQ(columns(db, "eventnumber"),
              (names{"taskid INTEGER 0", "eventid TEXT 0", "status TEXT 0", "attempt TEXT 0",
                     "lastretrydate TEXT 0"}));
    EXPECT_EQ(columns(db, "property"), (names{"name TEXT 0", "value TEXT 0"}));
    EXPECT_EQ(columns(db, "version"), (names{"major TEXT 0", "minor TEXT 0", "debug TEXT 0"}));
    // taskid is TEXT here but INTEGER in eventnumber, so the same id is stored with a different
    // type in the two tables.
    EXPECT_EQ(columns(db, "tasksync"),
              (names{"taskid TEXT 0", "initsyncpriority TEXT 0", "alreadysync TEXT 0"}));
}

TEST(ConfigDbSchemaTest, KeysIndexesAndVersionRow) {
    const std::string path = dbtest::temp_file("config.db");
    ASSERT_TRUE(configdb::create_schema(path));
    dbtest::connection db(path);

    for (const char* t : {"settings", "task", "SyncFolders", "eventnumber", "property", "version",
                          "tasksync"})
        EXPECT_TRUE(foreign_keys(db, t).empty()) << t;
    // The id key of task has no entry because INTEGER PRIMARY KEY is an alias for the rowid and
    // needs no index. Only the UNIQUE on local_folder produces one.
    EXPECT_EQ(indexes(db, "task"), (names{"<u>: local_folder unique"}));
    EXPECT_EQ(indexes(db, "eventnumber"), (names{"eventnumber_taskid_idx: taskid"}));
    EXPECT_TRUE(indexes(db, "settings").empty());
    // The version table is left out of this loop because creation already puts one row in it,
    // checked further down.
    for (const char* t : {"settings", "task", "SyncFolders", "eventnumber", "property", "tasksync"})
        EXPECT_EQ(dbtest::value(db, std::string("SELECT count(*) FROM ") + t), "0") << t;
    // AUTOINCREMENT keys keep their counters in sqlite_sequence.
    dbtest::run(db, "INSERT INTO task(local_folder) VALUES('a')");
    // SQLite adds a table's row to sqlite_sequence at its first insert, so both tables need one
    // before the query below can find their names.
    dbtest::run(db, "INSERT INTO SyncFolders(folder_id, task_id) VALUES(1, 1)");
    EXPECT_EQ(rows(db, "SELECT name FROM sqlite_sequence ORDER BY name"),
              (table_rows{{"SyncFolders"}, {"task"}}));

    EXPECT_EQ(rows(db, "SELECT * FROM version"), (table_rows{{"2", "1", "11"}}));
    // TEXT affinity turns inserted numbers into text, so the version parts must come back as text
    // and be converted by the reader.
    EXPECT_EQ(rows(db, "SELECT typeof(major), typeof(minor), typeof(debug) FROM version"),
              (table_rows{{"text", "text", "text"}}));
    int major = 0, minor = 0, debug = 0;
    ASSERT_TRUE(configdb::read_version(db, major, minor, debug));
    // Packs the three parts into one number for a single comparison: 2 * 10000 + 1 * 100 + 11 =
    // 20111.
    EXPECT_EQ(major * 10000 + minor * 100 + debug, 20111);
}

// The second call must return false and leave the file alone. The row count shows this: a repeated
// insert of the version row would give 2 instead of 1.
TEST(ConfigDbSchemaTest, CreatingOverAnExistingFileFailsAndChangesNothing) {
    const std::string path = dbtest::temp_file("config.db");
    ASSERT_TRUE(configdb::create_schema(path));
    EXPECT_FALSE(configdb::create_schema(path));
    dbtest::connection db(path);
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM version"), "1");
}

// Writing a version must leave exactly one row, since the whole table is compared with the new
// values. Reading must fail both when a part is not a number and when the table has no row.
TEST(ConfigDbSchemaTest, VersionWriterReplacesTheRow) {
    const std::string path = dbtest::temp_file("config.db");
    ASSERT_TRUE(configdb::create_schema(path));
    dbtest::connection db(path);
    ASSERT_TRUE(configdb::write_version(db, 3, 0, 7));
    EXPECT_EQ(rows(db, "SELECT * FROM version"), (table_rows{{"3", "0", "7"}}));
    dbtest::run(db, "UPDATE version SET minor = 'x'");
    int major = 0, minor = 0, debug = 0;
    EXPECT_FALSE(configdb::read_version(db, major, minor, debug));
    // With the row gone the failure comes from the missing data, a separate case from the
    // unreadable minor value above.
    dbtest::run(db, "DELETE FROM version");
    EXPECT_FALSE(configdb::read_version(db, major, minor, debug));
}

// Local and remote tables are compared with the same lists, so a column added to one side must be
// added to the other as well.
TEST(FoldersCacheSchemaTest, TablesColumnsAndTypes) {
    const std::string path = dbtest::temp_file("folderscache.db");
    ASSERT_TRUE(folderscache::create_schema(path));
    dbtest::connection db(path);

    EXPECT_EQ(tables(db), (names{"LocalFolders", "RemoteFolders", "FolderRights", "Changes",
                                 "LocalFiles", "RemoteFiles"}));
    // Folder tables declare modification as DATE, which SQLite treats with numeric affinity, while
    // the file tables below declare it TEXT. Folder parent_id also has an explicit NULL default
    // that the file tables lack.
    const names folder_columns = {"task_id INTEGER 2",  "id INT 1",           "name TEXT 0",
                                  "parent_id INT 0 =NULL", "creation INT 0", "modification DATE 0"};
    EXPECT_EQ(columns(db, "LocalFolders"), folder_columns);
    EXPECT_EQ(columns(db, "RemoteFolders"), folder_columns);
    const names file_columns = {"task_id INTEGER 2", "id INT 1",   "guid TEXT 0",
                                "name TEXT 0",       "parent_id INT 0", "size INT 0",
                                "hash TEXT 0",       "creation INT 0",  "modification TEXT 0"};
    EXPECT_EQ(columns(db, "LocalFiles"), file_columns);
    EXPECT_EQ(columns(db, "RemoteFiles"), file_columns);
    // The key order here is task_id then folder_id, the reverse of the id, task_id order used by
    // the folder and file tables.
    EXPECT_EQ(columns(db, "FolderRights"),
              (names{"task_id INT 1", "folder_id INT 2", "sync_type INT 0"}));
    EXPECT_EQ(columns(db, "Changes"),
              (names{"id INTEGER 1", "task_id INT 0", "target_id INT 0", "parent_id INT 0",
                     "type INT 0", "event_count INT 0"}));
}

// Folders refer to their parent in the same table, files to a folder on their own side, and rights
// to remote folders. Each reference includes task_id, so a row can only hang under a folder of the
// same task.
TEST(FoldersCacheSchemaTest, ForeignKeysCascadesAndIndexes) {
    const std::string path = dbtest::temp_file("folderscache.db");
    ASSERT_TRUE(folderscache::create_schema(path));
    dbtest::connection db(path);

    EXPECT_EQ(foreign_keys(db, "LocalFolders"),
              (names{"LocalFolders(parent_id,task_id)->(id,task_id) CASCADE CASCADE"}));
    EXPECT_EQ(foreign_keys(db, "RemoteFolders"),
              (names{"RemoteFolders(parent_id,task_id)->(id,task_id) CASCADE CASCADE"}));
    EXPECT_EQ(foreign_keys(db, "LocalFiles"),
              (names{"LocalFolders(parent_id,task_id)->(id,task_id) CASCADE CASCADE"}));
    EXPECT_EQ(foreign_keys(db, "RemoteFiles"),
              (names{"RemoteFolders(parent_id,task_id)->(id,task_id) CASCADE CASCADE"}));
    // The referenced pair is (task_id, id) although the primary key is (id, task_id). SQLite
    // accepts this because the parent columns need a unique index over the same set, in whatever
    // order.
    EXPECT_EQ(foreign_keys(db, "FolderRights"),
              (names{"RemoteFolders(task_id,folder_id)->(task_id,id) CASCADE CASCADE"}));
    EXPECT_TRUE(foreign_keys(db, "Changes").empty());

    // Two indexes cover id and task_id: the automatic one behind the primary key and the named
    // one. Both belong to the stored format, so dropping the named one fails here even though the
    // key stays enforced.
    EXPECT_EQ(indexes(db, "LocalFolders"),
              (names{"<pk>: id,task_id unique", "lclfolder_id_taskid_idx: id,task_id",
                     "lclfolder_parentid_taskid_idx: parent_id,task_id"}));
    EXPECT_EQ(indexes(db, "RemoteFolders"),
              (names{"<pk>: id,task_id unique", "rmtfolder_id_taskid_idx: id,task_id",
                     "rmtfolder_parentid_taskid_idx: parent_id,task_id"}));
    EXPECT_EQ(indexes(db, "LocalFiles"),
              (names{"<pk>: id,task_id unique", "lclfile_id_taskid_idx: id,task_id",
                     "lclfile_parentid_taskid_idx: parent_id,task_id"}));
    EXPECT_EQ(indexes(db, "RemoteFiles"),
              (names{"<pk>: id,task_id unique", "rmtfile_id_taskid_idx: id,task_id",
                     "rmtfile_parentid_taskid_idx: parent_id,task_id"}));
    EXPECT_EQ(indexes(db, "FolderRights"), (names{"<pk>: task_id,folder_id unique"}));
    // The unique triple allows at most one row for a given task, target and change type. A second
    // insert of the same triple conflicts.
    EXPECT_EQ(indexes(db, "Changes"), (names{"<u>: task_id,target_id,type unique"}));
    EXPECT_EQ(rows(db, "PRAGMA foreign_key_check"), table_rows{});
}

// Builds a chain in task 1: root -1, folder A, folder B inside A, then a file and a rights row
// attached to B. SQLite switches foreign key enforcement per connection, so the results depend on
// it being on for this one.
TEST(FoldersCacheSchemaTest, CascadesActOnDeleteAndOnUpdate) {
    const std::string path = dbtest::temp_file("folderscache.db");
    ASSERT_TRUE(folderscache::create_schema(path));
    dbtest::connection db(path);
    // The root has a NULL parent_id, which exempts it from the foreign key check. Parents go in
    // before children because SQLite checks these keys at the end of each statement.
    dbtest::run(db, "INSERT INTO RemoteFolders VALUES(1, -1, '', NULL, 0, '')");
    // Ids from 5000000000 up exceed 32 bits (4294967295), so the test also shows that large ids
    // survive storage and cascades.
    dbtest::run(db, "INSERT INTO RemoteFolders VALUES(1, 5000000000, 'A', -1, 0, '')");
    dbtest::run(db, "INSERT INTO RemoteFolders VALUES(1, 5000000001, 'B', 5000000000, 0, '')");
    dbtest::run(db, "INSERT INTO RemoteFiles VALUES(1, 7, '', 'f', 5000000001, 1, 'h', 0, '')");
    dbtest::run(db, "INSERT INTO FolderRights VALUES(1, 5000000001, 7)");

    // Renumbering B must carry over to the rows that point at it, in the file's parent_id and the
    // rights row's folder_id.
    dbtest::run(db, "UPDATE RemoteFolders SET id = 6000000001 WHERE id = 5000000001");
    EXPECT_EQ(dbtest::value(db, "SELECT parent_id FROM RemoteFiles"), "6000000001");
    EXPECT_EQ(dbtest::value(db, "SELECT folder_id FROM FolderRights"), "6000000001");

    // Deleting A removes B through its parent_id, and B's removal takes the file and the rights
    // row with it, two levels down. Only the root remains, hence the count of 1. This also proves
    // the renumbered links still hold.
    dbtest::run(db, "DELETE FROM RemoteFolders WHERE id = 5000000000");
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM RemoteFolders"), "1");
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM RemoteFiles"), "0");
    EXPECT_EQ(dbtest::value(db, "SELECT count(*) FROM FolderRights"), "0");
}

// Creation fails on a file that is already there and also when the directory is missing, so
// callers must make the directory beforehand.
TEST(FoldersCacheSchemaTest, CreatingOverAnExistingFileFails) {
    const std::string path = dbtest::temp_file("folderscache.db");
    ASSERT_TRUE(folderscache::create_schema(path));
    EXPECT_FALSE(folderscache::create_schema(path));
    EXPECT_FALSE(folderscache::create_schema(kestro_test::make_temp_dir("db") + "/no/such/x.db"));
}

// The creation texts as SQLite keeps them in the file: the stored format, character for character.
TEST(StoredSchemaTextTest, EachFileHoldsExactlyTheCreationTexts) {
    // SQLite keeps the text after CREATE TABLE or CREATE INDEX as it was written, so spacing
    // counts: "tasksync(taskid" has no space before the bracket while "task (id" has one.
    // Reformatting the creation statements breaks this test even if the schema means the same.
    const names config_texts = {
        "CREATE TABLE settings (apiHost TEXT, useSsl TEXT, port TEXT, accountid TEXT, username "
        "TEXT, access_token TEXT, refresh_token TEXT, helper TEXT, loggingtype TEXT, loggingLevel "
        "TEXT, maxUpload TEXT, maxDownload TEXT, secureCompare TEXT, apipath TEXT, startupLaunch "
        "TEXT, transfersNotifications TEXT, locksNotifications TEXT, acceptReports TEXT, kvTrash "
        "TEXT, osTrash TEXT, autoLock TEXT, useproxy TEXT, proxyauto TEXT, proxyhost TEXT, "
        "proxyport TEXT, proxytype TEXT, proxyuser TEXT, proxypass TEXT, lansyncstatus TEXT, "
        "usemulticast TEXT, multicastaddress TEXT, lansyncport TEXT, isConfigLocked TEXT, "
        "rightsenabled TEXT, firstname TEXT, lastname TEXT, email TEXT)",
        "CREATE TABLE task (id INTEGER PRIMARY KEY AUTOINCREMENT, local_folder TEXT UNIQUE, "
        "remote_folder_Id INT, sync_mode INT, override_mode INT, filewatchertype TEXT)",
        "CREATE TABLE SyncFolders (id INTEGER PRIMARY KEY AUTOINCREMENT, folder_id INT, task_id "
        "INT)",
        "CREATE TABLE eventnumber (taskid INTEGER, eventid TEXT, status TEXT, attempt TEXT, "
        "lastretrydate TEXT)",
        "CREATE TABLE property (name TEXT, value TEXT)",
        "CREATE TABLE version (major TEXT, minor TEXT, debug TEXT)",
        "CREATE TABLE tasksync(taskid TEXT, initsyncpriority TEXT, alreadysync TEXT)",
        "CREATE INDEX eventnumber_taskid_idx ON eventnumber (taskid)",
    };
    // Entries follow creation order, so all tables come before the indexes. Swapping two creation
    // statements changes the rowid order and fails the comparison.
    const names folders_texts = {
        "CREATE TABLE LocalFolders(task_id INTEGER, id INT, name TEXT, parent_id INT DEFAULT "
        "NULL, creation INT, modification DATE, PRIMARY KEY (id, task_id), FOREIGN KEY "
        "(parent_id, task_id) REFERENCES LocalFolders(id, task_id) ON UPDATE CASCADE ON DELETE "
        "CASCADE )",
        "CREATE TABLE RemoteFolders(task_id INTEGER, id INT, name TEXT, parent_id INT DEFAULT "
        "NULL, creation INT, modification DATE, PRIMARY KEY (id, task_id), FOREIGN KEY "
        "(parent_id, task_id) REFERENCES RemoteFolders(id, task_id) ON UPDATE CASCADE ON DELETE "
        "CASCADE )",
        "CREATE TABLE FolderRights(task_id INT, folder_id INT, sync_type INT, PRIMARY "
        "KEY(task_id, folder_id), FOREIGN KEY(task_id, folder_id) REFERENCES RemoteFolders "
        "(task_id, id) ON DELETE CASCADE ON UPDATE CASCADE)",
        "CREATE TABLE Changes(id INTEGER PRIMARY KEY AUTOINCREMENT, task_id INT, target_id INT, "
        "parent_id INT, type INT, event_count INT, UNIQUE(task_id, target_id, type))",
        "CREATE TABLE LocalFiles (task_id INTEGER, id INT, guid TEXT, name TEXT, parent_id INT, "
        "size INT, hash TEXT, creation INT, modification TEXT, PRIMARY KEY (id, task_id), FOREIGN "
        "KEY (parent_id, task_id) REFERENCES LocalFolders(id, task_id) ON UPDATE CASCADE ON "
        "DELETE CASCADE )",
        "CREATE TABLE RemoteFiles (task_id INTEGER, id INT, guid TEXT, name TEXT, parent_id INT, "
        "size INT, hash TEXT, creation INT, modification TEXT, PRIMARY KEY (id, task_id), FOREIGN "
        "KEY (parent_id, task_id) REFERENCES RemoteFolders(id, task_id) ON UPDATE CASCADE ON "
        "DELETE CASCADE )",
        "CREATE INDEX lclfile_id_taskid_idx ON LocalFiles (id, task_id)",
        "CREATE INDEX rmtfile_id_taskid_idx ON RemoteFiles (id, task_id)",
        "CREATE INDEX lclfile_parentid_taskid_idx ON LocalFiles(parent_id, task_id)",
        "CREATE INDEX rmtfile_parentid_taskid_idx ON RemoteFiles(parent_id, task_id)",
        "CREATE INDEX lclfolder_id_taskid_idx ON LocalFolders (id, task_id)",
        "CREATE INDEX rmtfolder_id_taskid_idx ON RemoteFolders (id, task_id)",
        "CREATE INDEX lclfolder_parentid_taskid_idx ON LocalFolders(parent_id, task_id)",
        "CREATE INDEX rmtfolder_parentid_taskid_idx ON RemoteFolders(parent_id, task_id)",
    };
    // The UNIQUE on state.name already makes an automatic index, but that one has no SQL text and
    // so is absent here. Only the named index on the same column is listed.
    const names states_texts = {
        "CREATE TABLE state (name TEXT UNIQUE, state TEXT, lockstate TEXT)",
        "CREATE TABLE syncdir (name TEXT)",
        "CREATE INDEX state_name_idx ON state (name)",
        "CREATE INDEX syncdir_name_idx ON syncdir (name)",
    };

    // Takes the creation function as a pointer, so one routine serves all three databases. It uses
    // EXPECT_TRUE because ASSERT_TRUE expands to a plain return, which does not compile in a
    // function that returns a value.
    const auto stored = [](bool (*create)(const std::string&), const char* file) {
        const std::string path = dbtest::temp_file(file);
        EXPECT_TRUE(create(path));
        dbtest::connection db(path);
        names texts;
        // Automatic indexes have NULL in the sql column and are skipped by that test.
        // sqlite_sequence does have a text, so it needs the name filter.
        for (const auto& r : rows(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND "
                                      "name NOT LIKE 'sqlite_%' ORDER BY rowid"))
            texts.push_back(r[0]);
        return texts;
    };
    EXPECT_EQ(stored(configdb::create_schema, "config.db"), config_texts);
    EXPECT_EQ(stored(folderscache::create_schema, "folderscache.db"), folders_texts);
    EXPECT_EQ(stored(statescache::create_schema, "statescache.db"), states_texts);
}

}  // namespace
