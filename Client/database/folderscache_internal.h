#pragma once

// Shared pieces of the folderscache modules.

#include "database/sqldb.h"

#include <cstdint>
#include <optional>
#include <string>

class BaseFileInfo;

namespace folderscache::detail {

inline const char* folders_table(bool local) { return local ? "LocalFolders" : "RemoteFolders"; }
inline const char* files_table(bool local) { return local ? "LocalFiles" : "RemoteFiles"; }

// The parent written for a node: the parent node's id when it has one, else its parent id.
std::int64_t parent_of(const BaseFileInfo& node);
// For a folder row a missing parent (0) is NULL.
std::optional<std::int64_t> folder_row_parent(const BaseFileInfo& node);

// Prepares (kept by the connection for its next uses) and, when that fails, writes the request-failure record.
bool prepare_logged(sqldb::statement& st, sqlite3* db, const std::string& sql);
// Steps once and finalises; true when the connection then reads "not an error".
bool run_once(sqldb::statement& st, sqlite3* db);
// The statement with its bound values, as the request records show it.
std::string expanded_sql(const sqldb::statement& st);
// Steps a look-up once: true when it gave a row. A look-up that finds nothing is routine and
// writes nothing; one that fails writes the request record with SQLite's message.
bool step_to_row(sqldb::statement& st, sqlite3* db);

// Milliseconds since the epoch, now.
std::int64_t now_ms();

}  // namespace folderscache::detail
