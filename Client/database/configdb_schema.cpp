/*
 * Holds the SQL that defines a new config.db and hands it, with a callback for the version row, to
 * the shared schema file creator. The extra event index stands apart from the creation list, so it
 * can be applied to a file that already has its tables.
 */
#include "database/configdb_schema.h"

#include "database/configdb_version.h"
#include "database/schema_file.h"
#include "database/sqldb.h"

namespace configdb {

const std::vector<std::string>& schema_statements() {
    // Built once, on the first call, and shared by reference afterwards. The column order of
    // settings matters: the settings code reads and inserts by position, so a moved column would
    // put values in the wrong fields.
    static const std::vector<std::string> statements = {
        "CREATE TABLE settings (apiHost TEXT, useSsl TEXT, port TEXT, accountid TEXT, "
        "username TEXT, access_token TEXT, refresh_token TEXT, helper TEXT, loggingtype TEXT, "
        "loggingLevel TEXT, maxUpload TEXT, maxDownload TEXT, secureCompare TEXT, apipath TEXT, "
        "startupLaunch TEXT, transfersNotifications TEXT, locksNotifications TEXT, "
        "acceptReports TEXT, kvTrash TEXT, osTrash TEXT, autoLock TEXT, useproxy TEXT, "
        "proxyauto TEXT, proxyhost TEXT, proxyport TEXT, proxytype TEXT, proxyuser TEXT, "
        "proxypass TEXT, lansyncstatus TEXT, usemulticast TEXT, multicastaddress TEXT, "
        "lansyncport TEXT, isConfigLocked TEXT, rightsenabled TEXT, firstname TEXT, "
        "lastname TEXT, email TEXT)",
        "CREATE TABLE task (id INTEGER PRIMARY KEY AUTOINCREMENT, local_folder TEXT UNIQUE, "
        "remote_folder_Id INT, sync_mode INT, override_mode INT, filewatchertype TEXT)",
        "CREATE TABLE SyncFolders (id INTEGER PRIMARY KEY AUTOINCREMENT, folder_id INT, "
        "task_id INT)",
        "CREATE TABLE eventnumber (taskid INTEGER, eventid TEXT, status TEXT, attempt TEXT, "
        "lastretrydate TEXT)",
        "CREATE TABLE property (name TEXT, value TEXT)",
        "CREATE TABLE version (major TEXT, minor TEXT, debug TEXT)",
        "CREATE TABLE tasksync(taskid TEXT, initsyncpriority TEXT, alreadysync TEXT)",
        "CREATE INDEX eventnumber_taskid_idx ON eventnumber (taskid)",
    };
    return statements;
}

bool add_event_lookup_index(sqlite3* db) {
    // IF NOT EXISTS lets this run on each opening without failing once the index is there.
    return sqldb::exec(
        "CREATE INDEX IF NOT EXISTS eventnumber_eventid_idx ON eventnumber (eventid, taskid)", db);
}

bool create_schema(const std::string& path) {
    // The callback writes the three version parts 2, 1 and 11 on the connection it is given.
    return schema_file::create(path, schema_statements(), "TL2_OPEN_SQLITEFILE_ERROR",
                               [](sqlite3* db) { return write_version(db, 2, 1, 11); });
}

}  // namespace configdb
