/*
 * Removes rows from the cached local and remote trees, from a single file up to every task. Ids go
 * into the SQL as decimal text, either one by one or as a list built by id_list. Deleting a folder
 * first collects the ids of its whole subtree with read queries, then removes files and folders by
 * those ids in one batch. The deletions for a whole task or the whole cache run through
 * delete_in_steps, which waits on a locked database, and log a keyed error when they fail.
 */
#include "database/folderscache.h"

#include "core/logger.h"
#include "database/db_log.h"
#include "database/folderscache_internal.h"

#include <set>

namespace folderscache {

using namespace detail;

namespace {

// Ids are numbers made by the program: written as decimal text.
template <typename Ids>
std::string id_list(const Ids& ids) {
    // Ids 5, 7 and 9 give "5, 7, 9", ready to stand inside IN (...).
    std::string list;
    for (const auto id : ids) {
        if (!list.empty())
            list += ", ";
        list += std::to_string(static_cast<std::int64_t>(id));
    }
    return list;
}

// Runs the statements strictly in order and stops at the first failure, so nothing of the second
// step runs unless the whole first step succeeded.
bool delete_in_steps(const std::vector<std::string>& first_step,
                     const std::vector<std::string>& second_step, sqlite3* db) {
    for (const auto* step : {&first_step, &second_step}) {
        for (const std::string& statement : *step) {
            if (!sqldb::exec_waiting(statement, db))
                return false;
        }
    }
    return true;
}

}  // namespace

bool delete_file(std::int64_t file_id, int task_id, bool local, sqlite3* db) {
    if (file_id == 0)
        return false;
    return sqldb::exec(std::string("DELETE FROM ") + files_table(local) +
                           " WHERE id = " + std::to_string(file_id) +
                           " AND task_id = " + std::to_string(task_id),
                       db);
}

bool delete_files(const QList<qint64>& file_ids, bool local, unsigned* count, sqlite3* db) {
    // Zeroed before anything can fail, so the caller reads 0 after an early return as well.
    if (count)
        *count = 0;
    if (file_ids.isEmpty())
        return true;
    sqldb::statement st;
    if (!prepare_logged(st, db,
                        std::string("DELETE FROM ") + files_table(local) + " WHERE id IN (" +
                            id_list(file_ids) + ")"))
        return false;
    if (st.step() != SQLITE_DONE)
        return false;
    // sqlite3_changes reports the latest completed write on the connection, so it must be read
    // before another statement writes.
    if (count)
        *count = static_cast<unsigned>(sqlite3_changes(db));
    return true;
}

// Walks the tree breadth first, one query per level. With 7 and 8 under 5, and 9 under 7, the
// levels are {5}, {7, 8}, {9}, and doomed ends as 5, 7, 8, 9. A zero task or folder id is refused.
bool delete_folder_tree(std::int64_t folder_id, int task_id, bool local, sqlite3* db) {
    if (task_id == 0 || folder_id == 0)
        return false;
    const std::string task = std::to_string(task_id);
    const std::string folders = folders_table(local);

    std::set<std::int64_t> doomed;
    std::set<std::int64_t> level = {folder_id};
    while (!level.empty()) {
        doomed.insert(level.begin(), level.end());
        sqldb::statement st;
        if (!st.prepare(db, "SELECT id FROM " + folders + " WHERE task_id = " + task +
                                " AND parent_id IN (" + id_list(level) + ")") ||
            st.column_count() != 1)
            return false;
        std::set<std::int64_t> next;
        while (st.step() == SQLITE_ROW) {
            const std::int64_t id = st.int64(0);
            // A cycle of parent ids must not keep the walk going.
            if (doomed.count(id) == 0)
                next.insert(id);
        }
        level = std::move(next);
    }

    // The starting folder is in the list too, so its own row and direct files go even when it has
    // no sub-folders.
    const std::string ids = id_list(doomed);
    sqldb::begin_batch(db);
    // The && skips the folder deletion when the file deletion fails; end_batch receives the
    // combined result.
    return sqldb::end_batch(
        sqldb::exec(std::string("DELETE FROM ") + files_table(local) + " WHERE task_id = " + task +
                        " AND parent_id IN (" + ids + ")",
                    db) &&
            sqldb::exec("DELETE FROM " + folders + " WHERE task_id = " + task + " AND id IN (" +
                            ids + ")",
                        db),
        db);
}

bool delete_task_rows(int task_id, sqlite3* db) {
    const std::string where = " WHERE task_id = " + std::to_string(task_id);
    if (!delete_in_steps({"DELETE FROM LocalFolders" + where, "DELETE FROM RemoteFolders" + where},
                         {"DELETE FROM LocalFiles" + where, "DELETE FROM RemoteFiles" + where},
                         db)) {
        dblog::key("TL2_DELETE_CACHES_OF_TASK_ERROR", std::to_string(task_id), loglevel::error);
        return false;
    }
    return true;
}

bool delete_all_rows(sqlite3* db) {
    if (!delete_in_steps({"DELETE FROM LocalFolders", "DELETE FROM RemoteFolders"},
                         {"DELETE FROM LocalFiles", "DELETE FROM RemoteFiles"}, db)) {
        dblog::key("TL2_DELETE_ALL_FILES_AND_FOLDERS_FROM_CACHE_ERROR", loglevel::error);
        return false;
    }
    return true;
}

}  // namespace folderscache
