#pragma once

// The format of config.db (schema version 2.1.11): its creation statements and the creation of
// a new file.

#include <sqlite3.h>

#include <string>
#include <vector>

namespace configdb {

// The eight creation statements, in the order they run on a new file.
const std::vector<std::string>& schema_statements();

// Creates the tables of a new file and its version row 2.1.11; false at the first failure.
bool create_schema(const std::string& path);

// The index of event rows by event and task, added to the file when the program opens it (new
// or made before): rows are read and written by event and task, and without it each of them
// scans the task's rows. The creation texts and the version row stay as they are.
bool add_event_lookup_index(sqlite3* db);

}  // namespace configdb
