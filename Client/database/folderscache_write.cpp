#include "database/folderscache.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "database/db_log.h"
#include "database/folderscache_internal.h"

namespace folderscache {

using namespace detail;

namespace {

std::string insert_sql(const char* table, int values) {
    std::string sql = "INSERT INTO ";
    sql += table;
    sql += " VALUES(?";
    for (int i = 1; i < values; ++i)
        sql += ", ?";
    sql += ")";
    return sql;
}

// A file row already there is rewritten in place: "OR REPLACE" would delete it and insert it
// again, writing each of the table's indexes twice; the upsert writes the row and its folder's
// index only. No row refers to a file row, so the row left is the same; it keeps its rowid.
std::string file_upsert_sql(const char* table) {
    return std::string("INSERT INTO ") + table +
           " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id, task_id) DO UPDATE SET guid = excluded.guid, "
           "name = excluded.name, parent_id = excluded.parent_id, size = excluded.size, "
           "hash = excluded.hash, creation = excluded.creation, modification = excluded.modification";
}

// A folder row is rewritten in place: "OR REPLACE" would delete the old row first, and the
// foreign keys' cascade would take every sub-folder, file and rights row below it along.
std::string folder_upsert_sql(const std::string& table) {
    return "INSERT INTO " + table +
           " VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(id, task_id) DO UPDATE SET name = excluded.name, "
           "parent_id = excluded.parent_id, creation = excluded.creation, "
           "modification = excluded.modification";
}

// Writes file rows of one side with one prepared statement, reused row after row.
class file_row_writer {
public:
    file_row_writer(sqlite3* db, int task_id, bool local, bool replace)
        : db_(db), task_id_(task_id), local_(local), replace_(replace) {}

    bool write(FileInfo& file) {
        if (!st_.ok() &&
            !prepare_logged(st_, db_,
                            replace_ ? file_upsert_sql(files_table(local_))
                                     : insert_sql(files_table(local_), 9)))
            return false;
        st_.reset();
        const bool bound = st_.bind(1, std::int64_t{task_id_}) && st_.bind(2, file.id) &&
                           st_.bind(3, file.guid.toStdString()) && st_.bind(4, file.name) &&
                           st_.bind(5, parent_of(file)) &&
                           st_.bind(6, static_cast<std::int64_t>(file.size)) &&
                           st_.bind(7, file.hash) && st_.bind(8, now_ms()) &&
                           st_.bind(9, file.modification.to_string());
        return bound && st_.step() == SQLITE_DONE;
    }

private:
    sqlite3* db_;
    int task_id_;
    bool local_;
    bool replace_;
    sqldb::statement st_;
};

// Writes a folder tree depth first: a folder's row and rights row, its sub-folder trees, then
// its files. The statements are prepared once for the whole tree.
class tree_writer {
public:
    tree_writer(sqlite3* db, int task_id, bool local, int options)
        : db_(db),
          task_id_(task_id),
          local_(local),
          options_(options),
          files_(db, task_id, local, (options & FolderInsertOptions::replace) != 0) {}

    bool write(FolderInfo& folder) {
        bool write_row = true, descend = true, write_files = true;
        if (options_ & FolderInsertOptions::use_own_bits) {
            const auto bits = static_cast<std::uint32_t>(folder.sync_type);
            write_row = has_all_bits(bits, 1);
            descend = has_all_bits(bits, 2);
            write_files = has_all_bits(bits, 4);
        }
        if (write_row && folder.id != 0 && !write_folder_row(folder))
            return false;
        if (descend) {
            for (FolderInfo* sub : folder.folders) {
                if (sub && !write(*sub))
                    return false;
            }
        }
        if (write_files) {
            for (FileInfo* file : folder.files) {
                if (file && file->id != 0 && !files_.write(*file))
                    return false;
            }
        }
        return true;
    }

private:
    static int rights_bits(const FolderInfo& folder) {
        if (folder.sync_type != 0 || !folder.parent)
            return folder.sync_type;
        const auto parent_bits = static_cast<std::uint32_t>(folder.parent->sync_type);
        if (has_all_bits(parent_bits, 7))
            return 7;
        if (has_all_bits(parent_bits, 3))
            return 1;
        return 0;
    }

    bool write_folder_row(FolderInfo& folder) {
        const bool replace = (options_ & FolderInsertOptions::replace) != 0;
        if (!folder_st_.ok() &&
            !prepare_logged(folder_st_, db_,
                            replace ? folder_upsert_sql(folders_table(local_))
                                    : insert_sql(folders_table(local_), 6)))
            return false;
        folder_st_.reset();
        const std::optional<std::int64_t> parent = folder_row_parent(folder);
        const bool bound = folder_st_.bind(1, std::int64_t{task_id_}) &&
                           folder_st_.bind(2, folder.id) && folder_st_.bind(3, folder.name) &&
                           (parent ? folder_st_.bind(4, *parent) : folder_st_.bind_null(4)) &&
                           folder_st_.bind(5, now_ms()) &&
                           folder_st_.bind(6, folder.modification.to_string());
        if (!bound || folder_st_.step() != SQLITE_DONE)
            return false;
        const int bits = rights_bits(folder);
        if (bits != 0)
            write_rights(folder.id, bits);
        else if (replace && !local_)
            forget_rights(folder.id);  // as a replaced row had lost its own rights row
        return true;
    }

    void write_rights(std::int64_t folder_id, int bits) {
        if (!rights_st_.ok() &&
            !prepare_logged(rights_st_, db_, "INSERT OR REPLACE INTO FolderRights VALUES(?, ?, ?)"))
            return;
        rights_st_.reset();
        rights_st_.bind(1, std::int64_t{task_id_});
        rights_st_.bind(2, folder_id);
        rights_st_.bind(3, std::int64_t{bits});
        // A folder of the local tree has no RemoteFolders row to refer to: the foreign key
        // refuses the row, and that is not a failure of the tree.
        rights_st_.step();
    }

    void forget_rights(std::int64_t folder_id) {
        if (!forget_st_.ok() &&
            !prepare_logged(forget_st_, db_,
                            "DELETE FROM FolderRights WHERE task_id = ? AND folder_id = ?"))
            return;
        forget_st_.reset();
        forget_st_.bind(1, std::int64_t{task_id_});
        forget_st_.bind(2, folder_id);
        forget_st_.step();
    }

    sqlite3* db_;
    int task_id_;
    bool local_;
    int options_;
    file_row_writer files_;
    sqldb::statement folder_st_;
    sqldb::statement rights_st_;
    sqldb::statement forget_st_;
};

}  // namespace

bool insert_file(FileInfo* file, int task_id, bool local, sqlite3* db, bool replace) {
    if (!file)
        return false;
    file_row_writer writer(db, task_id, local, replace);
    return writer.write(*file);
}

bool insert_folder_tree(FolderInfo* folder, int task_id, bool local, sqlite3* db, int options) {
    if (!folder)
        return false;
    if (options & FolderInsertOptions::one_transaction) {
        sqldb::begin_batch(db);
        return sqldb::end_batch(
            insert_folder_tree(folder, task_id, local, db,
                               options & ~FolderInsertOptions::one_transaction),
            db);
    }
    tree_writer writer(db, task_id, local, options);
    return writer.write(*folder);
}

namespace {

// The file's row stays under its id in its folder (a transfer of a file the trees know): the
// update leaves its id and folder out, and SQLite then rewrites the row alone, not the three
// indexes on them. It is the full update's outcome: no other row of the folder bears the name
// (the full update would meet it) and the folder's row is there (the full update's foreign key
// asks for it). Anything else is left to the full update.
bool rewrite_in_place(FileInfo& file, std::int64_t parent, int task_id, bool local, sqlite3* db) {
    const std::string table = files_table(local);
    const bool with_guid = !file.guid.isEmpty();
    std::string sql = "UPDATE " + table + " SET ";
    if (with_guid)
        sql += "guid = ?, ";
    sql += "name = ?, size = ?, hash = ?, creation = ?, modification = ? WHERE task_id = ? AND id = ? AND "
           "parent_id = ? AND NOT EXISTS (SELECT 1 FROM " + table +
           " WHERE task_id = ? AND name = ? AND parent_id = ? AND id <> ?) AND EXISTS (SELECT 1 FROM " +
           folders_table(local) + " WHERE id = ? AND task_id = ?)";
    sqldb::statement st;
    if (!prepare_logged(st, db, sql))
        return false;
    int index = 1;
    if (with_guid)
        st.bind(index++, file.guid.toStdString());
    st.bind(index++, file.name);
    st.bind(index++, static_cast<std::int64_t>(file.size));
    st.bind(index++, file.hash);
    st.bind(index++, now_ms());
    st.bind(index++, file.modification.to_string());
    st.bind(index++, std::int64_t{task_id});
    st.bind(index++, file.id);
    st.bind(index++, parent);
    st.bind(index++, std::int64_t{task_id});
    st.bind(index++, file.name);
    st.bind(index++, parent);
    st.bind(index++, file.id);
    st.bind(index++, parent);
    st.bind(index, std::int64_t{task_id});
    return run_once(st, db) && sqlite3_changes(db) == 1;
}

}  // namespace

bool update_file(FileInfo* file, int task_id, bool local, sqlite3* db) {
    if (!file || file->id == 0 || task_id == 0)
        return false;
    const std::string table = files_table(local);
    const std::string where = " WHERE task_id = ? AND (id = ? OR (name = ? AND parent_id = ?))";
    const bool with_guid = !file->guid.isEmpty();
    std::string sql = "UPDATE " + table + " SET id = ?, ";
    if (with_guid)
        sql += "guid = ?, ";
    sql += "name = ?, parent_id = ?, size = ?, hash = ?, creation = ?, modification = ?" + where;

    const std::int64_t parent = parent_of(*file);
    if (rewrite_in_place(*file, parent, task_id, local, db))
        return true;
    sqldb::statement st;
    if (!prepare_logged(st, db, sql))
        return false;
    int index = 1;
    st.bind(index++, file->id);
    if (with_guid)
        st.bind(index++, file->guid.toStdString());
    st.bind(index++, file->name);
    st.bind(index++, parent);
    st.bind(index++, static_cast<std::int64_t>(file->size));
    st.bind(index++, file->hash);
    st.bind(index++, now_ms());
    st.bind(index++, file->modification.to_string());
    st.bind(index++, std::int64_t{task_id});
    st.bind(index++, file->id);
    st.bind(index++, file->name);
    st.bind(index, parent);
    if (run_once(st, db))
        return true;

    // The new id is taken by another row of the task: rewrite the file's row from scratch. The
    // deletion and the new row stand or fall together, so a row that cannot be written again
    // (a parent missing from the cache, say) is not lost.
    sqldb::statement remove;
    if (!prepare_logged(remove, db, "DELETE FROM " + table + where))
        return false;
    remove.bind(1, std::int64_t{task_id});
    remove.bind(2, file->id);
    remove.bind(3, file->name);
    remove.bind(4, parent);
    sqldb::run_kept(db, "SAVEPOINT update_file");
    const bool rewritten = run_once(remove, db) && insert_file(file, task_id, local, db, true);
    if (!rewritten)
        sqldb::run_kept(db, "ROLLBACK TO update_file");
    sqldb::run_kept(db, "RELEASE update_file");
    return rewritten;
}

bool update_folder(FolderInfo* folder, int task_id, bool local, sqlite3* db) {
    if (task_id == 0 || !folder)
        return false;
    if (folder->id == 0)
        return true;
    sqldb::begin_batch(db);
    sqldb::statement st;
    bool updated = prepare_logged(st, db,
                                  std::string("UPDATE ") + folders_table(local) +
                                      " SET name = ?, parent_id = ? WHERE id = ? AND task_id = ?");
    if (updated) {
        const std::optional<std::int64_t> parent = folder_row_parent(*folder);
        st.bind(1, folder->name);
        if (parent)
            st.bind(2, *parent);
        else
            st.bind_null(2);
        st.bind(3, folder->id);
        st.bind(4, std::int64_t{task_id});
        updated = run_once(st, db);
    }
    if (!updated) {
        dblog::text("[DB] Impossible de mettre a jour un dossier dans la table folderscache : " +
                        sqldb::last_message(db),
                    loglevel::error);
        sqldb::rollback(db);
        return false;
    }
    return sqldb::commit_waiting(db);
}

bool rename_folder(int task_id, std::int64_t folder_id, const std::string& name, bool local,
                   sqlite3* db) {
    if (folder_id == 0 || name.empty())
        return false;
    sqldb::statement st;
    if (!prepare_logged(st, db,
                        std::string("UPDATE ") + folders_table(local) +
                            " SET name = ? WHERE id = ? AND task_id = ?"))
        return false;
    st.bind(1, name);
    st.bind(2, folder_id);
    st.bind(3, std::int64_t{task_id});
    return run_once(st, db);
}

bool reset_folder_dates(FolderInfo* folder, int task_id, bool local, sqlite3* db) {
    if (!folder || folder->id == 0)
        return false;
    return sqldb::exec(std::string("UPDATE ") + folders_table(local) +
                           " SET creation = 'not-a-date', modification = 'not-a-date' WHERE id = " +
                           std::to_string(folder->id) + " AND task_id = " + std::to_string(task_id),
                       db);
}

bool set_file_guid(std::int64_t file_id, const QString& guid, sqlite3* db) {
    sqldb::statement st;
    if (!prepare_logged(st, db, "UPDATE RemoteFiles SET guid = ? WHERE id = ?"))
        return false;
    st.bind(1, guid.toStdString());
    st.bind(2, file_id);
    return st.step() == SQLITE_DONE;
}

bool write_sync_type(int task_id, std::int64_t folder_id, int bits, sqlite3* db) {
    sqldb::statement st;
    if (!prepare_logged(st, db, "INSERT OR REPLACE INTO FolderRights VALUES(?, ?, ?)"))
        return false;
    st.bind(1, std::int64_t{task_id});
    st.bind(2, folder_id);
    st.bind(3, std::int64_t{bits});
    return st.step() == SQLITE_DONE && sqlite3_changes(db) != 0;
}

}  // namespace folderscache
