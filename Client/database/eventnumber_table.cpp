/*
 * Reads and writes the eventnumber rows of config.db, one row per event and task. Single changes
 * run in a transaction of their own, while the list, mark and batch writers put many rows into
 * one, so the disk is flushed once. The list and mark writers keep the good rows when one fails,
 * whereas the batch writer rolls back everything. Event ids are stored as text, so ordering and
 * range conditions cast them to numbers. Readers refuse a result that does not have exactly five
 * columns, because values are fetched by position.
 */
#include "database/eventnumber_table.h"

#include "api/model/remoteevententity.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/db_log.h"
#include "database/done_marks.h"
#include "database/sql_literal.h"
#include "database/sqldb.h"

#include <sstream>
#include <string>

namespace eventnumbers {

namespace {

// The status column holds these words, and read_row compares with "true", so both places must
// change together.
std::string done_text(bool done) { return done ? "true" : "false"; }

// As an input stream reads an unsigned number; false when the text does not start with one.
template <typename T>
bool parse_unsigned(const std::string& text, T& out) {
    // Trailing characters are tolerated: "12abc" gives 12, while an empty text fails.
    std::istringstream in(text);
    in >> out;
    return !in.fail();
}

// The five columns of the current row; false at a conversion failure.
bool read_row(const sqldb::statement& st, RemoteEventEntity& event) {
    std::uint64_t event_id = 0;
    unsigned task_id = 0;
    unsigned attempt = 0;
    // The numbers are parsed into locals first, so a failed conversion leaves the event untouched.
    // Column 0 is the task and column 1 the event.
    if (!parse_unsigned(st.text(1), event_id) || !parse_unsigned(st.text(0), task_id) ||
        !parse_unsigned(st.text(3), attempt))
        return false;
    event.eventId = static_cast<std::int64_t>(event_id);
    event.taskId = static_cast<int>(task_id);
    event.done = st.text(2) == "true";
    event.retries = static_cast<int>(attempt);
    event.setLastTryDate(QString::fromStdString(st.text(4)));
    return true;
}

// A COMMIT that fails leaves nothing written (the connection's close rolls back): a failure.
bool run_in_frame(const std::string& sql, sqlite3* db, const std::string& failure_prefix) {
    sqldb::begin_batch(db);
    if (sqldb::exec_waiting(sql, db) && sqldb::commit_waiting(db))
        return true;
    // The message is read before the rollback, since that is another statement on the connection
    // and could replace the error text.
    dblog::text(failure_prefix + sqldb::last_message(db), loglevel::error);
    sqldb::rollback(db);
    return false;
}

bool delete_logged(const std::string& sql, sqlite3* db) {
    if (sqldb::exec_waiting(sql, db))
        return true;
    dblog::key("TL2_DELETE_EVENTNUMBERS_FROM_CACHE_ERROR", loglevel::error);
    return false;
}

// The row writes of the batches, made for each event: kept, with the values bound (as their
// columns store them, the same as the values written out in the text).
bool insert_bound(const RemoteEventEntity& event, sqlite3* db) {
    // No column names are given, so the bound order must match the table's: task, event, status,
    // attempt, last try.
    static const std::string sql = "INSERT INTO eventnumber VALUES(?1, ?2, ?3, ?4, ?5);";
    sqldb::statement st;
    if (!st.prepare_kept(db, sql)) {
        sqldb::log_request_failure(sql, db);
        return false;
    }
    st.bind(1, std::int64_t{event.taskId});
    st.bind(2, std::int64_t{event.eventId});
    st.bind(3, done_text(event.done));
    st.bind(4, std::int64_t{event.retries});
    st.bind(5, event.lastTryDateText().toStdString());
    return sqldb::step_waiting(st);
}

// The update of update_sql(event, true).
bool update_bound(const RemoteEventEntity& event, sqlite3* db) {
    // Parameter 2 appears twice, so the task id written is the one matched and a row cannot move
    // to another task.
    static const std::string sql = "UPDATE eventnumber SET status=?1, taskid=?2, attempt=?3, lastretrydate=?4 "
                                   "WHERE eventid=?5 AND taskid=?2";
    sqldb::statement st;
    if (!st.prepare_kept(db, sql)) {
        sqldb::log_request_failure(sql, db);
        return false;
    }
    st.bind(1, done_text(event.done));
    st.bind(2, std::int64_t{event.taskId});
    st.bind(3, std::int64_t{event.retries});
    st.bind(4, event.lastTryDateText().toStdString());
    st.bind(5, std::int64_t{event.eventId});
    return sqldb::step_waiting(st);
}

}  // namespace

std::string insert_sql(const RemoteEventEntity& event) {
    return "INSERT INTO eventnumber VALUES(" + std::to_string(event.taskId) + ", " +
           std::to_string(event.eventId) + ", " + sql_literal(done_text(event.done)) + ", " +
           std::to_string(event.retries) + ", " +
           sql_literal(event.lastTryDateText().toStdString()) + ");";
}

std::string update_sql(const RemoteEventEntity& event, bool with_task_column) {
    std::string sql = "UPDATE eventnumber SET status=" + sql_literal(done_text(event.done));
    // The WHERE clause already demands this task id, so setting it changes neither which rows
    // match nor which task they belong to.
    if (with_task_column)
        sql += ", taskid=" + std::to_string(event.taskId);
    return sql + ", attempt=" + std::to_string(event.retries) +
           ", lastretrydate=" + sql_literal(event.lastTryDateText().toStdString()) +
           " WHERE eventid=" + std::to_string(event.eventId) +
           " AND taskid=" + std::to_string(event.taskId);
}

bool insert_row(const RemoteEventEntity& event, sqlite3* db) {
    return run_in_frame(insert_sql(event), db,
                        "[DB] Impossible d'ajouter un evenement dans la table eventnumber : ");
}

bool write_rows(const QList<RemoteEventEntity>& events, sqlite3* db) {
    sqldb::begin_batch(db);
    bool written = true;
    for (const RemoteEventEntity& event : events) {
        // Ids below 1 are passed over without counting as a failure.
        if (event.eventId < 1)
            continue;
        // The lookup runs inside the same transaction and sees the rows written just before it, so
        // an event listed twice is inserted the first time and updated the second.
        const auto stored = select_one(event.eventId, event.taskId, db);
        if (!(stored ? update_bound(event, db) : insert_bound(event, db))) {
            dblog::text("[DB] Impossible d'ajouter un evenement dans la table eventnumber : " +
                            sqldb::last_message(db),
                        loglevel::error);
            written = false;
        }
    }
    // The rows written stay even when one of them failed, as they would one by one.
    return sqldb::commit_waiting(db) && written;
}

// The result tells only whether the transaction was committed. A row that fails is logged and
// passed over, while false means that everything was rolled back and the marks still have to be
// written.
bool write_done(const std::vector<done_mark>& marks, sqlite3* db) {
    sqldb::begin_batch(db);
    for (const done_mark& mark : marks) {
        RemoteEventEntity row;
        row.eventId = mark.event_id;
        row.done = true;
        row.taskId = mark.task_id;
        row.retries = mark.retries;
        row.lastTryDate = mark.last_try;
        if (!update_bound(row, db)) {
            dblog::text("[DB] Impossible de mettre a jour un evenement dans la table eventnumber (evid=" +
                            std::to_string(mark.event_id) + ") : " + sqldb::last_message(db),
                        loglevel::error);
            continue;
        }
        for (const int other : mark.other_tasks) {
            // A task that already has a row keeps its own state. With event 40 done for task 1 and
            // other tasks 2 and 3, where only task 2 has a row, just task 3 gets a new one,
            // carrying the retries and date of the mark.
            if (select_one(mark.event_id, other, db))
                continue;
            row.taskId = other;
            if (!insert_bound(row, db))
                dblog::text("[DB] Impossible d'ajouter un evenement dans la table eventnumber : " +
                                sqldb::last_message(db),
                            loglevel::error);
        }
    }
    if (sqldb::commit_waiting(db))
        return true;
    dblog::text("[DB] Impossible d'enregistrer les evenements termines : " + sqldb::last_message(db),
                loglevel::error);
    sqldb::rollback(db);
    return false;
}

bool update_row(const RemoteEventEntity& event, bool with_task_column, sqlite3* db) {
    const std::string sql = update_sql(event, with_task_column);
    const std::string prefix =
        std::string(with_task_column
                        ? "[DB] Impossible de mettre a jour un evenement dans la table "
                          "eventnumber (evid="
                        : "[DB] Impossible de mettre a jour un evenement with_task dans la table "
                          "eventnumber (evid=") +
        std::to_string(event.eventId) + ") : ";
    return run_in_frame(sql, db, prefix);
}

std::optional<RemoteEventEntity> select_one(std::int64_t event_id, std::optional<int> task_id,
                                            sqlite3* db) {
    // Asked for each event written: kept, with the numbers bound (a bound number compares with
    // the text column as the number written out would).
    sqldb::statement st;
    // Without a task id several tasks may match, and the first row SQLite returns is used; no
    // order is requested.
    if (!st.prepare_kept(db, task_id ? "SELECT * FROM eventnumber WHERE eventid=?1 AND taskid=?2;"
                                     : "SELECT * FROM eventnumber WHERE eventid=?1;") ||
        st.column_count() != 5)
        return std::nullopt;
    st.bind(1, event_id);
    if (task_id)
        st.bind(2, std::int64_t{*task_id});
    // No row, a failed read and an unreadable row all give the same empty result.
    if (st.step() != SQLITE_ROW)
        return std::nullopt;
    RemoteEventEntity event;
    if (!read_row(st, event))
        return std::nullopt;
    return event;
}

// An unreadable row ends the reading, and the rows before it are still returned; select_ordered
// gives up the whole list instead.
QList<RemoteEventEntity> select_rows(std::optional<int> task_id, sqlite3* db) {
    QList<RemoteEventEntity> rows;
    const std::string sql =
        task_id ? "SELECT * FROM eventnumber WHERE taskid=" + std::to_string(*task_id) + ";"
                : std::string("SELECT * FROM eventnumber;");
    sqldb::statement st;
    if (!st.prepare(db, sql) || st.column_count() != 5)
        return rows;
    while (st.step() == SQLITE_ROW) {
        RemoteEventEntity event;
        if (!read_row(st, event))
            break;
        rows.append(event);
    }
    return rows;
}

std::unique_ptr<std::vector<ordered_event>> select_ordered(int task_id, sqlite3* db) {
    sqldb::statement st;
    // Without the cast the ids would sort as text, placing 10 before 9.
    if (!st.prepare(db, "SELECT * FROM eventnumber WHERE taskid=" + std::to_string(task_id) +
                            " ORDER BY CAST(eventid AS NUMERIC) ASC;") ||
        st.column_count() != 5)
        return nullptr;
    auto list = std::make_unique<std::vector<ordered_event>>();
    while (st.step() == SQLITE_ROW) {
        RemoteEventEntity event;
        if (!read_row(st, event))
            return nullptr;
        list->push_back({event.eventId, event.done});
    }
    st.finalize();
    // The loop ends the same way after the last row and on an error, so the connection's status
    // decides whether the list is complete. Null therefore means failure, and an empty list means
    // no rows.
    if (!sqldb::last_ok(db))
        return nullptr;
    return list;
}

// The highest id over all tasks, compared as numbers. An empty table, an unreadable row and a
// failed read all give 0, so a partial maximum is not returned.
std::int64_t last_event_id(sqlite3* db) {
    sqldb::statement st;
    if (!st.prepare(db, "SELECT * FROM eventnumber;") || st.column_count() != 5)
        return 0;
    std::int64_t last = 0;
    while (st.step() == SQLITE_ROW) {
        std::uint64_t event_id = 0;
        unsigned task_id = 0;
        if (!parse_unsigned(st.text(1), event_id) || !parse_unsigned(st.text(0), task_id))
            return 0;
        if (static_cast<std::int64_t>(event_id) > last)
            last = static_cast<std::int64_t>(event_id);
    }
    st.finalize();
    return sqldb::last_ok(db) ? last : 0;
}

// Removes the event for every task and, unlike the other deletes here, leaves logging to the
// caller.
bool delete_event(std::int64_t event_id, sqlite3* db) {
    return sqldb::exec_waiting("DELETE FROM eventnumber WHERE eventid=" + std::to_string(event_id) +
                                   ";",
                               db);
}

// The given event itself stays. The cast matters: compared as text, 9 would count as above 10 and
// be deleted.
bool delete_above(int task_id, std::int64_t event_id, sqlite3* db) {
    return delete_logged("DELETE FROM eventnumber WHERE taskid=" + std::to_string(task_id) +
                             " AND CAST(eventid AS NUMERIC) > " + std::to_string(event_id),
                         db);
}

// Strictly below: with ids 9, 10 and 11 and a limit of 10, only 9 goes.
bool delete_below(int task_id, std::int64_t event_id, sqlite3* db) {
    return delete_logged("DELETE FROM eventnumber WHERE taskid=" + std::to_string(task_id) +
                             " AND CAST(eventid AS NUMERIC) < " + std::to_string(event_id),
                         db);
}

bool delete_all(sqlite3* db) { return delete_logged("DELETE FROM eventnumber", db); }

// Replaces the rows of the batch by deleting them and inserting them afresh, which resets attempt
// to '0' and clears the last try date. One transaction spans all tasks, so a failure at a later
// task also undoes the earlier ones.
bool write_batch(const eventnumberbatch& batch, sqlite3* db) {
    sqldb::begin_batch(db);
    const std::size_t limit = sqldb::max_statement_length;
    for (const auto& task : batch) {
        const std::string task_text = std::to_string(task.first);
        if (task.second.empty())
            continue;

        const std::string delete_head =
            "DELETE FROM eventnumber WHERE taskid=" + task_text + " AND eventid IN (";
        std::vector<std::string> deletes;
        std::string current;
        for (const auto& entry : task.second) {
            const std::string item = sql_literal(std::to_string(entry.first));
            // The two added twos are the ", " before the item and the ");" that closes the list.
            // An id that no longer fits starts another DELETE.
            if (!current.empty() && current.size() + 2 + item.size() + 2 > limit) {
                deletes.push_back(current + ");");
                current.clear();
            }
            current += current.empty() ? delete_head + item : ", " + item;
        }
        // Tasks without entries were skipped above, so there is at least one id here and the list
        // is not empty.
        deletes.push_back(current + ");");
        for (const std::string& sql : deletes) {
            if (!sqldb::exec_waiting(sql, db)) {
                dblog::key("TL2_DELETE_EVENTNUMBERS_FROM_CACHE_ERROR", loglevel::debug);
                sqldb::rollback(db);
                return false;
            }
        }

        std::string insert;
        int counter = 0;
        auto flush = [&]() {
            if (insert.empty())
                return true;
            if (sqldb::exec_waiting(insert, db)) {
                // Emptying the text makes the next entry open a new INSERT with its own column
                // names.
                insert.clear();
                counter = 0;
                return true;
            }
            logger::instance()->log(
                translations::instance()->tr("TL2_ADD_EVENTNUMBERS_TO_CACHE_ERROR",
                                             sqldb::last_message(db), std::to_string(counter)),
                loglevel::debug);
            sqldb::rollback(db);
            return false;
        };
        for (const auto& entry : task.second) {
            const std::string values = task_text + ", " + std::to_string(entry.first) + ", " +
                                       sql_literal(done_text(entry.second)) + ", '0', ''";
            // The counter grows by 3 per row, so a statement holds at most 166 rows: at 498 the
            // test sees 501 and flushes before the next one. The 14 is the length of " UNION
            // SELECT ".
            if (!insert.empty() && (counter + 3 >= 500 || insert.size() + values.size() + 14 > limit)) {
                if (!flush())
                    return false;
            }
            if (insert.empty()) {
                insert = "INSERT INTO eventnumber SELECT " + task_text + " AS taskid, " +
                         std::to_string(entry.first) + " AS eventid, " +
                         sql_literal(done_text(entry.second)) +
                         " AS status, '0' AS attempt, '' AS lastretrydate";
            } else {
                // UNION drops identical rows, but event ids are unique keys within a task's map,
                // so no entry is lost.
                insert += " UNION SELECT " + values;
            }
            counter += 3;
        }
        // Writes the remainder that stayed under both limits; it must run before the next task,
        // whose text starts empty.
        if (!flush())
            return false;
    }
    return sqldb::end_batch(true, db);
}

}  // namespace eventnumbers
