#pragma once

// Statements on table eventnumber of config.db that the task rows need.

#include <sqlite3.h>

#include <cstdint>

namespace eventnumbers {

// Deletes every event-number row of the task, waiting while the database is locked.
bool delete_of_task(sqlite3* db, std::int32_t task_id);

}  // namespace eventnumbers
