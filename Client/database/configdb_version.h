#pragma once

// The schema version row of config.db (major, minor, debug as decimal texts).

#include <sqlite3.h>

namespace configdb {

// True with the three numbers when the one row reads as three integers.
bool read_version(sqlite3* db, int& major, int& minor, int& debug);
// Replaces the row, in one transaction.
bool write_version(sqlite3* db, int major, int minor, int debug);

}  // namespace configdb
