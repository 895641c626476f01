#include "database/folderscache.h"

#include "core/logger.h"
#include "database/db_log.h"
#include "database/folderscache_internal.h"

namespace folderscache {

using namespace detail;

namespace {

// Asked for every remote event and every file handled: the lookups by id keep their statements
// and bind the ids, instead of parsing a text with the ids in it each time.
bool prepare_row_lookup(sqldb::statement& st, sqlite3* db, const std::string& sql, std::int64_t id,
                        int task_id) {
    if (!st.prepare_kept(db, sql))
        return false;
    st.bind(1, id);
    st.bind(2, std::int64_t{task_id});
    return true;
}

std::string by_id_and_task(const std::string& columns, const std::string& table) {
    return "SELECT " + columns + " FROM " + table + " WHERE id = ?1 AND task_id = ?2";
}

// The task of the first row with that id in the table; 0 when none.
int first_task_with_id(const char* table, std::int64_t id, sqlite3* db) {
    sqldb::statement st;
    if (!st.prepare_kept(db, std::string("SELECT task_id FROM ") + table + " WHERE id = ?1 LIMIT 1"))
        return 0;
    st.bind(1, id);
    if (st.step() != SQLITE_ROW)
        return 0;
    return static_cast<int>(static_cast<std::uint32_t>(st.int64(0)));
}

}  // namespace

bool subfolder_ids(int task_id, std::int64_t parent_id, QSet<qint64>& ids, sqlite3* db,
                   bool recursive, bool local) {
    const std::string table = folders_table(local);
    // Kept statements with the ids bound: a text per folder would fill the connection's kept
    // statements and push out the look-ups made for every file.
    const std::string sql =
        recursive ? "WITH RECURSIVE below(id) AS (SELECT id FROM " + table +
                        " WHERE parent_id = ?1 UNION SELECT f.id FROM " + table +
                        " f JOIN below ON f.parent_id = below.id) SELECT id FROM below"
                  : "SELECT id FROM " + table + " WHERE parent_id = ?1 AND task_id = ?2";
    sqldb::statement st;
    if (!prepare_logged(st, db, sql))
        return false;
    st.bind(1, parent_id);
    if (!recursive)
        st.bind(2, std::int64_t{task_id});
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        ids.insert(st.int64(0));
    return rc == SQLITE_DONE;
}

std::string file_reference(std::int64_t file_id, int task_id, sqlite3* db) {
    // Both rows in one statement: read twice for each platform creation, and each statement on
    // its own took and dropped the file's lock.
    sqldb::statement st;
    if (!prepare_row_lookup(st, db,
                            "SELECT (" + by_id_and_task("guid", "RemoteFiles") + "), (" +
                                by_id_and_task("guid", "LocalFiles") + ")",
                            file_id, task_id))
        return std::string();
    if (st.step() != SQLITE_ROW)
        return std::string();
    const std::string remote = st.text(0);
    return remote.empty() ? st.text(1) : remote;
}

bool file_ids_of_folder(int task_id, std::int64_t parent_id, QList<qint64>& ids, sqlite3* db,
                        bool local) {
    sqldb::statement st;
    if (!prepare_logged(st, db,
                        std::string("SELECT id FROM ") + files_table(local) +
                            " WHERE parent_id = ?1 AND task_id = ?2"))
        return false;
    st.bind(1, parent_id);
    st.bind(2, std::int64_t{task_id});
    while (st.step() == SQLITE_ROW)
        ids.append(st.int64(0));
    return true;
}

std::int64_t file_parent_id(std::int64_t file_id, int task_id, bool local, sqlite3* db) {
    sqldb::statement st;
    if (!prepare_row_lookup(st, db, by_id_and_task("parent_id", files_table(local)), file_id, task_id)) {
        dblog::text("Impossible de generer la requete pour recuperer le parent d'un fichier "
                    "depuis le cache. fid=" + std::to_string(file_id),
                    loglevel::debug);
        return 0;
    }
    if (st.step() != SQLITE_ROW)
        return 0;
    return st.int64(0);
}

std::int64_t folder_parent_id(std::int64_t folder_id, int task_id, bool local, sqlite3* db) {
    sqldb::statement st;
    if (!prepare_row_lookup(st, db, by_id_and_task("parent_id", folders_table(local)), folder_id,
                            task_id)) {
        dblog::text("Impossible de generer la requete pour recuperer le parent d'un dossier "
                    "depuis le cache. foid=" + std::to_string(folder_id),
                    loglevel::debug);
        return 0;
    }
    if (st.step() != SQLITE_ROW)
        return 0;
    return st.int64(0);  // NULL reads as 0
}

int task_of_file(std::int64_t file_id, sqlite3* db) {
    if (file_id == 0)
        return 0;
    return first_task_with_id("LocalFiles", file_id, db);
}

int task_of_folder(std::int64_t folder_id, sqlite3* db, bool local) {
    if (!local)
        return first_task_with_id("RemoteFolders", folder_id, db);
    // Both sides in one statement: asked for most platform events, and each statement on its own
    // took and dropped the file's lock.
    sqldb::statement st;
    if (!st.prepare_kept(db, "SELECT (SELECT task_id FROM LocalFolders WHERE id = ?1 LIMIT 1), "
                             "(SELECT task_id FROM RemoteFolders WHERE id = ?1 LIMIT 1)"))
        return 0;
    st.bind(1, folder_id);
    if (st.step() != SQLITE_ROW)
        return 0;
    const int task = static_cast<int>(static_cast<std::uint32_t>(st.int64(0)));
    return task != 0 ? task : static_cast<int>(static_cast<std::uint32_t>(st.int64(1)));
}

bool local_folder_exists(std::int64_t folder_id, sqlite3* db) {
    sqldb::statement st;
    if (!st.prepare(db, "SELECT 1 FROM LocalFolders WHERE id = " + std::to_string(folder_id) +
                            " LIMIT 1"))
        return false;
    const bool found = st.step() == SQLITE_ROW;
    st.finalize();
    return found && sqldb::last_ok(db);
}

bool file_without_guid_from(sqlite3* db, int task_id, std::int64_t from_row, std::int64_t& file_id,
                            std::int64_t& row) {
    // The rowid bound lets SQLite start there instead of reading every row before it.
    const std::string sql = "SELECT rowid, id FROM RemoteFiles WHERE task_id = " + std::to_string(task_id) +
                            " AND guid = '' AND rowid >= " + std::to_string(from_row) + " ORDER BY rowid LIMIT 1";
    sqldb::statement st;
    if (!prepare_logged(st, db, sql))
        return false;
    if (st.step() != SQLITE_ROW)
        return false;
    row = st.int64(0);
    file_id = st.int64(1);
    return true;
}

}  // namespace folderscache
