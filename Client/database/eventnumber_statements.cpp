/*
 * Removes a task's event rows with a statement that waits out a locked database; a failure is
 * logged here, so callers need only the result.
 */
#include "database/eventnumber_statements.h"

#include "core/logger.h"
#include "database/db_log.h"
#include "database/sqldb.h"

#include <string>

namespace eventnumbers {

bool delete_of_task(sqlite3* db, std::int32_t task_id) {
    if (!sqldb::exec_waiting("DELETE FROM eventnumber WHERE taskid=" + std::to_string(task_id),
                             db)) {
        dblog::key("TL2_DELETE_EVENTNUMBERS_FROM_CACHE_ERROR", loglevel::error);
        return false;
    }
    return true;
}

}  // namespace eventnumbers
