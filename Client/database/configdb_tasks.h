#pragma once

// The task rows of config.db and the folders selected for each task.

#include "database/serverconfig.h"

#include <sqlite3.h>

#include <QList>

#include <cstdint>
#include <optional>
#include <vector>

namespace configdb {

// Every task row (an empty list when there is none); none when the rows cannot be read.
std::optional<std::vector<synctask>> read_tasks(sqlite3* db);

// Brings the task rows in line with the record's tasks in one transaction: tasks with id 0 are
// inserted, stored tasks missing from the list are deleted (with their event numbers), and a
// changed file-watcher type is written. A task with an id that has no row is left alone.
bool write_tasks(sqlite3* db, const std::vector<synctask>& tasks);

// Deletes the tasks and their event-number rows, optionally in a transaction of its own.
bool delete_tasks(sqlite3* db, const std::vector<std::int32_t>& ids, bool own_transaction);

// Inserts (or replaces, for the same local folder) one task row; its new id, or 0.
std::int32_t add_task(sqlite3* db, const synctask& task);
bool delete_task(sqlite3* db, std::int32_t id);

// Records the remote folders selected for a task; false for an empty list.
bool add_sync_folders(sqlite3* db, std::int32_t task_id, const QList<qint64>& folder_ids);
QList<qint64> sync_folders(sqlite3* db, std::int32_t task_id);

}  // namespace configdb
