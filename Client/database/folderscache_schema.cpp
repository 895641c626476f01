/*
 * Defines the tables and indexes of the folder cache and creates them in a database file. Local
 * and remote sides have mirrored tables, and the rows of several tasks share them, told apart by
 * task_id. The basic schema goes in through create_schema, while the indexes for look-ups by name
 * are added by a separate call on an open connection.
 */
#include "database/folderscache.h"

#include "database/schema_file.h"
#include "database/sqldb.h"

namespace folderscache {

// Built once, on the first call, so the reference stays valid. Tables come before the indexes that
// need them. The key (id, task_id) lets two tasks hold the same folder id, and a NULL parent_id
// exempts a top folder from the parent foreign key.
const std::vector<std::string>& schema_statements() {
    static const std::vector<std::string> statements = {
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
        "size INT, hash TEXT, creation INT, modification TEXT, PRIMARY KEY (id, task_id), "
        "FOREIGN KEY (parent_id, task_id) REFERENCES LocalFolders(id, task_id) ON UPDATE CASCADE "
        "ON DELETE CASCADE )",
        "CREATE TABLE RemoteFiles (task_id INTEGER, id INT, guid TEXT, name TEXT, parent_id INT, "
        "size INT, hash TEXT, creation INT, modification TEXT, PRIMARY KEY (id, task_id), "
        "FOREIGN KEY (parent_id, task_id) REFERENCES RemoteFolders(id, task_id) ON UPDATE "
        "CASCADE ON DELETE CASCADE )",
        "CREATE INDEX lclfile_id_taskid_idx ON LocalFiles (id, task_id)",
        "CREATE INDEX rmtfile_id_taskid_idx ON RemoteFiles (id, task_id)",
        "CREATE INDEX lclfile_parentid_taskid_idx ON LocalFiles(parent_id, task_id)",
        "CREATE INDEX rmtfile_parentid_taskid_idx ON RemoteFiles(parent_id, task_id)",
        "CREATE INDEX lclfolder_id_taskid_idx ON LocalFolders (id, task_id)",
        "CREATE INDEX rmtfolder_id_taskid_idx ON RemoteFolders (id, task_id)",
        "CREATE INDEX lclfolder_parentid_taskid_idx ON LocalFolders(parent_id, task_id)",
        "CREATE INDEX rmtfolder_parentid_taskid_idx ON RemoteFolders(parent_id, task_id)",
    };
    return statements;
}

// Can be run again on a file that has the indexes; it stops at the first failure, keeping those
// already made. Parent and task are matched exactly, so name comes last, where it can also serve a
// range: for the path element "A", names from "A/" up to "A0". FolderRights needs its own index
// because its primary key starts with task_id, which does not help a search by folder_id alone.
bool add_name_lookup_indexes(sqlite3* db) {
    return sqldb::exec("CREATE INDEX IF NOT EXISTS lclfolder_parent_name_idx ON LocalFolders (parent_id, task_id, name)",
                       db) &&
           sqldb::exec("CREATE INDEX IF NOT EXISTS rmtfolder_parent_name_idx ON RemoteFolders (parent_id, task_id, name)",
                       db) &&
           sqldb::exec("CREATE INDEX IF NOT EXISTS folderrights_folder_idx ON FolderRights (folder_id)", db);
}

// Passes on only schema_statements(); the name look-up indexes are not among them.
bool create_schema(const std::string& file_name) {
    return schema_file::create(file_name, schema_statements(), "TL2_OPEN_CACHE_ERROR");
}

}  // namespace folderscache
