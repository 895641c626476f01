/*
 * Reads cached file and folder rows through SQLite and builds FileInfo and FolderInfo trees from
 * them, with parent pointers set. A row_layout maps column names to positions, read_file and
 * read_folder turn the current row into an object, and one of two loaders hangs these objects
 * under their folder. subtree_loader queries folder by folder and serves partial loads, while
 * whole_tree_loader reads both tables once, groups the rows by parent and links them in memory.
 * load_folder chooses between them by whether the folder has a parent. Both remember the ids
 * already loaded, so rows whose parents form a loop cannot make the recursion endless.
 */
#include "database/folderscache.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "database/db_log.h"
#include "database/folderscache_internal.h"
#include "filesystem/record_paths.h"

#include <QDateTime>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace folderscache {

using namespace detail;

namespace {

// Where each field's column stands in a statement's rows, found once per statement instead of
// by name for every row; -1 for a column the statement lacks.
struct row_layout {
    int id = -1, name = -1, parent_id = -1, creation = -1, modification = -1;
    int guid = -1, hash = -1, size = -1, sync_type = -1;

    // The statement must already be prepared, but need not have been stepped. For "SELECT f.*,
    // r.sync_type" over the folder tables, the columns are task_id, id, name, parent_id, creation,
    // modification, sync_type, so id becomes 1, parent_id 3 and sync_type 6, while guid, hash and
    // size stay -1.
    explicit row_layout(sqlite3_stmt* stmt) {
        // The first column of a name wins, as when each row was read by names from the last
        // column to the first.
        for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
            const char* column_name = sqlite3_column_name(stmt, column);
            // SQLite returns a null name when it runs out of memory; strcmp must not see it.
            if (!column_name) continue;
            for (auto [field, wanted] : {std::pair<int*, const char*>{&id, "id"},
                                         {&name, "name"},
                                         {&parent_id, "parent_id"},
                                         {&creation, "creation"},
                                         {&modification, "modification"},
                                         {&guid, "guid"},
                                         {&hash, "hash"},
                                         {&size, "size"},
                                         {&sync_type, "sync_type"}}) {
                // The test for a negative field keeps the first match: a later column of the same
                // name finds the position already set.
                if (std::strcmp(column_name, wanted) == 0 && *field < 0) *field = column;
            }
        }
    }
};

// Columns common to both kinds of node.
void read_base_columns(BaseFileInfo& node, const row_layout& layout, sqlite3_stmt* stmt) {
    if (layout.id >= 0) node.id = sqlite3_column_int64(stmt, layout.id);
    if (layout.name >= 0) node.name = sqldb::column_text(stmt, layout.name);
    // A NULL parent reads as 0, which is how the top folder of a task is recognised by
    // unusable_local_row and load_folder.
    if (layout.parent_id >= 0) node.parent_id = sqlite3_column_int64(stmt, layout.parent_id);
    // A text such as "not-a-date" reads as 0, the epoch.
    if (layout.creation >= 0)
        node.creation = QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(stmt, layout.creation), Qt::UTC);
    if (layout.modification >= 0) node.modification = sqldb::column_text(stmt, layout.modification);
}

// The statement must stand on a row, and the layout must come from that same statement. A column
// missing from the layout leaves the field as make_unique<FileInfo> set it.
std::unique_ptr<FileInfo> read_file(const row_layout& layout, sqlite3_stmt* stmt) {
    auto file = std::make_unique<FileInfo>();
    read_base_columns(*file, layout, stmt);
    if (layout.guid >= 0) file->guid = QString::fromStdString(sqldb::column_text(stmt, layout.guid));
    if (layout.hash >= 0) file->hash = sqldb::column_text(stmt, layout.hash);
    if (layout.size >= 0) file->size = static_cast<std::uint64_t>(sqlite3_column_int64(stmt, layout.size));
    return file;
}

std::unique_ptr<FolderInfo> read_folder(const row_layout& layout, sqlite3_stmt* stmt) {
    auto folder = std::make_unique<FolderInfo>();
    read_base_columns(*folder, layout, stmt);
    // The LEFT JOIN gives NULL when a folder has no rights row, and that reads as 0. Otherwise
    // only the low byte is kept: 511 (0x1FF) becomes 255.
    if (layout.sync_type >= 0)
        folder->sync_type = static_cast<std::int32_t>(sqlite3_column_int64(stmt, layout.sync_type) & 0xFF);
    return folder;
}

// A local row below the top whose name cannot be one entry of its folder (the file was changed
// behind the client's back) would build paths outside the task's folder: it is left out, and
// with it what lies below it.
bool unusable_local_row(bool local, const BaseFileInfo& node, int task_id) {
    // Remote rows pass whatever their name, and so does a top folder, whose name is not an entry
    // inside the task's folder. A row dropped here takes its descendants with it because the walk
    // never reaches its id.
    if (!local || node.parent_id == 0 || is_single_local_name(node.name)) return false;
    dblog::text("[CCH] Nom invalide dans le cache local, ligne ignoree : taid=" + std::to_string(task_id) +
                    " id=" + std::to_string(node.id) + " nom=\"" + node.name + "\"",
                loglevel::error);
    return true;
}

// Loads the files and sub-folders of folders with two prepared statements reused for every
// folder of the subtree.
class subtree_loader {
public:
    // Preparing nothing here lets files_of_folder use the class without paying for the folder
    // query; each statement is prepared at its first use. The connection is borrowed and must
    // outlive the loader.
    subtree_loader(sqlite3* db, int task_id, bool local)
        : db_(db), task_id_(task_id), local_(local) {}

    // An empty list means the folder has no usable files; nullopt means the query could not be
    // prepared or stopped on an error. Callers rely on the difference to tell an empty folder from
    // a failed read.
    std::optional<file_list> files(std::int64_t parent_id) {
        if (!files_st_.ok() &&
            !files_st_.prepare(db_, std::string("SELECT * FROM ") + files_table(local_) +
                                        " WHERE parent_id = ? AND task_id = ?"))
            return std::nullopt;
        // The previous folder's run may have left the statement at its end, and SQLite accepts new
        // bindings only after a reset.
        files_st_.reset();
        files_st_.bind(1, parent_id);
        files_st_.bind(2, std::int64_t{task_id_});
        if (!files_layout_) files_layout_.emplace(files_st_.get());
        file_list result;
        int rc;
        while ((rc = files_st_.step()) == SQLITE_ROW) {
            std::unique_ptr<FileInfo> file = read_file(*files_layout_, files_st_.get());
            if (!unusable_local_row(local_, *file, task_id_)) result.push_back(std::move(file));
        }
        // Any end other than SQLITE_DONE is an error, so the rows read so far are dropped rather
        // than passed off as the full list.
        if (rc != SQLITE_DONE)
            return std::nullopt;
        return result;
    }

    // Returns the direct children, each already filled with its own subtree: this method and
    // fill() call each other down to the leaves. One failed query anywhere below makes the whole
    // result nullopt.
    std::optional<folder_list> subfolders(std::int64_t parent_id) {
        // The LEFT JOIN keeps folders that have no rights row; an inner join would drop them and
        // everything below them.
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
        if (!folders_layout_) folders_layout_.emplace(folders_st_.get());
        folder_list result;
        int rc;
        while ((rc = folders_st_.step()) == SQLITE_ROW) {
            std::unique_ptr<FolderInfo> folder = read_folder(*folders_layout_, folders_st_.get());
            if (!unusable_local_row(local_, *folder, task_id_)) result.push_back(std::move(folder));
        }
        if (rc != SQLITE_DONE)
            return std::nullopt;
        // A row that names a folder already loaded (rows whose parents form a loop) would
        // make the walk endless: it is left out.
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&](const std::unique_ptr<FolderInfo>& folder) {
                                        // With 7 under 5 and 5 under 7, a load starting at 5
                                        // accepts 7, then finds 5 again among the children of 7
                                        // and leaves it out here.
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
            // fill() comes back to this method and rebinds the same folders_st_, so this loop may
            // only use the list, not the statement.
            if (!fill(*folder))
                return std::nullopt;
        }
        return result;
    }

    // For a load that starts from subfolders() and not from fill(): the starting folder has to be
    // recorded by hand, or a loop leading back to it would load it a second time.
    void mark_loaded(std::int64_t folder_id) { loaded_.insert(folder_id); }

    // Gives the folder its files and its sub-folders, recursively.
    bool fill(FolderInfo& folder) {
        // Recorded before descending, so that a descendant naming this folder as its child is
        // caught.
        loaded_.insert(folder.id);
        std::optional<file_list> folder_files = files(folder.id);
        if (!folder_files)
            return false;
        // Room is reserved first so that push_back need not allocate once release() has given up
        // the pointer. After release() the raw pointer in the folder is the only one left.
        folder.files.reserve(folder_files->size());
        for (auto& file : *folder_files) {
            file->parent = &folder;
            folder.files.push_back(file.release());
        }
        // A failure here leaves the folder with its files but no sub-folders, so a caller getting
        // false must discard it.
        std::optional<folder_list> children = subfolders(folder.id);
        if (!children)
            return false;
        folder.folders.reserve(children->size());
        for (auto& child : *children) {
            // The child sits on the heap, so the parent pointers its own children took during its
            // fill() stay valid when it is handed over.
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
    // Empty until the first call, since a layout can only be taken from a prepared statement; then
    // reused for each folder, the columns being the same.
    std::optional<row_layout> files_layout_;
    std::optional<row_layout> folders_layout_;
    std::unordered_set<std::int64_t> loaded_;
};

// Loads a task's whole tree with one pass over each table, the rows grouped by parent, where
// the per-folder loader asks the database twice per folder. Children keep the order of the
// per-folder queries (the rows' order in the parent index, which is their insertion order),
// and a row that names a folder already loaded is left out the same way.
class whole_tree_loader {
public:
    whole_tree_loader(sqlite3* db, int task_id, bool local) : db_(db), task_id_(task_id), local_(local) {}

    // Both tables are read completely before anything is attached, so a failed read leaves the
    // root as it was given.
    bool fill(FolderInfo& root) {
        if (!read_files() || !read_folders())
            return false;
        attach(root);
        return true;
    }

private:
    // Groups the task's files by parent id, ordered by rowid within each group. A file whose
    // parent is never reached stays in the map and is freed with the loader.
    bool read_files() {
        sqldb::statement st;
        if (!st.prepare(db_, std::string("SELECT * FROM ") + files_table(local_) +
                                 " WHERE task_id = ? ORDER BY rowid"))
            return false;
        st.bind(1, std::int64_t{task_id_});
        const row_layout layout(st.get());
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            std::unique_ptr<FileInfo> file = read_file(layout, st.get());
            // std::move is only a cast here: parent_id is read for the key before push_back takes
            // the pointer.
            if (!unusable_local_row(local_, *file, task_id_)) files_[file->parent_id].push_back(std::move(file));
        }
        return rc == SQLITE_DONE;
    }

    bool read_folders() {
        sqldb::statement st;
        if (!st.prepare(db_, std::string("SELECT f.*, r.sync_type FROM ") + folders_table(local_) +
                                 " f LEFT JOIN FolderRights r ON r.folder_id = f.id AND r.task_id = f.task_id"
                                 " WHERE f.task_id = ? ORDER BY f.rowid"))
            return false;
        st.bind(1, std::int64_t{task_id_});
        const row_layout layout(st.get());
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            std::unique_ptr<FolderInfo> folder = read_folder(layout, st.get());
            // The task's own top row is read again here and lands under key 0, its parent being
            // NULL; the tree uses the root passed to fill() instead.
            if (!unusable_local_row(local_, *folder, task_id_)) folders_[folder->parent_id].push_back(std::move(folder));
        }
        return rc == SQLITE_DONE;
    }

    // Moves the folder's groups out of the maps into the folder, then does the same for each
    // child. It runs no query, so it has no failure to report.
    void attach(FolderInfo& folder) {
        loaded_.insert(folder.id);
        if (auto found = files_.find(folder.id); found != files_.end()) {
            folder.files.reserve(found->second.size());
            for (auto& file : found->second) {
                file->parent = &folder;
                folder.files.push_back(file.release());
            }
            files_.erase(found);
        }
        auto found = folders_.find(folder.id);
        if (found == folders_.end())
            return;
        // The list is taken out of the map before recursing, because the nested calls search and
        // erase in that same map.
        folder_list children = std::move(found->second);
        folders_.erase(found);
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [&](const std::unique_ptr<FolderInfo>& child) {
                                          if (!loaded_.count(child->id))
                                              return false;
                                          dblog::text("[CCH] Boucle dans les dossiers du cache : foid=" +
                                                          std::to_string(child->id) + " sous foid=" +
                                                          std::to_string(folder.id) + " ignore",
                                                      loglevel::error);
                                          return true;
                                      }),
                       children.end());
        folder.folders.reserve(children.size());
        for (auto& child : children) {
            child->parent = &folder;
            // release() empties the unique_ptr, so the pointer is kept for the recursive call.
            FolderInfo* attached = child.release();
            folder.folders.push_back(attached);
            attach(*attached);
        }
    }

    sqlite3* db_;
    int task_id_;
    bool local_;
    // Rows keyed by parent id, owned here until attach() hands them to their folder.
    std::unordered_map<std::int64_t, file_list> files_;
    std::unordered_map<std::int64_t, folder_list> folders_;
    std::unordered_set<std::int64_t> loaded_;
};

}  // namespace

// For a statement already standing on a row. The layout is worked out again at each call, which
// suits single-row look-ups such as file_at; the loops above keep theirs.
std::unique_ptr<FileInfo> read_file_row(sqlite3_stmt* stmt) { return read_file(row_layout(stmt), stmt); }

std::unique_ptr<FolderInfo> read_folder_row(sqlite3_stmt* stmt) {
    return read_folder(row_layout(stmt), stmt);
}

// Lists only the files directly in the folder. A zero id gives nullopt, like a failed query, and
// not an empty list.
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
    // Declared before the loader, so it is released after the loader's statements are destroyed.
    sqldb::read_scope scope(db);
    subtree_loader loader(db, task_id, local);
    loader.mark_loaded(parent_id);
    return loader.subfolders(parent_id);
}

// Reads the folder's own row, without files or sub-folders. nullptr covers a zero id, a missing
// row and an SQL error alike; only the log tells them apart.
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
        // SQLITE_DONE merely means that no such folder is cached, so it is not logged.
        if (rc != SQLITE_DONE)
            dblog::text("[SQL] Erreur sql : " + sqldb::last_message(db), loglevel::debug);
        return nullptr;
    }
    // The fields must be copied out before finalize(), which ends the life of the row's data.
    std::unique_ptr<FolderInfo> folder = read_folder_row(st.get());
    st.finalize();
    if (!sqldb::last_ok(db)) {
        dblog::text("[SQL] Erreur sql : " + sqldb::last_message(db), loglevel::debug);
        return nullptr;
    }
    return folder;
}

// Returns the folder with its entire subtree, or nullptr if any part could not be read, never a
// partial tree. load_folder_row opens its own read_scope inside this one, so scopes on one
// connection have to nest.
std::unique_ptr<FolderInfo> load_folder(std::int64_t folder_id, int task_id, bool local,
                                        sqlite3* db) {
    sqldb::read_scope scope(db);
    std::unique_ptr<FolderInfo> folder = load_folder_row(folder_id, task_id, local, db);
    if (!folder)
        return nullptr;
    // The top of a task's tree (the start-up loads it whole) is read table by table; a folder
    // below it by its own subtree's rows.
    if (folder->parent_id == 0) {
        if (!whole_tree_loader(db, task_id, local).fill(*folder))
            return nullptr;
        return folder;
    }
    subtree_loader loader(db, task_id, local);
    if (!loader.fill(*folder))
        return nullptr;
    return folder;
}

}  // namespace folderscache
