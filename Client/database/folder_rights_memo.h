#pragma once

// The folders' synchronisation bits as last read from FolderRights (by folder id, and by the
// local path whose walk finds the folder), and the task of a folder as last read from the folder
// rows, for the look-ups the engine makes at every event of a folder's file. A kept answer is
// forgotten as soon as any row of its tables changes on the connection it was read from (SQLite's
// update hook sees direct writes and the cascades of folder rows alike), when that connection is
// replaced by another, and whenever the connection is inside a transaction (an answer read there
// may be rolled back). Only the one connection the database manager keeps to the file writes it
// while the program runs.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

class folder_rights_memo {
public:
    // Each answers from memory, else runs `read` on the connection (whose `opening` tells a file
    // opened anew from the one read before) and keeps its answer when the read succeeded.
    using read_on_file = std::function<int()>;
    int sync_type(sqlite3* db, std::uint64_t opening, int task_id, std::int64_t folder_id, const read_on_file& read);
    // Of the folder at a path relative to the task's root: the walk to it reads the local folder
    // rows as well, so any change of those forgets it too.
    int sync_type_at(sqlite3* db, std::uint64_t opening, int task_id, const std::string& relative_path,
                     const read_on_file& read);
    // The task of the folder's local row, else of its platform-side row (0: neither).
    int task_of(sqlite3* db, std::uint64_t opening, std::int64_t folder_id, const read_on_file& read);
    void forget();

    folder_rights_memo() = default;
    folder_rights_memo(const folder_rights_memo&) = delete;
    folder_rights_memo& operator=(const folder_rights_memo&) = delete;
    ~folder_rights_memo();

private:
    template <typename Key>
    int kept_or_read(std::map<Key, int>& kept, const Key& key, sqlite3* db, std::uint64_t opening,
                     const read_on_file& read);
    // Answers kept from another connection (or an earlier opening of the file) are forgotten and
    // this one is watched.
    void use(sqlite3* db, std::uint64_t opening);
    static void row_changed(void* memo, int operation, const char* database, const char* table,
                            sqlite3_int64 row);

    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::uint64_t opening_ = 0;
    std::map<std::pair<int, std::int64_t>, int> sync_types_;
    std::map<std::pair<int, std::string>, int> sync_types_at_;
    std::map<std::int64_t, int> tasks_;
};
