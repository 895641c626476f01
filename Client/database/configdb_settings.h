#pragma once

// The settings row of config.db and the whole configuration record (settings and tasks).

#include "database/serverconfig.h"

#include <sqlite3.h>

#include <QString>

#include <memory>

namespace configdb {

// Why a read gave no record: nothing stored, a stored row the read rules refuse, or a read
// that failed (locked, unreadable). Only the last must keep a later save from writing over
// the row that could not be read.
enum class read_outcome { ok, absent, refused, failed };

// The settings row read and checked column by column, without tasks; null when there is no
// row, the statement fails or a read rule refuses the row (five refusals are logged at FATAL).
std::unique_ptr<serverconfig> read_settings(sqlite3* db, read_outcome* outcome = nullptr);
// Settings row and task rows; null when either cannot be read. A settings row without task rows
// is a configuration with an empty task list.
std::unique_ptr<serverconfig> read_config(sqlite3* db, read_outcome* outcome = nullptr);

// Replaces the settings row in one transaction; the tokens and the proxy password are stored
// protected, never in clear.
bool write_settings(sqlite3* db, const serverconfig& config);
// The settings row, then the task rows (two transactions).
bool save_config(sqlite3* db, const serverconfig& config);

// accountid of the first settings row; empty when none.
QString account_id(sqlite3* db);

}  // namespace configdb
