// The database manager's methods on folderscache.db.

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "database/changes_queue.h"
#include "database/databasemanager_frame.h"
#include "database/folderscache.h"

namespace {
// The path methods call this before on_folders, so the path is worked out before the work on the
// database begins, and the lambda needs only the finished string.
std::string relative(int task_id, const QString& path) {
    return databasemanager::getRelativePath(task_id, path).toStdString();
}
}  // namespace

// A null file is refused before the database is asked for. replace is passed on and decides in
// insert_file how an existing row is treated.
bool databasemanager::addFile(FileInfo* file, int task_id, bool local, bool replace) {
    if (!file)
        return false;
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::insert_file(file, task_id, local, db, replace);
    });
}

// Writes many rows in one transaction instead of one for each row. The rows only point at their
// files, which must stay alive until the call returns.
bool databasemanager::storeFiles(const std::vector<file_row>& rows, int task_id) {
    return on_folders(false, nullptr, [&](sqlite3* db) {
        // sqlite3_get_autocommit gives non-zero when no transaction is open. SQLite refuses a
        // BEGIN inside another transaction, so a batch that finds one open joins it and leaves the
        // commit to whoever began it.
        const bool own_transaction = sqlite3_get_autocommit(db) != 0;
        if (own_transaction)
            sqldb::run_kept(db, "BEGIN");
        // A failed row does not stop the batch. With three rows and the second failing, all goes
        // true, false, false: rows one and three are still committed and the call returns false.
        bool all = true;
        for (const file_row& row : rows) {
            // A row without a file is skipped and does not count as a failure.
            if (!row.file)
                continue;
            // Inserts from a batch pass true for replace, a choice that addFile leaves to its
            // caller.
            const bool written = row.insert ? folderscache::insert_file(row.file, task_id, row.local, db, true)
                                            : folderscache::update_file(row.file, task_id, row.local, db);
            // The write has already run on the line above, so the short circuit of && cannot skip
            // a row once all is false.
            all = written && all;
        }
        // A failed commit is rolled back so that the connection does not go to its next user with
        // a transaction still open. The whole batch is then undone, including rows that were
        // written without error.
        if (own_transaction && !sqldb::commit_waiting(db)) {
            sqldb::rollback(db);
            return false;
        }
        return all;
    });
}

// Stores a folder tree in one of the two caches; the local flag picks which. The two bool
// parameters at the end only add option bits to a fixed set.
bool databasemanager::addFolder(FolderInfo* folder, int task_id, bool local, bool replace,
                                bool own_sync_state) {
    if (!folder)
        return false;
    // Bits 1 and 2 and one_transaction are set for every call.
    int options = 1 | 2 | FolderInsertOptions::one_transaction;
    if (replace)
        options |= FolderInsertOptions::replace;
    if (own_sync_state)
        options |= FolderInsertOptions::use_own_bits;
    return on_folders(false, nullptr, [&](sqlite3* db) {
        // Only a failed insert reaches the message below. Without a database the lambda does not
        // run, so the caller gets false with no such message.
        if (folderscache::insert_folder_tree(folder, task_id, local, db, options))
            return true;
        dblog::text("[CCH] Impossible d'ajouter le repertoire name=\"" + folder->name +
                        "\" parentid=" + std::to_string(folder->parent_id) +
                        (local ? " dans le cache local" : " dans le cache distant"),
                    loglevel::debug);
        return false;
    });
}

qint64 databasemanager::addSyncChange(int task_id, qint64 target_id, qint64 parent_id,
                                      int type) {
    // The cast brings the module's integer to qint64, the type of the fallback 0, so a caller
    // cannot take 0 for a stored change.
    return on_folders(qint64{0}, "addSyncChange", [&](sqlite3* db) {
        return static_cast<qint64>(
            folderscache::add_change(task_id, target_id, parent_id, type, db));
    });
}

// Adds to the task's list of changes; setSyncChanges is the call that replaces the list.
bool databasemanager::addSyncChange(int task_id, const QList<SyncChange>& changes) {
    return on_folders(false, "addSyncChange", [&](sqlite3* db) {
        return folderscache::add_changes(task_id, changes, db);
    });
}

bool databasemanager::decrementEventCount(qint64 change_id, int n, bool check) {
    // Events that no selective-sync change raised count for none.
    if (change_id <= 0)
        return true;
    // check is handed on unread; the count itself is changed only in
    // folderscache::decrement_event_count.
    return on_folders(false, "decrementEventCount", [&](sqlite3* db) {
        return folderscache::decrement_event_count(change_id, n, check, db);
    });
}

bool databasemanager::deleteFile(qint64 file_id, int task_id, bool local) {
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::delete_file(file_id, task_id, local, db);
    });
}

// Works on the folder's tree, where deleteFile concerns a single file id.
bool databasemanager::deleteFolder(qint64 folder_id, int task_id, bool local) {
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::delete_folder_tree(folder_id, task_id, local, db);
    });
}

bool databasemanager::deleteSyncChange(qint64 change_id) {
    return on_folders(false, "deleteSyncChange",
                      [&](sqlite3* db) { return folderscache::delete_change(change_id, db); });
}

bool databasemanager::deleteSyncChange(const QList<qint64>& change_ids) {
    return on_folders(false, "deleteSyncChange",
                      [&](sqlite3* db) { return folderscache::delete_changes(change_ids, db); });
}

// Takes no local flag, unlike the other deletions here: the task id alone selects the rows.
bool databasemanager::deleteTaskCache(int task_id) {
    return on_folders(false, nullptr,
                      [&](sqlite3* db) { return folderscache::delete_task_rows(task_id, db); });
}

// Counterpart of enableFolderSyncType: both take a mask for one folder of one task, one to clear
// its bits and the other to set them.
bool databasemanager::disableFolderSyncType(int task_id, qint64 folder_id, int bits) {
    return on_folders(false, "disableFolderSyncType", [&](sqlite3* db) {
        return folderscache::clear_sync_type_bits(task_id, folder_id, bits, db);
    });
}

bool databasemanager::enableFolderSyncType(int task_id, qint64 folder_id, int bits) {
    return on_folders(false, "enableFolderSyncType", [&](sqlite3* db) {
        return folderscache::set_sync_type_bits(task_id, folder_id, bits, db);
    });
}

// False is also the fallback, so it means "not found or not readable". Code that deletes or
// downloads on a false answer has to allow for the second case.
bool databasemanager::fileExists(const QString& path, int task_id, bool local) {
    const std::string rel = relative(task_id, path);
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::file_exists_at(rel, task_id, local, db);
    });
}

bool databasemanager::folderExists(const QString& path, int task_id, bool local) {
    const std::string rel = relative(task_id, path);
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::folder_exists_at(rel, task_id, local, db);
    });
}

// The caller owns the returned object. Null covers an unknown path as well as a database that
// could not be had.
std::unique_ptr<FileInfo> databasemanager::getFileByPath(const QString& path, int task_id,
                                                         bool local) {
    const std::string rel = relative(task_id, path);
    return on_folders(std::unique_ptr<FileInfo>(), nullptr, [&](sqlite3* db) {
        return folderscache::file_at(rel, task_id, local, db);
    });
}

std::string databasemanager::getFileReference(qint64 file_id, int task_id) {
    return on_folders(std::string(), nullptr,
                      [&](sqlite3* db) { return folderscache::file_reference(file_id, task_id, db); });
}

// The ids come back through the reference and the bool tells whether the read worked, so an empty
// folder can be told from a failure, which getSyncFolders cannot do.
bool databasemanager::getFileIds(int task_id, qint64 folder_id, QList<qint64>& ids, bool local) {
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::file_ids_of_folder(task_id, folder_id, ids, db, local);
    });
}

// 0 is the fallback here, so a caller cannot tell a missing database from a stored parent of 0.
qint64 databasemanager::getFileParentId(qint64 file_id, int task_id, bool local) {
    return on_folders(qint64{0}, nullptr, [&](sqlite3* db) {
        return static_cast<qint64>(folderscache::file_parent_id(file_id, task_id, local, db));
    });
}

// Lets a caller walk the rows in pieces: from_row says where the search begins, and row gives the
// position of the hit, from which the next start is derived.
bool databasemanager::getFileWithoutGuid(int task_id, qint64 from_row, qint64& file_id, qint64& row) {
    return on_folders(false, "getFileWithoutGuid", [&](sqlite3* db) {
        // std::int64_t and qint64 can be different types of the same width, such as long and long
        // long on 64-bit Linux. A reference to one does not bind to the other, hence the two local
        // variables.
        std::int64_t id = 0, position = 0;
        const bool found = folderscache::file_without_guid_from(db, task_id, from_row, id, position);
        // The outputs change only on a hit; after false, file_id and row still hold the caller's
        // values.
        if (found) {
            file_id = id;
            row = position;
        }
        return found;
    });
}

std::unique_ptr<FolderInfo> databasemanager::getFolderByPath(const QString& path, int task_id,
                                                             bool local) {
    const std::string rel = relative(task_id, path);
    return on_folders(std::unique_ptr<FolderInfo>(), nullptr, [&](sqlite3* db) {
        return folderscache::folder_at(rel, task_id, local, db);
    });
}

// Takes no local flag, unlike getFolderByPath, and passes the task id before the path.
qint64 databasemanager::getFolderIdByPath(int task_id, const QString& path) {
    const std::string rel = relative(task_id, path);
    return on_folders(qint64{0}, nullptr, [&](sqlite3* db) {
        return static_cast<qint64>(folderscache::folder_id_at(task_id, rel, db));
    });
}

qint64 databasemanager::getFolderParentId(qint64 folder_id, int task_id, bool local) {
    return on_folders(qint64{0}, nullptr, [&](sqlite3* db) {
        return static_cast<qint64>(folderscache::folder_parent_id(folder_id, task_id, local, db));
    });
}

int databasemanager::getFolderSyncType(int task_id, const QString& path) {
    // Asked at each local event of a folder's file and by the file manager's overlays: kept as
    // the answers by folder id are, until a folder or rights row changes.
    const std::string rel = relative(task_id, path);
    return on_folders(0, "getFolderSyncType", [&](sqlite3* db) {
        // The inner lambda holds the query; folder_rights_ runs it only when it has no kept
        // answer. The connection and its count of openings go in with the key, so the cache can
        // judge whether an answer still belongs to this opening of the file.
        return folder_rights_.sync_type_at(db, folders_connection_.openings(), task_id, rel, [&] {
            return static_cast<int>(folderscache::folder_sync_type_at(task_id, rel, db));
        });
    });
}

int databasemanager::getFolderSyncType(int task_id, qint64 folder_id) {
    // Asked at each platform event of a folder's files, twice for most: an answer kept until the
    // table changes spares each its own lock of the file.
    return on_folders(0, "getFolderSyncType", [&](sqlite3* db) {
        // Same scheme as the overload by path, with the folder id as the key. A change to how
        // answers are kept has to suit both.
        return folder_rights_.sync_type(db, folders_connection_.openings(), task_id, folder_id,
                                        [&] { return folderscache::folder_sync_type(task_id, folder_id, db); });
    });
}

// after_id works as a cursor: pass the id of the change just handled to get the one that follows.
// False ends the walk but is also the fallback for a missing database.
bool databasemanager::getNextSyncChange(qint64 after_id, SyncChange& change) {
    return on_folders(false, "getNextSyncChange", [&](sqlite3* db) {
        return folderscache::next_change(after_id, change, db);
    });
}

// The ids are gathered in a set, so a folder reached twice is held once. recursive chooses between
// the direct children and the whole subtree.
bool databasemanager::getSubFolderIds(int task_id, qint64 folder_id, QSet<qint64>& ids,
                                      bool recursive, bool local) {
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::subfolder_ids(task_id, folder_id, ids, db, recursive, local);
    });
}

bool databasemanager::getSyncChanges(int task_id, QList<SyncChange>& changes) {
    return on_folders(false, "getSyncChanges", [&](sqlite3* db) {
        return folderscache::changes_of_task(task_id, changes, db);
    });
}

// Asks the table each time, whereas getTaskIdOfFolder keeps its answers.
int databasemanager::getTaskIdOfFile(qint64 file_id) {
    return on_folders(0, nullptr,
                      [&](sqlite3* db) { return folderscache::task_of_file(file_id, db); });
}

int databasemanager::getTaskIdOfFolder(qint64 folder_id) {
    // Asked at the arrival of each platform event: kept until a folder row changes.
    return on_folders(0, nullptr, [&](sqlite3* db) {
        // The query inside the lambda runs only when folder_rights_ has no valid answer for this
        // folder id.
        return folder_rights_.task_of(db, folders_connection_.openings(), folder_id,
                                      [&] { return folderscache::task_of_folder(folder_id, db, true); });
    });
}

std::unique_ptr<FolderInfo> databasemanager::get_folder(qint64 folder_id, int task_id,
                                                        bool local) {
    return on_folders(std::unique_ptr<FolderInfo>(), "get_folder", [&](sqlite3* db) {
        return folderscache::load_folder(folder_id, task_id, local, db);
    });
}

// Goes through load_folder_row where get_folder uses load_folder; pick by whether the folder's own
// row is enough.
std::unique_ptr<FolderInfo> databasemanager::get_folder_row(qint64 folder_id, int task_id, bool local) {
    return on_folders(std::unique_ptr<FolderInfo>(), "get_folder_row", [&](sqlite3* db) {
        return folderscache::load_folder_row(folder_id, task_id, local, db);
    });
}

// A false answer is also the fallback, so it does not prove that the work is finished.
bool databasemanager::hasUnfinishedSyncChanges() {
    return on_folders(false, "hasUnfinishedSyncChanges",
                      [](sqlite3* db) { return folderscache::has_unfinished_changes(db); });
}

bool databasemanager::localFolderExists(qint64 folder_id) {
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::local_folder_exists(folder_id, db);
    });
}

// deleted is written only by the work. Give it a starting value before the call, since a missing
// database leaves it untouched.
bool databasemanager::removeFiles(const QList<qint64>& file_ids, bool local, unsigned& deleted) {
    return on_folders(false, "removeFiles", [&](sqlite3* db) {
        return folderscache::delete_files(file_ids, local, &deleted, db);
    });
}

bool databasemanager::renameFolder(int task_id, qint64 folder_id, const std::string& name,
                                   bool local) {
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::rename_folder(task_id, folder_id, name, local, db);
    });
}

bool databasemanager::resetFolderDates(FolderInfo* folder, int task_id, bool local) {
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::reset_folder_dates(folder, task_id, local, db);
    });
}

// Concerns the changes of all tasks, as no task id is passed.
bool databasemanager::resetSyncChanges() {
    return on_folders(false, "resetSyncChanges",
                      [](sqlite3* db) { return folderscache::reset_running_changes(db); });
}

bool databasemanager::setEventCount(qint64 change_id, int count) {
    return on_folders(false, "setEventCount", [&](sqlite3* db) {
        return folderscache::set_event_count(change_id, count, db);
    });
}

bool databasemanager::setFilesGuid(qint64 file_id, const QString& guid) {
    return on_folders(false, "setFilesGuid",
                      [&](sqlite3* db) { return folderscache::set_file_guid(file_id, guid, db); });
}

// The list holds plain pointers that stay the caller's property and must remain valid until the
// call returns.
bool databasemanager::setFolderSyncType(int task_id, const QList<FolderInfo*>& folders,
                                        int bits) {
    return on_folders(false, "setFolderSyncType", [&](sqlite3* db) {
        return folderscache::write_sync_type_list(task_id, folders, bits, db);
    });
}

// Replaces the task's changes with the given list, where addSyncChange leaves the stored ones in
// place.
bool databasemanager::setSyncChanges(int task_id, const QList<SyncChange>& changes) {
    return on_folders(false, "setSyncChanges", [&](sqlite3* db) {
        return folderscache::replace_changes(task_id, changes, db);
    });
}

// Updates one file. For many, storeFiles uses the same update_file within a single transaction.
bool databasemanager::updateFile(FileInfo* file, int task_id, bool local) {
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::update_file(file, task_id, local, db);
    });
}

bool databasemanager::updateFolder(FolderInfo* folder, int task_id, bool local) {
    return on_folders(false, nullptr, [&](sqlite3* db) {
        return folderscache::update_folder(folder, task_id, local, db);
    });
}
