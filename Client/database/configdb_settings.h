#pragma once

// The settings row of config.db and the whole configuration record (settings and tasks).

#include "database/serverconfig.h"

#include <sqlite3.h>

#include <QString>

#include <memory>

namespace configdb {

// The settings row read and checked column by column, without tasks; null when there is no
// row, the statement fails or a read rule refuses the row (five refusals are logged at FATAL).
std::unique_ptr<serverconfig> read_settings(sqlite3* db);
// Settings row and task rows; null when either cannot be read. A settings row without task rows
// is a configuration with an empty task list.
std::unique_ptr<serverconfig> read_config(sqlite3* db);

// Replaces the settings row in one transaction; the tokens and the proxy password are stored
// protected, never in clear.
bool write_settings(sqlite3* db, const serverconfig& config);
// The settings row, then the task rows (two transactions).
bool save_config(sqlite3* db, const serverconfig& config);

// accountid of the first settings row; empty when none.
QString account_id(sqlite3* db);

}  // namespace configdb
