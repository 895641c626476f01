/*
 * Keeps two tables of a cache database: a state and lock state for each path, and a plain list of
 * folders. Paths are brought to one spelling before they become keys, so that later writes and
 * deletes meet the same row; add_states takes its map keys as they are, so they must already have
 * the form state_key gives. Each function works on the connection its caller passes in, whose file
 * must already hold the schema, and the writers report failure as false after a log record. The
 * only state shared between calls is the limit on statement length.
 */
#include "database/statescache.h"

#include "core/logger.h"
#include "database/databasemanager.h"
#include "database/db_log.h"
#include "database/schema_file.h"
#include "database/sql_literal.h"
#include "database/sqldb.h"
#include "filesystem/genericfilesystem.h"

#include <atomic>

namespace statescache {

namespace {

std::atomic<std::size_t> statement_limit{sqldb::max_statement_length};

std::string generic_form(const std::string& path) {
    return genericfilesystem::generic_path_utf8(path);
}

// Returns false in every case, so that a failing writer can roll back, log and return in one
// statement. A null path logs the key alone, for a batch with no single path to name.
bool rollback_with(const char* key, const std::string* path, sqlite3* db) {
    sqldb::rollback(db);
    if (path)
        dblog::key(key, *path, loglevel::debug);
    else
        dblog::key(key, loglevel::debug);
    return false;
}

}  // namespace

// Zero restores the default. The batch functions read the limit once at their start, so a change
// reaches later calls only.
void set_statement_limit(std::size_t limit) {
    statement_limit = limit == 0 ? sqldb::max_statement_length : limit;
}

const std::vector<std::string>& schema_statements() {
    // UNIQUE on state.name is what makes INSERT OR REPLACE overwrite a path's row instead of
    // adding a second one.
    static const std::vector<std::string> statements = {
        "CREATE TABLE state (name TEXT UNIQUE, state TEXT, lockstate TEXT)",
        "CREATE TABLE syncdir (name TEXT)",
        "CREATE INDEX state_name_idx ON state (name)",
        "CREATE INDEX syncdir_name_idx ON syncdir (name)",
    };
    return statements;
}

bool create_schema(const std::string& path) {
    return schema_file::create(path, schema_statements(), "TL2_OPEN_CACHE_ERROR");
}

std::string state_key(const std::string& path) {
    std::string key = generic_form(path);
    const std::size_t at = key.find("://");
    if (at != std::string::npos)
        key.replace(at, 3, ":/");
    return key;
}

bool add_state(const std::string& path, int state, int lock_state, sqlite3* db) {
    const std::string key = state_key(path);
    sqldb::begin_batch(db);
    {
        // The inner scope finalises the statement before the commit below.
        sqldb::statement st;
        if (!st.prepare(db, "INSERT OR REPLACE INTO state VALUES(?, ?, ?)")) {
            sqldb::log_request_failure(st.sql(), db);
            return rollback_with("TL2_ADD_STATE_TO_CACHE_ERROR", &path, db);
        }
        st.bind(1, key);
        st.bind(2, std::to_string(state));
        st.bind(3, std::to_string(lock_state));
        if (!sqldb::step_waiting(st))
            return rollback_with("TL2_ADD_STATE_TO_CACHE_ERROR", &path, db);
    }
    // The state manager's writes must land: wait for readers to let go, however long.
    if (sqldb::commit_waiting(db))
        return true;
    return rollback_with("TL2_ADD_STATE_TO_CACHE_ERROR", &path, db);
}

bool add_states(const std::map<std::string, path_state>& states, sqlite3* db) {
    sqldb::begin_batch(db);
    const std::string head = "INSERT OR REPLACE INTO state (name, state, lockstate) VALUES ";
    const std::size_t limit = statement_limit;
    std::vector<std::string> statements;
    std::string current;
    std::size_t count = 0;
    for (const auto& entry : states) {
        // The numbers are written bare, but the TEXT columns convert them, so 5 is stored as '5',
        // just as add_state binds it.
        const std::string row = "(" + sql_literal(entry.first) + ", " +
                                std::to_string(entry.second.state) + ", " +
                                std::to_string(entry.second.lock_state) + ")";
        if (!current.empty() && count + row.size() >= limit) {
            statements.push_back(std::move(current));
            // A moved-from string has unspecified contents; clearing it makes the empty test below
            // reliable.
            current.clear();
        }
        if (current.empty()) {
            current = head;
            count = head.size();
        } else {
            current += ",";
        }
        current += row;
        count += row.size();
    }
    if (!current.empty())
        statements.push_back(std::move(current));

    for (const std::string& statement : statements) {
        if (!sqldb::exec(statement, db))
            return rollback_with("TL2_ADD_STATES_TO_CACHE_ERROR", nullptr, db);
    }
    const int rc = sqldb::commit(db);
    if (rc == SQLITE_OK)
        return true;
    // Unlike in add_state, a busy commit is not repeated: after one 50 ms wait the whole batch is
    // rolled back and none of its states is stored.
    if (rc == SQLITE_BUSY)
        sqldb::wait_busy();
    return rollback_with("TL2_ADD_STATES_TO_CACHE_ERROR", nullptr, db);
}

bool add_sync_dir(const std::string& path, sqlite3* db) {
    const std::string form = generic_form(path);
    // The table accepts duplicates, so an earlier row is removed first to keep the folder listed
    // once.
    delete_sync_dir(form, db);
    sqldb::statement st;
    if (!st.prepare(db, "INSERT INTO syncdir VALUES(?)")) {
        sqldb::log_request_failure(st.sql(), db);
        dblog::key("TL2_ADD_TASKDIR_TO_CACHE_ERROR", path, loglevel::debug);
        return false;
    }
    st.bind(1, form);
    if (!sqldb::step_waiting(st)) {
        dblog::key("TL2_ADD_TASKDIR_TO_CACHE_ERROR", path, loglevel::debug);
        return false;
    }
    return true;
}

bool delete_all_states(sqlite3* db) {
    if (!sqldb::exec_waiting("DELETE FROM state", db)) {
        dblog::key("TL2_DELETE_STATES_FROM_CACHE_ERROR", loglevel::error);
        return false;
    }
    return true;
}

bool delete_all_sync_dirs(sqlite3* db) {
    if (!sqldb::exec_waiting("DELETE FROM syncdir", db)) {
        dblog::key("TL2_DELETE_TASKDIRS_FROM_CACHE_ERROR", loglevel::error);
        return false;
    }
    return true;
}

// No transaction is opened here: when a later statement fails, the rows removed by earlier ones
// may stay removed.
bool delete_states(const std::map<std::string, path_state>& states, sqlite3* db) {
    if (states.empty())
        return true;
    const std::string head = "DELETE FROM state WHERE name IN (";
    const std::size_t limit = statement_limit;
    std::string current;
    auto run = [&]() {
        current += ")";
        const bool ok = sqldb::exec_waiting(current, db);
        current.clear();
        if (!ok)
            dblog::key("TL2_DELETE_STATES_FROM_CACHE_ERROR", loglevel::debug);
        return ok;
    };
    for (const auto& entry : states) {
        const std::string item = sql_literal(state_key(entry.first));
        // Counts the separator (2) and the closing bracket (1). With a limit of 50, the head of 33
        // and a 6-character literal make 39; a second gives 39 + 2 + 6 + 1 = 48 and fits, a third
        // would give 56 and starts a new statement.
        if (!current.empty() && current.size() + 2 + item.size() + 1 > limit) {
            if (!run())
                return false;
        }
        if (current.empty())
            current = head;
        else
            current += ", ";
        current += item;
    }
    return run();
}

// A name that is not listed still runs to completion and returns true.
bool delete_sync_dir(const std::string& path, sqlite3* db) {
    sqldb::statement st;
    if (!st.prepare(db, "DELETE FROM syncdir WHERE name=?")) {
        sqldb::log_request_failure(st.sql(), db);
        dblog::key("TL2_DELETE_TASKDIR_FROM_CACHE_ERROR", path, loglevel::debug);
        return false;
    }
    st.bind(1, generic_form(path));
    if (!sqldb::step_waiting(st)) {
        dblog::key("TL2_DELETE_TASKDIR_FROM_CACHE_ERROR", path, loglevel::debug);
        return false;
    }
    return true;
}

std::vector<std::string> paths_with_state(int state, sqlite3* db) {
    std::vector<std::string> paths;
    // Asked each time the queues run dry: one statement kept, the code bound as the text the
    // column holds.
    sqldb::statement st;
    if (!st.prepare_kept(db, "SELECT * FROM state WHERE state=?1"))
        return paths;
    st.bind(1, std::to_string(state));
    // Column 0 is the name, by the column order of the schema. Any code other than a row ends the
    // loop, so an error yields the paths read so far.
    while (st.step() == SQLITE_ROW)
        paths.push_back(st.text(0));
    return paths;
}

}  // namespace statescache
