/*
 * Runs a list of statements on a newly opened database connection and closes it on success and
 * failure alike.
 */
#include "database/schema_file.h"

#include "core/logger.h"
#include "database/db_log.h"
#include "database/sqldb.h"

namespace schema_file {

bool create(const std::string& path, const std::vector<std::string>& statements,
            const char* open_failure_key, const std::function<bool(sqlite3*)>& finish) {
    sqlite3* db = sqldb::open(path);
    if (!db) {
        dblog::key(open_failure_key, path, loglevel::error);
        return false;
    }
    // `finish` runs only after every statement succeeded, so it can rely on the complete schema.
    const bool created = sqldb::exec_all(statements, db) && (!finish || finish(db));
    sqldb::close(db);
    return created;
}

}  // namespace schema_file
