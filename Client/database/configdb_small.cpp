/*
 * Reads and writes the first-sync records in tasksync and the name/value pairs in property,
 * through the sqldb statement wrapper. Adding or updating a first-sync record opens a transaction,
 * prepares and binds the statement, then hands it to one shared helper that runs it and commits or
 * rolls back. The readers match columns by name, so they do not depend on column order, while the
 * inserts are positional and do. Property writes go through a delete first and open no transaction
 * of their own.
 */
#include "database/configdb_small.h"

#include "core/logger.h"
#include "database/db_log.h"
#include "database/read_rules.h"
#include "database/sqldb.h"

namespace configdb {

namespace {

// The flag is stored as text, and the readers here take exactly "true" as true and everything else
// as false, so this spelling must stay in step with them.
const char* bool_text(bool value) { return value ? "true" : "false"; }

// Runs one bound statement of a first-sync writer in its own transaction, waiting while the
// database is locked.
bool run_task_sync_write(sqlite3* db, sqldb::statement& st, const std::string& failure_text) {
    // The caller has already begun the transaction; every path here ends it, so the caller must
    // not commit or roll back afterwards. The error text is taken before the finalize and the
    // rollback, as later calls on the connection can replace it.
    if (!sqldb::step_waiting(st)) {
        dblog::text(failure_text + sqldb::last_message(db), loglevel::error);
        st.finalize();
        sqldb::rollback(db);
        return false;
    }
    st.finalize();
    return sqldb::commit_waiting(db);
}

// Shared by the two public updates: a null priority selects the statement that leaves
// initsyncpriority as stored. The number of rows changed is not looked at, so an id without a row
// is not reported as a failure.
bool update_task_sync_row(sqlite3* db, std::int32_t task_id, bool already_synced,
                          const std::string* priority) {
    const std::string failure = "[DB] Impossible de mettre a jour le statut de la tache de "
                                "synchronisation taid=" +
                                std::to_string(task_id) + " : ";
    sqldb::begin_batch(db);
    sqldb::statement st;
    const std::string sql = priority ? "UPDATE tasksync SET alreadysync = ?, initsyncpriority = ? "
                                       "WHERE taskid = ?"
                                     : "UPDATE tasksync SET alreadysync = ? WHERE taskid = ?";
    if (!st.prepare(db, sql)) {
        dblog::text(failure + sqldb::last_message(db), loglevel::error);
        sqldb::rollback(db);
        return false;
    }
    // The running index keeps the bindings in line with the chosen SQL: flag 1, priority 2, id 3
    // with a priority; flag 1, id 2 without one.
    int index = 1;
    st.bind(index++, std::string(bool_text(already_synced)));
    if (priority)
        st.bind(index++, *priority);
    // taskid is a TEXT column: compare with the decimal text of the id.
    st.bind(index, std::to_string(task_id));
    return run_task_sync_write(db, st, failure);
}

}  // namespace

bool add_task_sync(sqlite3* db, std::int32_t task_id, const std::string& priority,
                   bool already_synced) {
    const std::string failure =
        "[DB] Impossible d'ajouter le statut de la tache de synchronisation : ";
    sqldb::begin_batch(db);
    sqldb::statement st;
    // No column list is given, so the values must follow the table's own order: task id, priority,
    // flag.
    if (!st.prepare(db, "INSERT INTO tasksync VALUES(" + std::to_string(task_id) + ", ?, ?)")) {
        dblog::text(failure + sqldb::last_message(db), loglevel::error);
        sqldb::rollback(db);
        return false;
    }
    st.bind(1, priority);
    st.bind(2, std::string(bool_text(already_synced)));
    return run_task_sync_write(db, st, failure);
}

// The outputs are filled while the columns are read, before the final error check, so a caller
// should use them only when the result is 1.
int get_task_sync(sqlite3* db, std::int32_t task_id, std::string& priority, bool& already_synced) {
    sqldb::statement st;
    if (!st.prepare(db, "SELECT * FROM tasksync WHERE taskid=" + std::to_string(task_id) + ";"))
        return 0;
    if (st.step() != SQLITE_ROW)
        return -1;
    for (int column = 0; column < st.column_count(); ++column) {
        const std::string name = st.column_name(column);
        if (name == "initsyncpriority")
            priority = st.text(column);
        else if (name == "alreadysync")
            already_synced = st.text(column) == "true";
    }
    st.finalize();
    return sqldb::last_ok(db) ? 1 : 0;
}

// A failed prepare gives an empty list, the same answer as an empty table.
QList<tasksync_record> get_task_syncs(sqlite3* db) {
    QList<tasksync_record> records;
    sqldb::statement st;
    if (!st.prepare(db, "SELECT * FROM tasksync;"))
        return records;
    while (st.step() == SQLITE_ROW) {
        tasksync_record record;
        bool valid = true;
        for (int column = 0; column < st.column_count(); ++column) {
            const std::string name = st.column_name(column);
            if (name == "taskid")
                valid = read_rules::parse_int32(st.text(column), record.task_id);
            else if (name == "initsyncpriority")
                record.priority = st.text(column);
            else if (name == "alreadysync")
                record.already_synced = st.text(column) == "true";
        }
        // The bad row is dropped together with the rows after it, but those before it are kept:
        // ids 3, abc, 5 give a list holding only 3.
        if (!valid)
            break;
        records.append(record);
    }
    return records;
}

bool set_task_already_synced(sqlite3* db, std::int32_t task_id, bool already_synced) {
    return update_task_sync_row(db, task_id, already_synced, nullptr);
}

bool update_task_sync(sqlite3* db, std::int32_t task_id, bool already_synced,
                      const std::string& priority) {
    return update_task_sync_row(db, task_id, already_synced, &priority);
}

bool delete_task_sync(sqlite3* db, std::int32_t task_id) {
    return sqldb::exec_waiting("DELETE FROM tasksync WHERE taskid=" + std::to_string(task_id),
                               db);
}

bool get_property(sqlite3* db, const std::string& name, std::string& value, bool& found) {
    sqldb::statement st;
    if (!st.prepare(db, "SELECT value FROM property WHERE name = ? LIMIT 1") || !st.bind(1, name))
        return false;
    const int rc = st.step();
    // Finishing without a row is a successful query: found becomes false and value is left as the
    // caller had it.
    if (rc == SQLITE_DONE) {
        found = false;
        return true;
    }
    if (rc != SQLITE_ROW || st.column_count() != 1)
        return false;
    // The text is taken before the finalize, which ends the life of the row's data. It reaches
    // value only after the error check, so a failed read leaves both outputs unchanged.
    const std::string text = st.text(0);
    st.finalize();
    if (!sqldb::last_ok(db))
        return false;
    value = text;
    found = true;
    return true;
}

bool delete_property(sqlite3* db, const std::string& name) {
    sqldb::statement st;
    if (!st.prepare(db, "DELETE FROM property WHERE name = ?") || !st.bind(1, name) ||
        !sqldb::step_waiting(st)) {
        dblog::key("TL2_DELETE_PROPERTY_FROM_CACHE_ERROR", name, loglevel::error);
        return false;
    }
    return true;
}

// Deleting first is what keeps one row per name without relying on a unique constraint. If the
// delete fails nothing is inserted, otherwise a second row for the name could appear.
bool add_property(sqlite3* db, const std::string& name, const std::string& value) {
    if (!delete_property(db, name))
        return false;
    sqldb::statement st;
    if (!st.prepare(db, "INSERT INTO property VALUES(?, ?)") || !st.bind(1, name) ||
        !st.bind(2, value) || !sqldb::step_waiting(st)) {
        dblog::key("TL2_ADD_PROPERTY_TO_CACHE_ERROR", name, loglevel::debug);
        return false;
    }
    return true;
}

}  // namespace configdb
