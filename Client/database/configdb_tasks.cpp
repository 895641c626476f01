/*
 * Keeps the task table and the folders selected for each task in line with the configuration held
 * in memory. A full write reads the stored rows, sorts the differences into added, changed and
 * removed tasks, and applies deletes, updates and inserts in a single transaction, so a failure at
 * any stage undoes them together. Deleting through the list form also removes the tasks' event
 * numbers. The single-row functions and the folder functions each run one statement and open no
 * transaction themselves.
 */
#include "database/configdb_tasks.h"

#include "core/logger.h"
#include "database/db_log.h"
#include "database/eventnumber_statements.h"
#include "database/sqldb.h"
#include "filesystem/genericfilesystem.h"

#include <algorithm>
#include <map>
#include <string>

namespace configdb {

namespace {

// Splits the ids over as many DELETE statements as the length limit requires; an empty list runs
// none and succeeds. It does not undo earlier statements when a later one fails, which is left to
// the transaction around it.
bool delete_task_rows(sqlite3* db, const std::vector<std::int32_t>& ids) {
    std::size_t next = 0;
    while (next < ids.size()) {
        std::string list;
        do {
            const std::string id = std::to_string(ids[next]);
            // Each id after the first also costs its ", " separator: with "7" in the list, adding
            // 12 counts 2 + 2 characters and gives "7, 12", 5 long.
            const std::size_t added = list.empty() ? id.size() : id.size() + 2;
            // The first id of a statement is accepted whatever its length, so each pass consumes
            // at least one id and the outer loop ends.
            if (!list.empty() && list.size() + added > sqldb::max_statement_length)
                break;
            list += list.empty() ? id : ", " + id;
            ++next;
        } while (next < ids.size());
        if (!sqldb::exec_waiting("DELETE FROM task WHERE id IN (" + list + ");", db)) {
            dblog::key("TL2_DELETE_TASKDIRSCONFIG_FROM_CACHE_ERROR", loglevel::debug);
            return false;
        }
    }
    return true;
}

// Common exit for a failed prepare, bind or step inside write_tasks; it returns false so that
// callers can return its result directly.
bool fail_task_write(sqlite3* db) {
    sqldb::rollback(db);
    dblog::key("TL2_ADD_TASKDIRSCONFIG_TO_CACHE_ERROR", loglevel::fatal);
    return false;
}

}  // namespace

std::optional<std::vector<synctask>> read_tasks(sqlite3* db) {
    sqldb::statement st;
    if (!st.prepare(db, "SELECT * FROM task"))
        return std::nullopt;
    std::vector<synctask> tasks;
    int rc = SQLITE_ROW;
    while ((rc = st.step()) == SQLITE_ROW) {
        synctask task;
        for (int column = 0; column < st.column_count(); ++column) {
            const std::string name = st.column_name(column);
            if (name == "id")
                task.id = st.int32(column);
            else if (name == "local_folder")
                task.local_folder = st.text(column);
            else if (name == "remote_folder_Id")
                task.remote_folder_Id = st.int64(column);
            else if (name == "sync_mode")
                task.sync_mode = static_cast<SyncMode>(st.int32(column));
            else if (name == "override_mode")
                task.override_mode = static_cast<OverrideMode>(st.int32(column));
        }
        tasks.push_back(std::move(task));
    }
    // A partial list would make the next save delete the tasks that were not read.
    if (rc != SQLITE_DONE)
        return std::nullopt;
    return tasks;
}

bool write_tasks(sqlite3* db, const std::vector<synctask>& tasks) {
    // Without the stored rows the differences cannot be worked out, so a failed read stops the
    // write before a transaction is opened.
    const std::optional<std::vector<synctask>> stored = read_tasks(db);
    if (!stored)
        return false;

    // The map points into the stored list, and the added and changed lists into the caller's;
    // neither vector may be altered until the writes are done.
    std::map<std::int32_t, const synctask*> stored_rows;
    for (const synctask& task : *stored)
        stored_rows[task.id] = &task;

    // A stored task keeps its folders; its watcher type and its direction may change.
    std::vector<const synctask*> added, changed;
    for (const synctask& task : tasks) {
        if (task.id == 0) {
            added.push_back(&task);
            continue;
        }
        const auto found = stored_rows.find(task.id);
        if (found != stored_rows.end() && (found->second->filewatchertype != task.filewatchertype ||
                                           found->second->sync_mode != task.sync_mode))
            changed.push_back(&task);
    }
    // With stored ids 1, 2, 3 and a record holding ids 0 and 2, rows 1 and 3 are removed, the task
    // with id 0 is inserted, and 2 is updated only if it differs.
    std::vector<std::int32_t> removed;
    for (const synctask& row : *stored) {
        const bool kept = std::any_of(tasks.begin(), tasks.end(),
                                      [&](const synctask& task) { return task.id == row.id; });
        if (!kept)
            removed.push_back(row.id);
    }

    sqldb::begin_batch(db);
    // The transaction is already open and SQLite does not nest BEGIN, so delete_tasks is told not
    // to start one; rolling back is then this function's job.
    if (!delete_tasks(db, removed, false)) {
        sqldb::rollback(db);
        return false;
    }
    sqldb::statement update;
    if (!changed.empty() &&
        !update.prepare(db, "UPDATE task SET filewatchertype = ?, sync_mode = ? WHERE id = ?"))
        return fail_task_write(db);
    for (const synctask* task : changed) {
        // One prepared statement serves every changed task, and it has to be reset before new
        // values can be bound.
        update.reset();
        if (!update.bind(1, file_watcher_type_name(task->filewatchertype)) ||
            !update.bind(2, std::int64_t{task->sync_mode}) || !update.bind(3, std::int64_t{task->id}) ||
            !sqldb::step_waiting(update))
            return fail_task_write(db);
    }
    update.finalize();
    sqldb::statement insert;
    if (!added.empty() &&
        !insert.prepare(db, "INSERT INTO task (local_folder, remote_folder_Id, sync_mode, "
                            "override_mode, filewatchertype) VALUES(?, ?, ?, ?, ?)"))
        return fail_task_write(db);
    // This is a plain INSERT, unlike the one in add_task: a row that breaks a table constraint
    // fails the whole write, and the deletes and updates above are rolled back with it.
    for (const synctask* task : added) {
        insert.reset();
        if (!insert.bind(1, genericfilesystem::generic_path_utf8(task->local_folder)) ||
            !insert.bind(2, task->remote_folder_Id) || !insert.bind(3, std::int64_t{task->sync_mode}) ||
            !insert.bind(4, std::int64_t{task->override_mode}) ||
            !insert.bind(5, file_watcher_type_name(task->filewatchertype)) ||
            !sqldb::step_waiting(insert))
            return fail_task_write(db);
    }
    insert.finalize();
    return sqldb::commit_waiting(db);
}

// Stops at the first task whose event numbers cannot be deleted and then leaves the task rows
// alone. When own_transaction is false, the caller must roll back on a false result, since some
// event numbers may already be gone.
bool delete_tasks(sqlite3* db, const std::vector<std::int32_t>& ids, bool own_transaction) {
    if (ids.empty())
        return true;
    if (own_transaction)
        sqldb::begin_batch(db);
    bool deleted = true;
    for (std::int32_t id : ids) {
        if (!eventnumbers::delete_of_task(db, id)) {
            deleted = false;
            break;
        }
    }
    deleted = deleted && delete_task_rows(db, ids);
    return own_transaction ? sqldb::end_batch(deleted, db) : deleted;
}

// Replacing deletes the conflicting row and inserts a new one, so the returned id may differ from
// the id the folder had before.
std::int32_t add_task(sqlite3* db, const synctask& task) {
    sqldb::statement st;
    if (!st.prepare(db, "INSERT OR REPLACE INTO task (local_folder, remote_folder_Id, sync_mode, "
                        "override_mode) VALUES(?, ?, ?, ?)"))
        return 0;
    if (!st.bind(1, task.local_folder) || !st.bind(2, task.remote_folder_Id) ||
        !st.bind(3, std::int64_t{task.sync_mode}) || !st.bind(4, std::int64_t{task.override_mode}))
        return 0;
    if (st.step() != SQLITE_DONE)
        return 0;
    return static_cast<std::int32_t>(sqlite3_last_insert_rowid(db));
}

// Removes the task row only; unlike delete_tasks it leaves the event numbers in place.
bool delete_task(sqlite3* db, std::int32_t id) {
    return sqldb::exec_waiting("DELETE FROM task WHERE id=" + std::to_string(id), db);
}

// Builds one multi-row insert, so the folders are recorded together or not at all: folders 5 and 9
// for task 2 give "(5, 2), (9, 2)". An empty list is turned away because VALUES with nothing after
// it is not valid SQL.
bool add_sync_folders(sqlite3* db, std::int32_t task_id, const QList<qint64>& folder_ids) {
    if (folder_ids.isEmpty())
        return false;
    std::string sql = "INSERT OR REPLACE INTO SyncFolders(folder_id, task_id) VALUES ";
    const std::string task = std::to_string(task_id);
    for (int i = 0; i < folder_ids.size(); ++i) {
        if (i > 0)
            sql += ", ";
        sql += "(" + std::to_string(folder_ids[i]) + ", " + task + ")";
    }
    sqldb::statement st;
    if (!st.prepare(db, sql))
        return false;
    return st.step() == SQLITE_DONE;
}

// An empty result means either that no folder is recorded or that the query could not be prepared.
QList<qint64> sync_folders(sqlite3* db, std::int32_t task_id) {
    QList<qint64> ids;
    sqldb::statement st;
    if (!st.prepare(db, "SELECT folder_id FROM SyncFolders WHERE task_id=" +
                            std::to_string(task_id)))
        return ids;
    while (st.step() == SQLITE_ROW)
        ids.append(st.int64(0));
    return ids;
}

}  // namespace configdb
