#pragma once

// Selective synchronisation in folderscache.db: the FolderRights bits of each remote folder
// (S 1 the folder itself, D 2 its sub-folders, F 4 its files) and the Changes queue, the
// persistent list of selective-sync changes the engine applies in order of arrival.
//
// A change row is pending while its event_count is NULL, running while it is above 0, and
// finished at 0 or below. Free functions on an open connection; nothing is retried.

#include "database/sync_change.h"

#include <sqlite3.h>

#include <QList>

#include <cstdint>
#include <memory>

class FolderInfo;

namespace folderscache {

// --- FolderRights ---
bool write_sync_type_list(int task_id, const QList<FolderInfo*>& folders, int bits,
                          sqlite3* db);
bool set_sync_type_bits(int task_id, std::int64_t folder_id, int bits, sqlite3* db);
bool clear_sync_type_bits(int task_id, std::int64_t folder_id, int bits, sqlite3* db);
// The low 8 bits of the row; 0 when there is none.
int folder_sync_type(int task_id, std::int64_t folder_id, sqlite3* db);

// --- Changes ---
// The id of the new pending row; 0 when none was inserted (a repeated task, target and type).
std::int64_t add_change(int task_id, std::int64_t target_id, std::int64_t parent_id, int type,
                        sqlite3* db);
// Skips rows that repeat a queued (task, target, type).
bool add_changes(int task_id, const QList<SyncChange>& changes, sqlite3* db);
// Replaces the task's rows, all or nothing; an empty list keeps them.
bool replace_changes(int task_id, const QList<SyncChange>& changes, sqlite3* db);
bool delete_task_changes(int task_id, sqlite3* db);
// The row with the smallest id above after_id, of any task.
bool next_change(std::int64_t after_id, SyncChange& change, sqlite3* db);
bool changes_of_task(int task_id, QList<SyncChange>& changes, sqlite3* db);
bool has_unfinished_changes(sqlite3* db);
// Lowers the count; with check, a change whose count fell below 1 raises the engine's
// apply-changes event for the change's own task.
bool decrement_event_count(std::int64_t change_id, int n, bool check, sqlite3* db);
bool set_event_count(std::int64_t change_id, int count, sqlite3* db);
// Running changes become pending again.
bool reset_running_changes(sqlite3* db);
bool delete_change(std::int64_t change_id, sqlite3* db);
bool delete_changes(const QList<qint64>& change_ids, sqlite3* db);

// The record of the statement's current Changes row, columns matched by name.
SyncChange& read_change_row(SyncChange& change, sqlite3_stmt* stmt);

}  // namespace folderscache
