#include "database/folderscache.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "database/db_log.h"
#include "database/folderscache_internal.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace folderscache {

using namespace detail;

namespace {

// Columns common to both kinds of node. True when the column was one of them.
bool read_base_column(BaseFileInfo& node, const char* name, sqlite3_stmt* stmt, int column) {
    if (std::strcmp(name, "id") == 0) {
        node.id = sqlite3_column_int64(stmt, column);
    } else if (std::strcmp(name, "name") == 0) {
        node.name = sqldb::column_text(stmt, column);
    } else if (std::strcmp(name, "parent_id") == 0) {
        node.parent_id = sqlite3_column_int64(stmt, column);
    } else if (std::strcmp(name, "creation") == 0) {
        // A text such as "not-a-date" reads as 0, the epoch.
        node.creation = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(stmt, column), Qt::UTC);
    } else if (std::strcmp(name, "modification") == 0) {
        node.modification = sqldb::column_text(stmt, column);
    } else {
        return false;
    }
    return true;
}

// Loads the files and sub-folders of folders with two prepared statements reused for every
// folder of the subtree.
class subtree_loader {
public:
    subtree_loader(sqlite3* db, int task_id, bool local)
        : db_(db), task_id_(task_id), local_(local) {}

    std::optional<file_list> files(std::int64_t parent_id) {
        if (!files_st_.ok() &&
            !files_st_.prepare(db_, std::string("SELECT * FROM ") + files_table(local_) +
                                        " WHERE parent_id = ? AND task_id = ?"))
            return std::nullopt;
        files_st_.reset();
        files_st_.bind(1, parent_id);
        files_st_.bind(2, std::int64_t{task_id_});
        file_list result;
        int rc;
        while ((rc = files_st_.step()) == SQLITE_ROW)
            result.push_back(read_file_row(files_st_.get()));
        if (rc != SQLITE_DONE)
            return std::nullopt;
        return result;
    }

    std::optional<folder_list> subfolders(std::int64_t parent_id) {
        if (!folders_st_.ok() &&
            !folders_st_.prepare(db_, std::string("SELECT f.*, r.sync_type FROM ") +
                                          folders_table(local_) +
                                          " f LEFT JOIN FolderRights r ON r.folder_id = f.id"
                                          " AND r.task_id = f.task_id"
                                          " WHERE f.parent_id = ? AND f.task_id = ?"))
            return std::nullopt;
        folders_st_.reset();
        folders_st_.bind(1, parent_id);
        folders_st_.bind(2, std::int64_t{task_id_});
        folder_list result;
        int rc;
        while ((rc = folders_st_.step()) == SQLITE_ROW)
            result.push_back(read_folder_row(folders_st_.get()));
        if (rc != SQLITE_DONE)
            return std::nullopt;
        // A row that names a folder already loaded (rows whose parents form a loop) would
        // make the walk endless: it is left out.
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&](const std::unique_ptr<FolderInfo>& folder) {
                                        if (!loaded_.count(folder->id))
                                            return false;
                                        dblog::text("[CCH] Boucle dans les dossiers du cache : foid=" +
                                                        std::to_string(folder->id) + " sous foid=" +
                                                        std::to_string(parent_id) + " ignore",
                                                    loglevel::error);
                                        return true;
                                    }),
                     result.end());
        // The rows are all read before descending, so that the statement is free for the
        // sub-folders.
        for (auto& folder : result) {
            if (!fill(*folder))
                return std::nullopt;
        }
        return result;
    }

    void mark_loaded(std::int64_t folder_id) { loaded_.insert(folder_id); }

    // Gives the folder its files and its sub-folders, recursively.
    bool fill(FolderInfo& folder) {
        loaded_.insert(folder.id);
        std::optional<file_list> folder_files = files(folder.id);
        if (!folder_files)
            return false;
        folder.files.reserve(folder_files->size());
        for (auto& file : *folder_files) {
            file->parent = &folder;
            folder.files.push_back(file.release());
        }
        std::optional<folder_list> children = subfolders(folder.id);
        if (!children)
            return false;
        folder.folders.reserve(children->size());
        for (auto& child : *children) {
            child->parent = &folder;
            folder.folders.push_back(child.release());
        }
        return true;
    }

private:
    sqlite3* db_;
    int task_id_;
    bool local_;
    sqldb::statement files_st_;
    sqldb::statement folders_st_;
    std::unordered_set<std::int64_t> loaded_;
};

}  // namespace

std::unique_ptr<FileInfo> read_file_row(sqlite3_stmt* stmt) {
    auto file = std::make_unique<FileInfo>();
    for (int column = sqlite3_column_count(stmt) - 1; column >= 0; --column) {
        const char* name = sqlite3_column_name(stmt, column);
        if (!name || read_base_column(*file, name, stmt, column))
            continue;
        if (std::strcmp(name, "guid") == 0)
            file->guid = QString::fromStdString(sqldb::column_text(stmt, column));
        else if (std::strcmp(name, "hash") == 0)
            file->hash = sqldb::column_text(stmt, column);
        else if (std::strcmp(name, "size") == 0)
            file->size = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, column));
    }
    return file;
}

std::unique_ptr<FolderInfo> read_folder_row(sqlite3_stmt* stmt) {
    auto folder = std::make_unique<FolderInfo>();
    for (int column = sqlite3_column_count(stmt) - 1; column >= 0; --column) {
        const char* name = sqlite3_column_name(stmt, column);
        if (!name || read_base_column(*folder, name, stmt, column))
            continue;
        if (std::strcmp(name, "sync_type") == 0)
            folder->sync_type = static_cast<std::int32_t>(sqlite3_column_int64(stmt, column) & 0xFF);
    }
    return folder;
}

std::optional<file_list> files_of_folder(std::int64_t parent_id, int task_id, bool local,
                                         sqlite3* db) {
    if (parent_id == 0 || task_id == 0)
        return std::nullopt;
    return subtree_loader(db, task_id, local).files(parent_id);
}

std::optional<folder_list> load_subfolders(std::int64_t parent_id, int task_id, bool local,
                                           sqlite3* db) {
    if (parent_id == 0 || task_id == 0)
        return std::nullopt;
    sqldb::read_scope scope(db);
    subtree_loader loader(db, task_id, local);
    loader.mark_loaded(parent_id);
    return loader.subfolders(parent_id);
}

std::unique_ptr<FolderInfo> load_folder_row(std::int64_t folder_id, int task_id, bool local,
                                            sqlite3* db) {
    if (folder_id == 0 || task_id == 0) {
        dblog::text("[CCH] ERREUR : La tache de synchronisation ou l'id du dossier est egal a 0. "
                    "foid=" + std::to_string(folder_id),
                    loglevel::debug);
        return nullptr;
    }
    const std::string sql = std::string("SELECT f.*, r.sync_type FROM ") + folders_table(local) +
                            " f LEFT JOIN FolderRights r ON r.folder_id = f.id"
                            " AND r.task_id = f.task_id WHERE f.id = " +
                            std::to_string(folder_id) + " AND f.task_id = " +
                            std::to_string(task_id) + " LIMIT 1";
    sqldb::read_scope scope(db);
    sqldb::statement st;
    if (!st.prepare(db, sql)) {
        dblog::text("Impossible de generer la requete pour recuperer les informations d'un "
                    "dossier depuis le cache. foid=" + std::to_string(folder_id),
                    loglevel::debug);
        sqldb::log_request_failure(sql, db);
        return nullptr;
    }
    const int rc = st.step();
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            dblog::text("[SQL] Erreur sql : " + sqldb::last_message(db), loglevel::debug);
        return nullptr;
    }
    std::unique_ptr<FolderInfo> folder = read_folder_row(st.get());
    st.finalize();
    if (!sqldb::last_ok(db)) {
        dblog::text("[SQL] Erreur sql : " + sqldb::last_message(db), loglevel::debug);
        return nullptr;
    }
    return folder;
}

std::unique_ptr<FolderInfo> load_folder(std::int64_t folder_id, int task_id, bool local,
                                        sqlite3* db) {
    sqldb::read_scope scope(db);
    std::unique_ptr<FolderInfo> folder = load_folder_row(folder_id, task_id, local, db);
    if (!folder)
        return nullptr;
    subtree_loader loader(db, task_id, local);
    if (!loader.fill(*folder))
        return nullptr;
    return folder;
}

}  // namespace folderscache
