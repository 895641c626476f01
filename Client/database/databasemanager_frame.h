/*
 * Runs one piece of work on a database file under that file's mutex, borrowing the connection from
 * its slot and returning it afterwards.
 */
#pragma once

// The call frame of every query method of the database manager.

#include "core/logger.h"
#include "database/databasemanager.h"
#include "database/db_log.h"
#include "database/sqldb.h"

// The mutex is not recursive: work must not call back into a method that locks the same file, or
// the thread deadlocks.
template <typename Result, typename Work>
Result databasemanager::on_file(std::mutex& mutex, connection_slot& slot, const std::string& path,
                                sqldb::file_kind kind, Result failure, const char* cch_name,
                                Work&& work) {
    std::lock_guard<std::mutex> lock(mutex);
    sqlite3* db = slot.take(path, kind);
    if (!db) {
        if (cch_name)
            dblog::text(std::string("[CCH] Impossible de trouver la base de donnee pour ") +
                            cch_name + ".",
                        loglevel::error);
        return failure;
    }
    // Declared after the lock, so it is destroyed first: the connection goes back while the mutex
    // is still held, even when work throws.
    struct giver {
        connection_slot& slot;
        ~giver() { slot.give_back(); }
    } give_back_at_end{slot};
    return work(db);
}
