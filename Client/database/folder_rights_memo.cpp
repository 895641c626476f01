#include "database/folder_rights_memo.h"

#include "database/sqldb.h"

#include <strings.h>

namespace {
// One entry per folder asked about: a tree of many folders walked once must not hold them all.
constexpr std::size_t max_folders_kept = 4096;
}  // namespace

folder_rights_memo::~folder_rights_memo() {
    std::lock_guard<std::mutex> lock(mutex_);
    db_ = nullptr;
}

int folder_rights_memo::sync_type(sqlite3* db, std::uint64_t opening, int task_id, std::int64_t folder_id,
                                  const read_on_file& read) {
    return kept_or_read(sync_types_, {task_id, folder_id}, db, opening, read);
}

int folder_rights_memo::sync_type_at(sqlite3* db, std::uint64_t opening, int task_id,
                                     const std::string& relative_path, const read_on_file& read) {
    return kept_or_read(sync_types_at_, {task_id, relative_path}, db, opening, read);
}

int folder_rights_memo::task_of(sqlite3* db, std::uint64_t opening, std::int64_t folder_id,
                                const read_on_file& read) {
    return kept_or_read(tasks_, folder_id, db, opening, read);
}

template <typename Key>
int folder_rights_memo::kept_or_read(std::map<Key, int>& kept, const Key& key, sqlite3* db, std::uint64_t opening,
                                     const read_on_file& read) {
    use(db, opening);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = kept.find(key); found != kept.end())
            return found->second;
    }
    const int answer = read();
    // Kept only outside a transaction: what a transaction read may not stay.
    if (!sqldb::last_ok(db) || !sqlite3_get_autocommit(db))
        return answer;
    std::lock_guard<std::mutex> lock(mutex_);
    if (db != db_)
        return answer;
    if (kept.size() >= max_folders_kept)
        kept.clear();
    kept[key] = answer;
    return answer;
}

void folder_rights_memo::use(sqlite3* db, std::uint64_t opening) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (db == db_ && opening == opening_)
            return;
        sync_types_.clear();
        sync_types_at_.clear();
        tasks_.clear();
        db_ = db;
        opening_ = opening;
    }
    // Outside the memo's lock: SQLite calls the hook holding its own, and the hook takes ours.
    sqlite3_update_hook(db, &folder_rights_memo::row_changed, this);
}

void folder_rights_memo::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    sync_types_.clear();
    sync_types_at_.clear();
    tasks_.clear();
}

void folder_rights_memo::row_changed(void* memo, int, const char*, const char* table, sqlite3_int64) {
    if (!table)
        return;
    auto* self = static_cast<folder_rights_memo*>(memo);
    const bool rights = strcasecmp(table, "FolderRights") == 0;
    const bool local_folders = strcasecmp(table, "LocalFolders") == 0;
    if (!rights && !local_folders && strcasecmp(table, "RemoteFolders") != 0)
        return;
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (rights) {
        self->sync_types_.clear();
    } else {
        self->tasks_.clear();
    }
    // The walk to a path reads the local folder rows, its answer the rights rows.
    if (rights || local_folders)
        self->sync_types_at_.clear();
}
