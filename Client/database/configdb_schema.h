#pragma once

// The format of config.db (schema version 2.1.11): its creation statements and the creation of
// a new file.

#include <string>
#include <vector>

namespace configdb {

// The eight creation statements, in the order they run on a new file.
const std::vector<std::string>& schema_statements();

// Creates the tables of a new file and its version row 2.1.11; false at the first failure.
bool create_schema(const std::string& path);

}  // namespace configdb
