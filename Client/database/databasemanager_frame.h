#pragma once

// The call frame of every query method of the database manager.

#include "core/logger.h"
#include "database/databasemanager.h"
#include "database/db_log.h"
#include "database/sqldb.h"

template <typename Result, typename Work>
Result databasemanager::on_file(std::mutex& mutex, const std::string& path,
                                sqldb::journal batches, Result failure, const char* cch_name,
                                Work&& work) {
    std::lock_guard<std::mutex> lock(mutex);
    sqlite3* db = sqldb::open(path, batches);
    if (!db) {
        if (cch_name)
            dblog::text(std::string("[CCH] Impossible de trouver la base de donnee pour ") +
                            cch_name + ".",
                        loglevel::error);
        return failure;
    }
    struct closer {
        sqlite3* db;
        ~closer() { sqldb::close(db); }
    } close_at_end{db};
    return work(db);
}
