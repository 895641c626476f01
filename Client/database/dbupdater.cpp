/*
 * Brings the three database files from their stored version up to the program's. run opens the
 * files, reads the version from config.db, picks the steps newer than it and runs them in
 * ascending order, recording the version after each. The steps share the three open connections
 * held as members. Most of them move data by reading old rows into memory, recreating the tables
 * and writing the rows back, so column order and count must agree between the select, the new
 * table and the values.
 */
#include "database/dbupdater.h"

#include "core/constants.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/configdb_schema.h"
#include "database/configdb_version.h"
#include "database/db_log.h"
#include "database/eventnumber_table.h"
#include "database/folderscache.h"
#include "database/legacy_cached_trees.h"
#include "database/sqldb.h"
#include "database/statescache.h"
#include "filesystem/application_folders.h"

#include <utility>

// Only stores the paths; the files are opened in run.
dbupdater::dbupdater(std::string config_path, std::string folderscache_path,
                     std::string statescache_path)
    : config_path_(std::move(config_path)),
      folderscache_path_(std::move(folderscache_path)),
      statescache_path_(std::move(statescache_path)) {}

// Closes what an exception may have left open. After a normal run the pointers are already null
// and this does nothing.
dbupdater::~dbupdater() { close_all(); }

void dbupdater::close_all() {
    // Goes through pointers to the members so that each one is set to null once closed, which
    // makes a second call harmless.
    for (sqlite3** db : {&config_, &folders_, &states_}) {
        if (*db) {
            sqldb::close(*db);
            *db = nullptr;
        }
    }
}

// The overload with a parameter takes any list of steps; this one supplies the built-in list.
int dbupdater::run() { return run(registered_steps()); }

// Returns 0 when the files are or have become current, 1 when one cannot be opened, 2 when the
// version cannot be read, 3 when the files are newer than the program, 4 when there is no way to
// update them, and 5 when a step failed. Each path out closes the connections.
int dbupdater::run(std::vector<step> steps) {
    // The files are opened in a chain: after a failure the later pointers stay null, and the one
    // check below catches every case.
    config_ = sqldb::open(config_path_, sqldb::file_kind::lasting);
    if (config_)
        folders_ = sqldb::open(folderscache_path_);
    if (folders_)
        states_ = sqldb::open(statescache_path_);
    if (!config_ || !folders_ || !states_) {
        close_all();
        dblog::text("[DBG] Impossible d'ouvrir les bases de données", loglevel::fatal);
        return 1;
    }

    int major = 0, minor = 0, patch = 0;
    // Negative parts are refused because they are cast to unsigned below: -1 would become
    // 4294967295 and make the files look newer than any program.
    if (!configdb::read_version(config_, major, minor, patch) || major < 0 || minor < 0 ||
        patch < 0) {
        dblog::text("[DBG] Impossible de recuperer la version des bases de données",
                    loglevel::fatal);
        close_all();
        return 2;
    }
    const versionnumber stored(static_cast<std::uint32_t>(major), static_cast<std::uint32_t>(minor),
                               static_cast<std::uint32_t>(patch));
    // Negative means the files are older than the program, the only case that goes on to the
    // steps.
    const int order = stored.compare(program_version());
    if (order == 0) {
        dblog::key("TL2_DBS_ALREADY_UP_TO_DATE", loglevel::info);
        close_all();
        return 0;
    }
    // Newer files are left as they are, since there are only steps that lead upwards.
    if (order > 0) {
        dblog::text("[DBG] Version des bases de données superieur a la version du logiciel "
                    "(downgrade)",
                    loglevel::fatal);
        close_all();
        return 3;
    }
    // A stored 1.x version ends here with the same code as a missing operation. Nothing has been
    // written so far, so the files stay unchanged.
    if (stored.major == 1) {
        close_all();
        return 4;
    }

    // Starts at the list's size, which stands for "no step needed": both loops below are then
    // skipped and only the version is written.
    std::size_t first = steps.size();
    // Finds the first step newer than the files; everything after it runs unchecked, so the list
    // must be in ascending order. With 2.0.0 stored, the built-in step 2.0.0 compares equal and is
    // passed over, and first becomes 12, the step for 2.1.5.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].version.compare(stored) > 0) {
            first = i;
            break;
        }
    }
    // All needed operations are checked before the first one runs, so that a gap in the chain is
    // found while the files are still unchanged.
    for (std::size_t i = first; i < steps.size(); ++i) {
        if (!steps[i].operation) {
            dblog::key("TL2_DBS_UPDATE_NOT_AVAILABLE", loglevel::info);
            close_all();
            return 4;
        }
    }
    // What the old layouts held (a password among it) is not left in freed pages.
    if (first < steps.size())
        sqldb::exec("PRAGMA secure_delete = ON", config_);
    for (std::size_t i = first; i < steps.size(); ++i) {
        const versionnumber& version = steps[i].version;
        dblog::key("TL2_DB_UPDATE_IN_PROGRESS", version.to_string(), loglevel::info);
        if (!steps[i].operation(*this)) {
            dblog::key("TL2_DB_UPDATE_FAILED", version.to_string(), loglevel::error);
            close_all();
            return 5;
        }
        // Written only after the step has succeeded. If 2.0.0 succeeds and 2.1.5 fails, the files
        // say 2.0.0 and the next run begins at 2.1.5 instead of repeating finished work.
        configdb::write_version(config_, static_cast<int>(version.major),
                                static_cast<int>(version.minor), static_cast<int>(version.patch));
    }
    // The program may be newer than its last step. Were it 2.1.7 after a step for 2.1.5, the files
    // would otherwise never compare equal and each start would go through the update again.
    const versionnumber target = program_version();
    configdb::write_version(config_, static_cast<int>(target.major),
                            static_cast<int>(target.minor), static_cast<int>(target.patch));
    close_all();
    dblog::key("TL2_DBS_NOW_UP_TO_DATE", loglevel::info);
    return 0;
}

// Keep the list in ascending order and add new steps at the end. Parts are ordered as numbers,
// which is why 1.0.10 follows 1.0.9 and 1.2.101 follows 1.2.52.
std::vector<dbupdater::step> dbupdater::registered_steps() {
    return {
        {versionnumber(1, 0, 5), &dbupdater::step_1_0_5},
        {versionnumber(1, 0, 9), &dbupdater::step_1_0_9},
        {versionnumber(1, 0, 10), &dbupdater::step_1_0_10},
        {versionnumber(1, 1, 0), &dbupdater::step_1_1_0},
        {versionnumber(1, 1, 3), &dbupdater::step_1_1_3},
        {versionnumber(1, 1, 5), &dbupdater::step_1_1_5},
        {versionnumber(1, 1, 6), &dbupdater::step_1_1_6},
        {versionnumber(1, 2, 9), &dbupdater::step_1_2_9},
        {versionnumber(1, 2, 42), &dbupdater::step_1_2_42},
        {versionnumber(1, 2, 52), &dbupdater::step_1_2_52},
        {versionnumber(1, 2, 101), &dbupdater::step_1_2_101},
        {versionnumber(2, 0, 0), &dbupdater::step_2_0_0},
        {versionnumber(2, 1, 5), &dbupdater::step_2_1_5},
    };
}

namespace {

// The first row of the select as texts (NULL as empty); false when there is none or the read
// does not end cleanly.
bool read_first_row(sqlite3* db, const std::string& select, std::vector<std::string>& values) {
    // The columns are appended to values, so the caller passes an empty vector.
    sqldb::statement st;
    if (!st.prepare(db, select) || st.step() != SQLITE_ROW)
        return false;
    for (int c = 0; c < st.column_count(); ++c)
        values.push_back(st.text(c));
    // Ended before the check so that last_ok judges the finished read, and so that no open
    // statement stands in the way when the caller drops the table.
    st.finalize();
    return sqldb::last_ok(db);
}

// The table text may carry a column list, as step_1_2_42 passes it. Without one, the values must
// match the table's columns in number and order. The text becomes part of the SQL, so it must come
// from the code itself; the values are bound.
bool insert_texts(sqlite3* db, const std::string& table, const std::vector<std::string>& values,
                  bool leading_null = false) {
    std::string sql = "INSERT INTO " + table + " VALUES(";
    std::size_t count = values.size() + (leading_null ? 1 : 0);
    // Builds one placeholder for each value: two values with leading_null give "VALUES(?, ?, ?)".
    for (std::size_t i = 0; i < count; ++i)
        sql += i == 0 ? "?" : ", ?";
    sql += ")";
    sqldb::statement st;
    if (!st.prepare(db, sql))
        return false;
    int index = 1;
    // NULL for an INTEGER PRIMARY KEY column makes SQLite assign the id. The index moves on, so
    // the values start at placeholder 2.
    if (leading_null)
        st.bind_null(index++);
    for (const std::string& value : values)
        st.bind(index++, value);
    return st.step() == SQLITE_DONE;
}

// The tasks of the 1.x layout: id and top folder id.
std::vector<std::pair<int, std::string>> legacy_tasks(sqlite3* db) {
    // Also comes back empty when the select cannot be prepared, for instance on a table that no
    // longer has remotefolderid.
    std::vector<std::pair<int, std::string>> tasks;
    sqldb::statement st;
    if (!st.prepare(db, "SELECT id, remotefolderid FROM task ORDER BY id"))
        return tasks;
    while (st.step() == SQLITE_ROW)
        tasks.emplace_back(st.int32(0), st.text(1));
    return tasks;
}

// The statement of `schema` that starts with `start`.
std::string schema_statement(const std::vector<std::string>& schema, const std::string& start) {
    // Compares prefixes, so callers end theirs with a space: "CREATE TABLE task " does not match a
    // statement for tasksync. An empty string means that none matched.
    for (const std::string& statement : schema)
        if (statement.compare(0, start.size(), start) == 0)
            return statement;
    return std::string();
}

// Sixteen names in the order of the oldest settings table. Later steps reuse the list and patch
// single names in it, so its order fixes where each value lands.
const char* const SETTINGS_1_0_5_COLUMNS =
    "apiHost, useSsl, port, username, password, token, overlays, loggingtype, loggingLevel, "
    "maxUpload, maxDownload, secureCompare, apipath, startupLaunch, transfersNotifications, "
    "locksNotifications";
// Seventeen columns in the same order as the list above, with helper in the place of overlays and
// acceptReports added at the end.
const char* const SETTINGS_1_0_9_COLUMNS =
    "apiHost TEXT, useSsl TEXT, port TEXT, username TEXT, password TEXT, token TEXT, helper TEXT, "
    "loggingtype TEXT, loggingLevel TEXT, maxUpload TEXT, maxDownload TEXT, secureCompare TEXT, "
    "apipath TEXT, startupLaunch TEXT, transfersNotifications TEXT, locksNotifications TEXT, "
    "acceptReports TEXT";
// Must keep the same seven names in the same order as the typed list below, since values move from
// one to the other by position.
const char* const PROXY_COLUMNS =
    "useproxy, proxyauto, proxyhost, proxyport, proxytype, proxyuser, proxypass";
const char* const PROXY_COLUMNS_TYPED =
    "useproxy TEXT, proxyauto TEXT, proxyhost TEXT, proxyport TEXT, proxytype TEXT, proxyuser "
    "TEXT, proxypass TEXT";
// Has accountid as its fourth column, index 3, and ends in a comma because the proxy columns are
// joined on directly.
const char* const SETTINGS_1_1_5_TYPED =
    "apiHost TEXT, useSsl TEXT, port TEXT, accountid TEXT, username TEXT, password TEXT, token "
    "TEXT, helper TEXT, loggingtype TEXT, loggingLevel TEXT, maxUpload TEXT, maxDownload TEXT, "
    "secureCompare TEXT, apipath TEXT, startupLaunch TEXT, transfersNotifications TEXT, "
    "locksNotifications TEXT, acceptReports TEXT, kvTrash TEXT, osTrash TEXT, autoLock TEXT, ";

}  // namespace

// Gives the settings table a new layout while keeping its one row. Values are matched to columns
// by position, so a column is renamed simply by creating it under another name in the same place.
bool dbupdater::rebuild_settings(const std::string& select, const std::string& create,
                                 const std::vector<std::string>& appended, int insert_at) {
    // The row is read before anything is dropped: a table that is empty or unreadable ends the
    // step with its contents untouched.
    std::vector<std::string> values;
    if (!read_first_row(config_, select, values))
        return false;
    if (!sqldb::exec("DROP TABLE settings", config_) || !sqldb::exec(create, config_))
        return false;
    // Done before the appended values are added, so insert_at counts within the selected columns.
    // A negative value means that no empty column is put in.
    if (insert_at >= 0)
        values.insert(values.begin() + insert_at, std::string());
    values.insert(values.end(), appended.begin(), appended.end());
    return insert_texts(config_, "settings", values);
}

// Keeps the settings and the tasks and recreates every table of the three files. Event numbers,
// properties, cached folders and files, and states are not carried over.
bool dbupdater::step_1_0_5() {
    std::vector<std::string> settings;
    if (!read_first_row(config_,
                        std::string("SELECT ") + SETTINGS_1_0_5_COLUMNS + " FROM settings LIMIT 1;",
                        settings))
        return false;
    std::vector<std::vector<std::string>> tasks;
    {
        // The statement lives in its own block and is ended before the tables are dropped, as
        // SQLite refuses to drop a table that is still being read.
        sqldb::statement st;
        if (!st.prepare(config_,
                        "SELECT localfolder, remotefolderid, syncmode, overridemode FROM task;"))
            return false;
        while (st.step() == SQLITE_ROW)
            tasks.push_back({st.text(0), st.text(1), st.text(2), st.text(3)});
        st.finalize();
        // The loop ends on an error just as it does on the last row. Without this check a broken
        // read would pass for a short list, and the remaining tasks would be lost with the drop.
        if (!sqldb::last_ok(config_))
            return false;
    }
    if (!sqldb::exec_all({"DROP TABLE settings", "DROP TABLE task", "DROP TABLE eventnumber",
                          "DROP TABLE property", "DROP TABLE version"},
                         config_) ||
        !sqldb::exec_all({"DROP TABLE folder", "DROP TABLE file"}, folders_) ||
        !sqldb::exec_all({"DROP TABLE state", "DROP TABLE syncdir"}, states_))
        return false;
    // The version table comes back empty; run writes the version once the step has returned.
    if (!sqldb::exec_all(
            {"CREATE TABLE settings (apiHost TEXT, useSsl TEXT, port TEXT, username TEXT, "
             "password TEXT, token TEXT, overlays TEXT, loggingtype TEXT, loggingLevel "
             "TEXT, maxUpload TEXT, maxDownload TEXT, secureCompare TEXT, apipath TEXT, "
             "startupLaunch TEXT, transfersNotifications TEXT, locksNotifications TEXT, "
             "acceptReports TEXT, usetrash TEXT)",
             "CREATE TABLE task (id INTEGER PRIMARY KEY AUTOINCREMENT, localfolder TEXT, "
             "remotefolderid TEXT, syncmode TEXT, overridemode TEXT)",
             "CREATE TABLE eventnumber (taskid INTEGER, eventid TEXT, status TEXT)",
             "CREATE TABLE property (name TEXT, value TEXT)",
             "CREATE TABLE version (major TEXT, minor TEXT, debug TEXT)",
             "CREATE INDEX eventnumber_taskid_idx ON eventnumber (taskid)"},
            config_) ||
        !sqldb::exec_all(
            {"CREATE TABLE folder (taskid INTEGER, id TEXT, name TEXT, parentid TEXT, "
             "creation TEXT, modification TEXT, localcache TEXT)",
             "CREATE TABLE file (taskid INTEGER, id TEXT, name TEXT, parentid TEXT, size "
             "TEXT, hash TEXT, creation TEXT, modification TEXT, localcache TEXT)",
             "CREATE INDEX file_id_taskid_localcache_idx ON file (id, taskid, localcache)",
             "CREATE INDEX file_parentid_taskid_localcache_idx ON file (parentid, taskid, "
             "localcache)",
             "CREATE INDEX folder_id_taskid_localcache_idx ON folder (id, taskid, "
             "localcache)",
             "CREATE INDEX folder_parentid_taskid_localcache_idx ON folder (parentid, "
             "taskid, localcache)"},
            folders_) ||
        !sqldb::exec_all(
            {"CREATE TABLE state (name TEXT, state TEXT, lockstate TEXT)",
             "CREATE TABLE syncdir (name TEXT)", "CREATE INDEX state_name_idx ON state (name)",
             "CREATE INDEX syncdir_name_idx ON syncdir (name)"},
            states_))
        return false;
    // These fill acceptReports and usetrash, the last two of the eighteen columns; the other
    // sixteen were read above.
    settings.push_back("true");
    settings.push_back("true");
    if (!insert_texts(config_, "settings", settings))
        return false;
    for (const auto& task : tasks) {
        // The leading NULL has SQLite assign the ids, so tasks do not keep their old ones. The
        // event numbers and caches that referred to those were dropped as well.
        if (!insert_texts(config_, "task", task, true))
            return false;
    }
    return true;
}

// Selects eighteen values and creates eighteen columns. The only change is that overlays becomes
// helper, by its position.
bool dbupdater::step_1_0_9() {
    return rebuild_settings(std::string("SELECT ") + SETTINGS_1_0_5_COLUMNS +
                                ", acceptReports, usetrash FROM settings LIMIT 1;",
                            std::string("CREATE TABLE settings (") + SETTINGS_1_0_9_COLUMNS +
                                ", usetrash TEXT)",
                            {});
}

bool dbupdater::step_1_0_10() {
    sqldb::statement st;
    if (!st.prepare(config_, "UPDATE settings SET loggingtype = ?"))
        return false;
    // Overwrites loggingtype with the path of the log file, whatever it held.
    st.bind(1, get_log_file_path_utf8());
    return st.step() == SQLITE_DONE;
}

bool dbupdater::step_1_1_0() {
    std::string old_columns = SETTINGS_1_0_5_COLUMNS;
    // By this version the column is called helper, so the shared list is patched; 8 is the length
    // of "overlays". The name must stay in the list, as replace throws when find gives no
    // position.
    old_columns.replace(old_columns.find("overlays"), 8, "helper");
    // Eighteen values are read and two appended for twenty columns. By position, the old usetrash
    // value lands in kvTrash, osTrash gets "false" and autoLock "true".
    if (!rebuild_settings("SELECT " + old_columns + ", acceptReports, usetrash FROM settings LIMIT 1;",
                          std::string("CREATE TABLE settings (") + SETTINGS_1_0_9_COLUMNS +
                              ", kvTrash TEXT, osTrash TEXT, autoLock TEXT)",
                          {"false", "true"}))
        return false;
    // The new column is NULL in existing rows, so each task is given a value straight away.
    return sqldb::exec_all({"ALTER TABLE task ADD filewatchertype TEXT;",
                            "UPDATE task SET filewatchertype = \"Automatic\";"},
                           config_);
}

// Adds the seven proxy columns and fills them in the existing row, so that later steps read texts
// instead of NULL.
bool dbupdater::step_1_1_3() {
    return sqldb::exec_all({"ALTER TABLE settings ADD useproxy TEXT;",
                            "ALTER TABLE settings ADD proxyauto TEXT;",
                            "ALTER TABLE settings ADD proxyhost TEXT;",
                            "ALTER TABLE settings ADD proxyport TEXT;",
                            "ALTER TABLE settings ADD proxytype TEXT;",
                            "ALTER TABLE settings ADD proxyuser TEXT;",
                            "ALTER TABLE settings ADD proxypass TEXT;",
                            "UPDATE settings SET useproxy = \"false\", proxyauto = \"false\", "
                            "proxyhost  = \"\", proxyport  = \"\", proxytype  = \"\", "
                            "proxyuser  = \"\", proxypass  = \"\";"},
                           config_);
}

bool dbupdater::step_1_1_5() {
    std::string old_columns = SETTINGS_1_0_5_COLUMNS;
    old_columns.replace(old_columns.find("overlays"), 8, "helper");
    // Twenty-seven values are read for twenty-eight columns: the empty text put in at index 3,
    // after apiHost, useSsl and port, becomes accountid.
    return rebuild_settings("SELECT " + old_columns + ", acceptReports, kvTrash, osTrash, autoLock, " +
                                PROXY_COLUMNS + " FROM settings LIMIT 1;",
                            std::string("CREATE TABLE settings (") + SETTINGS_1_1_5_TYPED +
                                PROXY_COLUMNS_TYPED + ")",
                            {}, 3);
}

bool dbupdater::step_1_1_6() {
    std::string old_columns = SETTINGS_1_0_5_COLUMNS;
    old_columns.replace(old_columns.find("overlays"), 8, "helper");
    // The table has accountid since the step before, so it is read from its place ahead of
    // username and nothing has to be put in at index 3.
    old_columns.replace(old_columns.find("username"), 8, "accountid, username");
    // Twenty-eight values are read, and the four appended ones fill the LAN columns in the order
    // in which they are created.
    if (!rebuild_settings("SELECT " + old_columns + ", acceptReports, kvTrash, osTrash, autoLock, " +
                              PROXY_COLUMNS + " FROM settings LIMIT 1;",
                          std::string("CREATE TABLE settings (") + SETTINGS_1_1_5_TYPED +
                              PROXY_COLUMNS_TYPED +
                              ", lansyncstatus TEXT, usemulticast TEXT, multicastaddress TEXT, "
                              "lansyncport TEXT)",
                          {"1", "true", LAN_MULTICAST_GROUP, "30001"}))
        return false;
    for (const auto& [task_id, top_id] : legacy_tasks(config_)) {
        legacy_trees::node local, remote;
        // A task whose local tree cannot be loaded is passed over; the others are still cleaned.
        if (!legacy_trees::load(folders_, task_id, top_id, true, local))
            continue;
        // The remote tree is optional: without it, null is passed and the local tree is handled
        // alone.
        const bool has_remote = legacy_trees::load(folders_, task_id, top_id, false, remote);
        legacy_trees::dropped_rows dropped, remote_dropped;
        legacy_trees::dedupe_folder_tree(local, has_remote ? &remote : nullptr, dropped, remote_dropped);
        // Rows are deleted only after both trees have been compared in memory. The clean-up does
        // not affect the result of the step, which rests on the settings.
        legacy_trees::delete_rows(folders_, dropped);
        legacy_trees::delete_rows(folders_, remote_dropped);
    }
    sqldb::exec("DELETE FROM file WHERE parentid=\"0\";", folders_);
    return true;
}

bool dbupdater::step_1_2_9() {
    // The trash choices are set to fixed values for everyone: whatever was stored before, osTrash
    // becomes "false" and kvTrash "true".
    return sqldb::exec_all({"ALTER TABLE settings ADD isConfigLocked TEXT;",
                            "UPDATE settings SET isConfigLocked = \"false\";",
                            "UPDATE settings SET osTrash = \"false\";",
                            "UPDATE settings SET kvTrash = \"true\";"},
                           config_);
}

bool dbupdater::step_1_2_42() {
    if (!sqldb::exec("CREATE TABLE IF NOT EXISTS tasksync (taskid TEXT, initsyncpriority TEXT, "
                     "alreadysync TEXT)",
                     config_))
        return false;
    for (const auto& task : legacy_tasks(config_)) {
        const int task_id = task.first;
        // A task counts as synchronised unless a row says otherwise, so one without event rows
        // gets "true".
        bool already_synced = true;
        sqldb::statement st;
        if (st.prepare(config_,
                       "SELECT * FROM eventnumber WHERE taskid=" + std::to_string(task_id) + ";")) {
            while (st.step() == SQLITE_ROW) {
                // Column 1 is the event id and column 2 the status. A row with id -1 and a status
                // other than "true" marks an unfinished first synchronisation: "-1" with "false"
                // gives false, while "57" with "false" changes nothing.
                if (st.text(1) == "-1" && st.text(2) != "true")
                    already_synced = false;
            }
        }
        // Ended before rows are deleted from the table it was reading.
        st.finalize();
        // Comes after the loop, which needs the -1 rows that a limit of 0 is meant to clear; their
        // meaning now lives in tasksync.
        eventnumbers::delete_below(task_id, 0, config_);
        if (!insert_texts(config_, "tasksync (taskid, initsyncpriority, alreadysync)",
                          {std::to_string(task_id), "none", already_synced ? "true" : "false"}))
            return false;
    }
    return true;
}

bool dbupdater::step_1_2_52() {
    // The default of an added column also applies to the rows already there, so no UPDATE has to
    // follow.
    if (!sqldb::exec("ALTER TABLE eventnumber ADD attempt TEXT DEFAULT \"0\";", config_)) {
        dblog::text("[DBG] Impossible d'ajouter la colonne 'attempt' dans la table eventnumber du "
                    "fichier config.db",
                    loglevel::fatal);
        return false;
    }
    if (!sqldb::exec("ALTER TABLE eventnumber ADD lastretrydate TEXT DEFAULT \"\";", config_)) {
        dblog::text("[DBG] Impossible d'ajouter la colonne 'lastretrydate' dans la table "
                    "eventnumber du fichier config.db",
                    loglevel::fatal);
        return false;
    }
    return true;
}

bool dbupdater::step_1_2_101() {
    // Existing settings read as "true" through the column's default.
    return sqldb::exec("ALTER TABLE settings ADD rightsenabled TEXT DEFAULT \"true\";", config_);
}

bool dbupdater::step_2_0_0() {
    // Read first, because the task table is rebuilt below with other column names, while the
    // folder trees further down still need the old top folder ids.
    const std::vector<std::pair<int, std::string>> tasks = legacy_tasks(config_);

    // config.db: the settings with the tokens in place of the password and token (the password
    // is not kept), the tasks in their typed columns, the folders chosen at set-up.
    std::vector<std::string> settings;
    // Reads thirty-three columns, every one of the 1.x table except password.
    if (!read_first_row(config_,
                        "SELECT apiHost, useSsl, port, accountid, username, token, helper, loggingtype, "
                        "loggingLevel, maxUpload, maxDownload, secureCompare, apipath, startupLaunch, "
                        "transfersNotifications, locksNotifications, acceptReports, kvTrash, osTrash, autoLock, "
                        "useproxy, proxyauto, proxyhost, proxyport, proxytype, proxyuser, proxypass, lansyncstatus, "
                        "usemulticast, multicastaddress, lansyncport, isConfigLocked, rightsenabled FROM settings "
                        "LIMIT 1;",
                        settings))
        return false;
    // token is at index 5, so the empty refresh token goes right behind it. With the three texts
    // added next, thirty-seven values must match the new settings table in order.
    settings.insert(settings.begin() + 6, std::string());  // refresh_token
    settings.insert(settings.end(), {"", "", ""});           // firstname, lastname, email
    const std::vector<std::string>& config_schema = configdb::schema_statements();
    // SQLite can roll back table changes too, so the rebuild counts as a whole or not at all. Task
    // ids are copied, as other tables refer to them. The CASE expressions keep known modes: a
    // syncmode of '1' becomes 1, while 'abc' or NULL becomes 2, and an overridemode of '7' becomes
    // 0.
    if (!sqldb::exec("BEGIN", config_))
        return false;
    // An unknown mode becomes the default of a new task: reading it as 0 would make the task
    // one that only receives, which replaces what only its folder holds.
    const bool config_done =
        sqldb::exec_all({"DROP TABLE settings", schema_statement(config_schema, "CREATE TABLE settings "),
                         "ALTER TABLE task RENAME TO task_1x", schema_statement(config_schema, "CREATE TABLE task "),
                         "INSERT INTO task (id, local_folder, remote_folder_Id, sync_mode, override_mode, "
                         "filewatchertype) SELECT id, localfolder, CAST(remotefolderid AS INTEGER), CASE WHEN "
                         "syncmode IN ('0', '1', '2') THEN CAST(syncmode AS INTEGER) ELSE 2 END, CASE WHEN "
                         "overridemode IN ('0', '1', '2', '3') THEN CAST(overridemode AS INTEGER) ELSE 0 END, "
                         "filewatchertype FROM task_1x ORDER BY id",
                         "DROP TABLE task_1x", schema_statement(config_schema, "CREATE TABLE SyncFolders "),
                         // The old line's event numbers are gone: such a task synchronises anew.
                         "UPDATE tasksync SET alreadysync = 'false' WHERE CAST(taskid AS INTEGER) NOT IN "
                         "(SELECT taskid FROM eventnumber)"},
                        config_) &&
        insert_texts(config_, "settings", settings);
    // The settings row is inserted only when all the statements before it succeeded. A failed
    // COMMIT takes the same way back as a failed statement.
    if (!config_done || !sqldb::exec("COMMIT", config_)) {
        sqldb::exec("ROLLBACK", config_);
        return false;
    }

    // folderscache.db: each task's trees below its top folder into the 2.x tables.
    bool folders_done = sqldb::exec_all(folderscache::schema_statements(), folders_) && sqldb::exec("BEGIN", folders_);
    for (const auto& [task_id, top_id] : tasks) {
        for (const bool local : {true, false}) {
            legacy_trees::node top;
            // A tree that cannot be loaded is skipped and is no error, but a failed insert is: it
            // turns folders_done false, which stops all further loading.
            if (folders_done && legacy_trees::load(folders_, task_id, top_id, local, top))
                folders_done = legacy_trees::insert_2x(folders_, task_id, local, top);
        }
    }
    // The old tables are dropped in the same transaction that filled the new ones, so the cached
    // trees exist in one layout or the other at any time.
    folders_done = folders_done && sqldb::exec_all({"DROP TABLE folder", "DROP TABLE file"}, folders_) &&
                   sqldb::exec("COMMIT", folders_);
    if (!folders_done) {
        // Also reached when the transaction never began; SQLite then merely reports that there is
        // nothing to roll back.
        sqldb::exec("ROLLBACK", folders_);
        return false;
    }

    // statescache.db: one row per path again.
    const std::vector<std::string>& states_schema = statescache::schema_statements();
    if (!sqldb::exec("BEGIN", states_))
        return false;
    // The index is dropped first because a renamed table keeps its indexes, and the name would
    // still be taken when the new one is created. Rows are copied in rowid order and replace
    // earlier ones: of two rows for one path with rowids 3 and 8, the second stays. COMMIT is the
    // last statement, so its failure is rolled back too.
    if (!sqldb::exec_all({"DROP INDEX IF EXISTS state_name_idx", "ALTER TABLE state RENAME TO state_1x",
                          schema_statement(states_schema, "CREATE TABLE state "),
                          schema_statement(states_schema, "CREATE INDEX state_name_idx "),
                          "INSERT OR REPLACE INTO state (name, state, lockstate) SELECT name, state, lockstate FROM "
                          "state_1x ORDER BY rowid",
                          "DROP TABLE state_1x", "COMMIT"},
                         states_)) {
        sqldb::exec("ROLLBACK", states_);
        return false;
    }
    return true;
}

// Removes duplicate remote files in two passes, first by guid and then by name and parent. With
// ids 5, 9 and 12 sharing a guid in one task, only 12 stays; the same guid in another task is not
// touched. Rows without a guid are left to the second pass.
bool dbupdater::step_2_1_5() {
    // Each row is compared only with the rows of its own group in its own task: overlapping
    // tasks may cache the same remote file, and the highest id of each group is the one kept.
    if (!sqldb::exec("DELETE FROM RemoteFiles WHERE guid <> '' AND id < (SELECT MAX(r2.id) FROM "
                     "RemoteFiles r2 WHERE r2.task_id = RemoteFiles.task_id AND r2.guid = "
                     "RemoteFiles.guid)",
                     folders_))
        return false;
    // Works on what the first pass left. IS treats two NULLs as equal, so rows with no name or no
    // parent are grouped as well, which "=" would not do.
    return sqldb::exec("DELETE FROM RemoteFiles WHERE id < (SELECT MAX(r2.id) FROM RemoteFiles r2 "
                       "WHERE r2.task_id = RemoteFiles.task_id AND r2.name IS RemoteFiles.name "
                       "AND r2.parent_id IS RemoteFiles.parent_id)",
                       folders_);
}
