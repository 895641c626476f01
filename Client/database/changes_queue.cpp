/*
 * Builds SQL text for the FolderRights and Changes tables and runs it on the caller's connection.
 * Nearly all values are integers appended straight to the text, so no quoting is needed. Most
 * writers go through one helper that reports only whether the statement could be prepared, while
 * the inserts also look at the result of the step. A row travels back through a single reader that
 * matches columns by name and derives the state from event_count. Replacing a task's queue is the
 * one operation here that opens its own transaction.
 */
#include "database/changes_queue.h"

#include "api/model/folderinfo.h"
#include "core/seam.h"
#include "database/folderscache.h"
#include "database/folderscache_internal.h"
#include "database/sqldb.h"
#include "database/task_event_queues.h"

#include <cstring>
#include <string>

namespace folderscache {

namespace {

bool prepare_or_log(sqldb::statement& st, sqlite3* db, const std::string& sql) {
    if (st.prepare(db, sql))
        return true;
    sqldb::log_request_failure(sql, db);
    return false;
}

// Prepared, run once, finalised; only a failure to prepare counts.
bool run_prepared(sqlite3* db, const std::string& sql) {
    sqldb::statement st;
    if (!prepare_or_log(st, db, sql))
        return false;
    st.step();
    return true;
}

// Joins the ids for an IN list: 4 and 8 give "4, 8", and no ids give an empty text.
std::string id_list(const QList<qint64>& ids) {
    std::string out;
    for (qint64 id : ids) {
        if (!out.empty())
            out += ", ";
        out += std::to_string(id);
    }
    return out;
}

// event_count as add_changes writes it: 0 stays 0, anything else means not started.
std::string count_for_add(const SyncChange& change) {
    return change.event_count == 0 ? "0" : "NULL";
}

// event_count as replace_changes writes it: a negative count means not started.
std::string count_for_replace(const SyncChange& change) {
    return change.event_count < 0 ? "NULL" : std::to_string(change.event_count);
}

// Both bulk writers share this text builder and differ in the verb and in count_form, which
// decides how event_count is written. For task 3, a change with target 10, parent 5, type 1 and a
// count form of NULL becomes "(3, 10, 5, 1, NULL)".
template <typename CountForm>
std::string insert_rows(const char* verb, int task_id, const QList<SyncChange>& changes,
                        CountForm count_form) {
    std::string sql = std::string(verb) +
                      " INTO Changes (task_id, target_id, parent_id, type, event_count) VALUES ";
    bool first = true;
    for (const SyncChange& change : changes) {
        if (!first)
            sql += ", ";
        first = false;
        sql += "(" + std::to_string(task_id) + ", " + std::to_string(change.target_id) + ", " +
               std::to_string(change.parent_id) + ", " + std::to_string(change.type) + ", " +
               count_form(change) + ")";
    }
    return sql;
}

}  // namespace

// Writes the given bits as the whole value of each row, so bits a replaced row held before are
// lost; set_sync_type_bits is the one that merges.
bool write_sync_type_list(int task_id, const QList<FolderInfo*>& folders, int bits,
                          sqlite3* db) {
    std::string sql = "INSERT OR REPLACE INTO FolderRights VALUES ";
    bool first = true;
    for (const FolderInfo* folder : folders) {
        // Null entries are skipped before the comma is added, so they leave no gap in the list. If
        // nothing remains, VALUES has no rows and the prepare fails.
        if (!folder)
            continue;
        if (!first)
            sql += ", ";
        first = false;
        sql += "(" + std::to_string(task_id) + ", " + std::to_string(folder->id) + ", " +
               std::to_string(bits) + ")";
    }
    sqldb::statement st;
    if (!prepare_or_log(st, db, sql))
        return false;
    return st.step() == SQLITE_DONE && sqlite3_changes(db) != 0;
}

// Works in up to three steps: update, look for the row, insert. With sync_type 1 and bits 4 the
// update stores 5. Called again, 5 & 4 is already 4, so no row is updated and the SELECT confirms
// that the row exists.
bool set_sync_type_bits(int task_id, std::int64_t folder_id, int bits, sqlite3* db) {
    const std::string where =
        " WHERE folder_id=" + std::to_string(folder_id) + " AND task_id=" + std::to_string(task_id);
    // A row that already has the bits is left unwritten: every file event of a folder sets them.
    const std::string sql = "UPDATE FolderRights SET sync_type = (sync_type | " + std::to_string(bits) + ")" +
                            where + " AND (sync_type & " + std::to_string(bits) + ") != " + std::to_string(bits);
    {
        sqldb::statement st;
        if (!prepare_or_log(st, db, sql))
            return false;
        st.step();
    }
    // Zero changed rows is ambiguous: either the bits were already set or there is no row. The
    // SELECT below tells the two apart, because inserting over an existing row would drop its
    // other bits.
    if (sqlite3_changes(db) != 0)
        return true;
    sqldb::statement existing;
    if (!prepare_or_log(existing, db, "SELECT 1 FROM FolderRights" + where))
        return false;
    if (existing.step() == SQLITE_ROW)
        return true;
    // Releases the read statement before the insert runs on the same connection.
    existing.finalize();
    return write_sync_type(task_id, folder_id, bits, db);
}

// Masks the bits out and keeps the others: 7 with bits 2 cleared becomes 5. A missing row is not
// created and still counts as success.
bool clear_sync_type_bits(int task_id, std::int64_t folder_id, int bits, sqlite3* db) {
    return run_prepared(db, "UPDATE FolderRights SET sync_type = (sync_type & ~" +
                                std::to_string(bits) + ") WHERE folder_id=" +
                                std::to_string(folder_id) +
                                " AND task_id=" + std::to_string(task_id));
}

int folder_sync_type(int task_id, std::int64_t folder_id, sqlite3* db) {
    // Asked for most local changes: one statement kept, with the ids bound.
    sqldb::statement st;
    if (!folderscache::detail::prepare_logged(
            st, db, "SELECT sync_type FROM FolderRights WHERE folder_id=?1 AND task_id=?2"))
        return 0;
    st.bind(1, folder_id);
    st.bind(2, std::int64_t{task_id});
    // No row and a failed step both give 0, so a caller cannot tell them from a row without bits.
    if (!folderscache::detail::step_to_row(st, db))
        return 0;
    return st.int32(0) & 0xFF;
}

std::int64_t add_change(int task_id, std::int64_t target_id, std::int64_t parent_id, int type,
                        sqlite3* db) {
    // event_count is left out of the column list, which is what makes the new row pending.
    const std::string sql = "INSERT INTO Changes (task_id, target_id, parent_id, type) VALUES (" +
                            std::to_string(task_id) + ", " + std::to_string(target_id) + ", " +
                            std::to_string(parent_id) + ", " + std::to_string(type) + ")";
    sqldb::statement st;
    if (!prepare_or_log(st, db, sql))
        return 0;
    // The row id may be read only after a completed insert; otherwise sqlite3_last_insert_rowid
    // would return the id of some earlier insert on this connection.
    if (st.step() != SQLITE_DONE)
        return 0;
    return sqlite3_last_insert_rowid(db);
}

bool add_changes(int task_id, const QList<SyncChange>& changes, sqlite3* db) {
    // An empty list leaves an incomplete statement, which fails to prepare.
    return run_prepared(db, insert_rows("INSERT OR IGNORE", task_id, changes, count_for_add));
}

// The deletion and the insert share one batch, so a failure in between brings the old rows back.
// The verb is a plain INSERT: a row that breaks a constraint fails the whole replacement instead
// of being skipped as in add_changes.
bool replace_changes(int task_id, const QList<SyncChange>& changes, sqlite3* db) {
    if (changes.isEmpty())
        return true;
    sqldb::begin_batch(db);
    if (!delete_task_changes(task_id, db)) {
        sqldb::rollback(db);
        return false;
    }
    const std::string sql = insert_rows("INSERT", task_id, changes, count_for_replace);
    sqldb::statement st;
    if (!prepare_or_log(st, db, sql) || st.step() != SQLITE_DONE) {
        // The statement is closed before the transaction ends, here and on the successful path.
        st.finalize();
        sqldb::rollback(db);
        return false;
    }
    st.finalize();
    // Reported only once committed: a COMMIT that gives up leaves the old queue in place.
    return sqldb::end_batch(true, db);
}

bool delete_task_changes(int task_id, sqlite3* db) {
    return run_prepared(db, "DELETE FROM Changes WHERE task_id=" + std::to_string(task_id));
}

// The comparison is strict, so passing the id of the last change seen steps through the queue in
// order: with ids 4 and 7, after_id 4 gives 7. False means no later row or a failed query, and
// leaves change untouched.
bool next_change(std::int64_t after_id, SyncChange& change, sqlite3* db) {
    sqldb::statement st;
    if (!prepare_or_log(st, db,
                        "SELECT * FROM Changes WHERE id > " + std::to_string(after_id) +
                            " ORDER BY id ASC LIMIT 1"))
        return false;
    if (st.step() != SQLITE_ROW)
        return false;
    SyncChange read;
    change = read_change_row(read, st.get());
    return true;
}

// Rows are appended in id order and the list is not cleared first. A task without changes still
// returns true.
bool changes_of_task(int task_id, QList<SyncChange>& changes, sqlite3* db) {
    sqldb::statement st;
    if (!prepare_or_log(st, db,
                        "SELECT * FROM Changes WHERE task_id=" + std::to_string(task_id) +
                            " ORDER BY id ASC"))
        return false;
    while (st.step() == SQLITE_ROW) {
        SyncChange change;
        changes.append(read_change_row(change, st.get()));
    }
    return true;
}

// Looks for pending rows only; a running change, whose count is above 0, does not make this true.
bool has_unfinished_changes(sqlite3* db) {
    sqldb::statement st;
    if (!prepare_or_log(st, db, "SELECT id FROM Changes WHERE event_count IS NULL LIMIT 1"))
        return false;
    return st.step() == SQLITE_ROW;
}

// From a count of 3, lowering by 2 leaves 1 and raises nothing; lowering by 1 more leaves 0 and
// raises the event. A pending row stays pending, since NULL minus a number is NULL and NULL < 1
// does not match.
bool decrement_event_count(std::int64_t change_id, int n, bool check, sqlite3* db) {
    if (!run_prepared(db, "UPDATE Changes SET event_count = event_count - " + std::to_string(n) +
                              " WHERE id=" + std::to_string(change_id)))
        return false;
    if (!check)
        return true;
    // The task of the row itself: task ids are never reused, so no fixed id can stand in.
    sqldb::statement st;
    if (!prepare_or_log(st, db,
                        "SELECT task_id FROM Changes WHERE id=" + std::to_string(change_id) +
                            " AND event_count < 1"))
        return false;
    if (st.step() == SQLITE_ROW) {
        // The id is copied out before finalize, because the row can't be read afterwards, and no
        // statement of this function is open while the event is raised.
        const int task_id = st.int32(0);
        st.finalize();
        if (const auto queues = seam<task_event_queues>::get()) queues->raiseSyncChangesEvent(task_id);
    }
    return true;
}

// Writes a number in every case, so it can start or finish a change but not make it pending again.
bool set_event_count(std::int64_t change_id, int count, sqlite3* db) {
    return run_prepared(db, "UPDATE Changes SET event_count = " + std::to_string(count) +
                                " WHERE id=" + std::to_string(change_id));
}

bool reset_running_changes(sqlite3* db) {
    // The condition spares finished rows, at 0 or below, which would otherwise be queued for work
    // again.
    return run_prepared(db, "UPDATE Changes SET event_count = NULL WHERE event_count > 0");
}

bool delete_change(std::int64_t change_id, sqlite3* db) {
    return run_prepared(db, "DELETE FROM Changes WHERE id=" + std::to_string(change_id));
}

bool delete_changes(const QList<qint64>& change_ids, sqlite3* db) {
    // An empty list gives "IN ()", which SQLite accepts and which matches no row, so it succeeds
    // without deleting.
    return run_prepared(db, "DELETE FROM Changes WHERE id IN (" + id_list(change_ids) + ")");
}

SyncChange& read_change_row(SyncChange& change, sqlite3_stmt* stmt) {
    // Resets the record first, so columns absent from the statement keep their defaults instead of
    // values from an earlier row.
    change = SyncChange();
    const int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        if (!name)
            continue;
        if (std::strcmp(name, "id") == 0) {
            change.id = sqlite3_column_int64(stmt, c);
        } else if (std::strcmp(name, "task_id") == 0) {
            change.task_id = sqlite3_column_int(stmt, c);
        } else if (std::strcmp(name, "target_id") == 0) {
            change.target_id = sqlite3_column_int64(stmt, c);
        } else if (std::strcmp(name, "parent_id") == 0) {
            change.parent_id = sqlite3_column_int64(stmt, c);
        } else if (std::strcmp(name, "type") == 0) {
            // Keeps the low 16 bits of the type: 65537 reads as 1.
            change.type = sqlite3_column_int(stmt, c) & 0xFFFF;
        } else if (std::strcmp(name, "event_count") == 0) {
            // NULL must be tested before the value is read, because sqlite3_column_int turns NULL
            // into 0 and a pending change would then look finished.
            if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                change.state = SyncChange::Pending;
            } else {
                change.event_count = sqlite3_column_int(stmt, c);
                change.state = change.event_count > 0 ? SyncChange::Running : SyncChange::Finished;
            }
        }
    }
    return change;
}

}  // namespace folderscache
