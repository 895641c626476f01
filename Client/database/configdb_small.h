#pragma once

// The small tables of config.db: first-sync records of the tasks (tasksync) and named
// properties (property).

#include <sqlite3.h>

#include <QList>

#include <cstdint>
#include <string>

namespace configdb {

struct tasksync_record {
    std::int32_t task_id = 0;
    std::string priority;  // name of the first-sync direction
    bool already_synced = false;
};

bool add_task_sync(sqlite3* db, std::int32_t task_id, const std::string& priority,
                   bool already_synced);
// 1 found (outputs filled), -1 no record, 0 failure.
int get_task_sync(sqlite3* db, std::int32_t task_id, std::string& priority, bool& already_synced);
// Every record, in row order; reading stops at a task id that is not a 32-bit number.
QList<tasksync_record> get_task_syncs(sqlite3* db);
bool set_task_already_synced(sqlite3* db, std::int32_t task_id, bool already_synced);
bool update_task_sync(sqlite3* db, std::int32_t task_id, bool already_synced,
                      const std::string& priority);
bool delete_task_sync(sqlite3* db, std::int32_t task_id);

// True when the query ran; found tells whether the name has a row.
bool get_property(sqlite3* db, const std::string& name, std::string& value, bool& found);
// Leaves exactly one row for the name.
bool add_property(sqlite3* db, const std::string& name, const std::string& value);
bool delete_property(sqlite3* db, const std::string& name);

}  // namespace configdb
