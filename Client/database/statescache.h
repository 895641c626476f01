#pragma once

// statescache.db: the sync state and lock state of each local path shown in the file manager,
// and the top folders of the sync tasks. Free functions on an open connection; none opens,
// closes or locks anything except create_schema.

#include <sqlite3.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct path_state;

namespace statescache {

// Test knob: lowers the longest statement the bulk writers build (sqldb::max_statement_length),
// so that tests see them split their statements; 0 restores it.
void set_statement_limit(std::size_t limit);

const std::vector<std::string>& schema_statements();
bool create_schema(const std::string& path);

// The key form of a path: the generic form, the first "://" then turned into ":/".
std::string state_key(const std::string& path);

bool add_state(const std::string& path, int state, int lock_state, sqlite3* db);
// Stores the map's keys unchanged.
bool add_states(const std::map<std::string, path_state>& states, sqlite3* db);
bool add_sync_dir(const std::string& path, sqlite3* db);
bool delete_all_states(sqlite3* db);
bool delete_all_sync_dirs(sqlite3* db);
// Drops the paths that are the map's keys (in key form); the values are ignored.
bool delete_states(const std::map<std::string, path_state>& states, sqlite3* db);
bool delete_sync_dir(const std::string& path, sqlite3* db);
std::vector<std::string> paths_with_state(int state, sqlite3* db);

}  // namespace statescache
