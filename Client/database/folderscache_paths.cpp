#include "database/folderscache.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "database/folderscache_internal.h"

namespace folderscache {

using namespace detail;

namespace {

// A recursive walk down the folder table of one task, from the task's top folder (its row
// without parent) along the folders whose built path is a prefix of the target. The top folder
// builds the empty path, each folder below it adds "/" and its name, so the folder at relative
// path p builds "/" + p. Names are compared exactly, whatever characters they hold.
// Each step looks up the child named like the target's next element (by the parent and name
// index); a name holding "/" itself spans several elements and starts with the next one and a
// "/", a range of the same index.
// Parameters: ?1 task id, ?2 target path.
std::string walk_cte(const char* folders) {
    const std::string table = folders;
    const std::string built = "walk.path || '/' || f.name";
    // What follows the walk's path and its "/" in the target (with a "/" after it), and the
    // element that starts it.
    const std::string rest = "substr(?2 || '/', length(walk.path) + 2)";
    const std::string element = "substr(" + rest + ", 1, instr(" + rest + ", '/') - 1)";
    const std::string step = " SELECT f.id, " + built + " FROM walk JOIN " + table +
                             " f ON f.parent_id = walk.id AND f.task_id = ?1 WHERE ";
    return "WITH RECURSIVE walk(id, path) AS ("
           " SELECT id, '' FROM " + table + " WHERE task_id = ?1 AND parent_id IS NULL"
           " UNION ALL" + step + "f.name = " + element + " AND instr(" + rest + ", '/') > 0"
           " UNION ALL" + step + "f.name >= " + element + " || '/' AND f.name < " + element + " || '0'"
           " AND instr(f.name, '/') > 0"
           " AND substr(?2 || '/', 1, length(" + built + " || '/')) = " + built + " || '/') ";
}

// The folder at the path: its row (and, for sync_type, its rights row).
std::string folder_sql(const char* folders) {
    return walk_cte(folders) + "SELECT f.* FROM walk JOIN " + folders +
           " f ON f.id = walk.id AND f.task_id = ?1 WHERE walk.path = ?2 LIMIT 1";
}

// The file at the path: ?2 is the path of its folder, ?3 its name.
std::string file_sql(bool local) {
    return walk_cte(folders_table(local)) + "SELECT f.* FROM walk JOIN " + files_table(local) +
           " f ON f.parent_id = walk.id AND f.task_id = ?1 WHERE walk.path = ?2 AND f.name = ?3"
           " LIMIT 1";
}

// Splits "A/B/f" into the folder's built path "/A/B" and the name "f".
void split_file_path(const std::string& relative_path, std::string& folder_path,
                     std::string& name) {
    const std::size_t slash = relative_path.rfind('/');
    if (slash == std::string::npos) {
        folder_path.clear();
        name = relative_path;
        return;
    }
    folder_path = "/" + relative_path.substr(0, slash);
    name = relative_path.substr(slash + 1);
}

// Prepares the file look-up; false when it cannot be prepared (logged).
bool prepare_file_lookup(sqldb::statement& st, const std::string& relative_path, int task_id,
                         bool local, sqlite3* db) {
    if (!prepare_logged(st, db, file_sql(local)))
        return false;
    std::string folder_path, name;
    split_file_path(relative_path, folder_path, name);
    st.bind(1, std::int64_t{task_id});
    st.bind(2, folder_path);
    st.bind(3, name);
    return true;
}

bool prepare_folder_lookup(sqldb::statement& st, const std::string& relative_path, int task_id,
                           bool local, sqlite3* db) {
    if (!prepare_logged(st, db, folder_sql(folders_table(local))))
        return false;
    st.bind(1, std::int64_t{task_id});
    st.bind(2, "/" + relative_path);
    return true;
}

}  // namespace

bool file_exists_at(const std::string& relative_path, int task_id, bool local, sqlite3* db) {
    sqldb::statement st;
    if (relative_path.empty() || !prepare_file_lookup(st, relative_path, task_id, local, db))
        return false;
    return step_to_row(st, db);
}

std::unique_ptr<FileInfo> file_at(const std::string& relative_path, int task_id, bool local,
                                  sqlite3* db) {
    sqldb::statement st;
    if (relative_path.empty() || !prepare_file_lookup(st, relative_path, task_id, local, db))
        return nullptr;
    if (!step_to_row(st, db))
        return nullptr;
    return read_file_row(st.get());
}

bool folder_exists_at(const std::string& relative_path, int task_id, bool local, sqlite3* db) {
    sqldb::statement st;
    if (relative_path.empty() || !prepare_folder_lookup(st, relative_path, task_id, local, db))
        return false;
    return step_to_row(st, db);
}

std::unique_ptr<FolderInfo> folder_at(const std::string& relative_path, int task_id, bool local,
                                      sqlite3* db) {
    sqldb::statement st;
    if (relative_path.empty() || !prepare_folder_lookup(st, relative_path, task_id, local, db))
        return nullptr;
    if (!step_to_row(st, db))
        return nullptr;
    return read_folder_row(st.get());
}

std::int64_t folder_id_at(int task_id, const std::string& relative_path, sqlite3* db) {
    if (relative_path.empty())
        return 0;
    static const std::string sql = walk_cte("LocalFolders") + "SELECT id FROM walk WHERE path = ?2 LIMIT 1";
    sqldb::statement st;
    if (!prepare_logged(st, db, sql))
        return 0;
    st.bind(1, std::int64_t{task_id});
    st.bind(2, "/" + relative_path);
    if (!step_to_row(st, db))
        return 0;
    return st.int64(0);
}

const std::string& folder_sync_type_at_text() {
    // The task's own rights row is preferred; a row of another task for the same folder id is
    // still taken when the task has none, the oldest row first. The walk leads, so only the
    // rights rows of the folders found are read (by their folder id), not the whole table.
    // Asked for every local event: the text is made once, its kept statement found by it.
    static const std::string sql = walk_cte("LocalFolders") +
                            "SELECT r.sync_type FROM walk CROSS JOIN FolderRights r"
                            " ON r.folder_id = walk.id WHERE walk.path = ?2"
                            " ORDER BY (r.task_id = ?1) DESC, r.rowid LIMIT 1";
    return sql;
}

std::uint8_t folder_sync_type_at(int task_id, const std::string& relative_path, sqlite3* db) {
    sqldb::statement st;
    if (!prepare_logged(st, db, folder_sync_type_at_text()))
        return 0;
    st.bind(1, std::int64_t{task_id});
    // The task's root folder is the walk's empty path: its bits count like any folder's.
    st.bind(2, relative_path.empty() ? std::string() : "/" + relative_path);
    if (!step_to_row(st, db))
        return 0;
    return static_cast<std::uint8_t>(st.int64(0) & 0xFF);
}

}  // namespace folderscache
