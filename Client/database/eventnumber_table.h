#pragma once

// The statements on table eventnumber of config.db: one row per (event number, task) with its
// done flag, its attempt counter and the day of its last try. Free functions on an open
// connection; the database manager runs them under its configuration mutex.

#include "database/eventnumber_batch.h"

#include <sqlite3.h>

#include <QList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class RemoteEventEntity;
struct done_mark;
struct ordered_event;

namespace eventnumbers {

// Each row inserted, or updated where the event already has one under its task, all in one
// transaction.
bool write_rows(const QList<RemoteEventEntity>& events, sqlite3* db);
bool insert_row(const RemoteEventEntity& event, sqlite3* db);
// Sets status, attempt and last try (and taskid with with_task_column) of the event's row for
// its task.
bool update_row(const RemoteEventEntity& event, bool with_task_column, sqlite3* db);

// The first row of the event (of that task when task_id is given); none when there is no row
// or it cannot be read.
std::optional<RemoteEventEntity> select_one(std::int64_t event_id, std::optional<int> task_id,
                                            sqlite3* db);
// Every row (of the task when given), in SQLite's order; stops at a row that does not convert.
QList<RemoteEventEntity> select_rows(std::optional<int> task_id, sqlite3* db);
// The task's rows in ascending numeric order; null on any failure.
std::unique_ptr<std::vector<ordered_event>> select_ordered(int task_id, sqlite3* db);
// The largest stored event id; 0 for an empty table or a failed read.
std::int64_t last_event_id(sqlite3* db);

bool delete_event(std::int64_t event_id, sqlite3* db);
bool delete_above(int task_id, std::int64_t event_id, sqlite3* db);
bool delete_below(int task_id, std::int64_t event_id, sqlite3* db);
bool delete_all(sqlite3* db);

// Each mark as a done update of its row, followed by a done row for every other task of the mark
// that has none, all in one transaction. False when it was not committed.
bool write_done(const std::vector<done_mark>& marks, sqlite3* db);

// At most this many rows go into one insert of the batch writer (a counter that grows by 3 per
// row stays below 500).
constexpr int rows_per_insert = 166;
// The whole batch in one transaction: each task's rows are deleted, then inserted afresh.
bool write_batch(const eventnumberbatch& batch, sqlite3* db);

}  // namespace eventnumbers
