/*
 * Small helpers shared by the folderscache code: they choose the parent id to store for a node,
 * and prepare, step and log statements.
 */
#include "database/folderscache_internal.h"

#include "api/model/folderinfo.h"

#include <QDateTime>

namespace folderscache::detail {

// The linked parent node wins: with parent->id 12 and parent_id 7 the result is 12.
std::int64_t parent_of(const BaseFileInfo& node) {
    return node.parent ? node.parent->id : node.parent_id;
}

std::optional<std::int64_t> folder_row_parent(const BaseFileInfo& node) {
    const std::int64_t parent = parent_of(node);
    if (parent == 0)
        return std::nullopt;
    return parent;
}

bool prepare_logged(sqldb::statement& st, sqlite3* db, const std::string& sql) {
    if (st.prepare_kept(db, sql))
        return true;
    sqldb::log_request_failure(sql, db);
    return false;
}

// Success is judged from the connection after finalising, not from the step's return code.
bool run_once(sqldb::statement& st, sqlite3* db) {
    st.step();
    st.finalize();
    return sqldb::last_ok(db);
}

// False means either no row or a failure; only the failure is logged.
bool step_to_row(sqldb::statement& st, sqlite3* db) {
    const int rc = st.step();
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        sqldb::log_request_failure(expanded_sql(st), db);
    return false;
}

std::string expanded_sql(const sqldb::statement& st) {
    // SQLite allocates this text, so it is copied and then released with sqlite3_free. Null, as
    // when memory runs out, falls back to the unexpanded SQL.
    char* text = sqlite3_expanded_sql(st.get());
    if (!text)
        return st.sql();
    std::string result(text);
    sqlite3_free(text);
    return result;
}

std::int64_t now_ms() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace folderscache::detail
