#pragma once

// The folders' synchronisation bits as last read from FolderRights (by folder id, and by the
// local path whose walk finds the folder), and the task of a folder as last read from the folder
// rows, for the look-ups the engine makes at every event of a folder's file. A kept answer is forgotten as soon as any row of its tables changes on the
// connection it was read from (SQLite's update hook sees direct writes and the cascades of folder
// rows alike), when that connection is replaced by another, and whenever the connection is inside
// a transaction (an answer read there may be rolled back).
// Only the one connection the database manager keeps to the file writes it while the program
// runs.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class folder_rights_memo {
public:
    folder_rights_memo() = default;
    folder_rights_memo(const folder_rights_memo&) = delete;
    folder_rights_memo& operator=(const folder_rights_memo&) = delete;
    ~folder_rights_memo();

    // To be called at the start of each use of the connection: answers kept from another
    // connection (or an earlier opening of the file) are forgotten and this one is watched.
    void use(sqlite3* db, std::uint64_t opening);
    std::optional<int> find(int task_id, std::int64_t folder_id) const;
    // Kept only outside a transaction: what a transaction read may not stay.
    void keep(sqlite3* db, int task_id, std::int64_t folder_id, int sync_type);
    // The bits of the folder at a path relative to the task's root: they depend on the local
    // folder rows as well, so any change of those forgets them too.
    std::optional<int> find_at(int task_id, const std::string& relative_path) const;
    void keep_at(sqlite3* db, int task_id, const std::string& relative_path, int sync_type);
    // The task of the folder's local row, else of its platform-side row (0: neither).
    std::optional<int> find_task(std::int64_t folder_id) const;
    void keep_task(sqlite3* db, std::int64_t folder_id, int task_id);
    void forget();

private:
    static void row_changed(void* memo, int operation, const char* database, const char* table,
                            sqlite3_int64 row);

    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::uint64_t opening_ = 0;
    std::map<std::pair<int, std::int64_t>, int> sync_types_;
    std::map<std::pair<int, std::string>, int> sync_types_at_;
    std::map<std::int64_t, int> tasks_;
};
