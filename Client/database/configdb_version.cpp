/*
 * Reads the schema version as three texts that must each parse as a 32-bit integer, and replaces
 * it by a delete and an insert inside one transaction.
 */
#include "database/configdb_version.h"

#include "database/read_rules.h"
#include "database/sqldb.h"

#include <string>

namespace configdb {

bool read_version(sqlite3* db, int& major, int& minor, int& debug) {
    sqldb::statement st;
    if (!st.prepare(db, "SELECT * FROM version LIMIT 1;"))
        return false;
    if (st.step() != SQLITE_ROW || st.column_count() != 3)
        return false;
    // The numbers are collected here and copied out only after every check has passed, so on false
    // the caller's three values are untouched. A row such as 4, 2, x is refused as a whole.
    int values[3] = {0, 0, 0};
    for (int column = 0; column < 3; ++column) {
        if (!read_rules::parse_int32(st.text(column), values[column]))
            return false;
    }
    st.finalize();
    if (!sqldb::last_ok(db))
        return false;
    major = values[0];
    minor = values[1];
    debug = values[2];
    return true;
}

bool write_version(sqlite3* db, int major, int minor, int debug) {
    sqldb::begin_batch(db);
    sqlite3_exec(db, "DELETE FROM version", nullptr, nullptr, nullptr);
    sqldb::statement st;
    if (!st.prepare(db, "INSERT INTO version VALUES(?, ?, ?);")) {
        sqldb::rollback(db);
        return false;
    }
    // Bound as decimal text, the form read_version parses back.
    if (!st.bind(1, std::to_string(major)) || !st.bind(2, std::to_string(minor)) ||
        !st.bind(3, std::to_string(debug))) {
        st.finalize();
        sqldb::rollback(db);
        return false;
    }
    return sqldb::run_and_end_batch(st, db);
}

}  // namespace configdb
