#pragma once

// The creation of a new database file: its tables and indexes, in order, on a connection of its
// own that is closed before returning.

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

namespace schema_file {

// Opens (creates) the file and runs the statements, then `finish` when given. A file that cannot
// be opened is logged at ERROR with the message key and the path. False at the first failure;
// what was created before it stays.
bool create(const std::string& path, const std::vector<std::string>& statements,
            const char* open_failure_key, const std::function<bool(sqlite3*)>& finish = {});

}  // namespace schema_file
