#include "database/folder_rights_memo.h"

#include <strings.h>

namespace {
// One entry per folder asked about: a tree of many folders walked once must not hold them all.
constexpr std::size_t max_folders_kept = 4096;
}  // namespace

folder_rights_memo::~folder_rights_memo() {
    std::lock_guard<std::mutex> lock(mutex_);
    db_ = nullptr;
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

std::optional<int> folder_rights_memo::find(int task_id, std::int64_t folder_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sync_types_.find({task_id, folder_id});
    if (found == sync_types_.end())
        return std::nullopt;
    return found->second;
}

void folder_rights_memo::keep(sqlite3* db, int task_id, std::int64_t folder_id, int sync_type) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db != db_ || !sqlite3_get_autocommit(db))
        return;
    if (sync_types_.size() >= max_folders_kept)
        sync_types_.clear();
    sync_types_[{task_id, folder_id}] = sync_type;
}

std::optional<int> folder_rights_memo::find_at(int task_id, const std::string& relative_path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sync_types_at_.find({task_id, relative_path});
    if (found == sync_types_at_.end())
        return std::nullopt;
    return found->second;
}

void folder_rights_memo::keep_at(sqlite3* db, int task_id, const std::string& relative_path, int sync_type) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db != db_ || !sqlite3_get_autocommit(db))
        return;
    if (sync_types_at_.size() >= max_folders_kept)
        sync_types_at_.clear();
    sync_types_at_[{task_id, relative_path}] = sync_type;
}

std::optional<int> folder_rights_memo::find_task(std::int64_t folder_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tasks_.find(folder_id);
    if (found == tasks_.end())
        return std::nullopt;
    return found->second;
}

void folder_rights_memo::keep_task(sqlite3* db, std::int64_t folder_id, int task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db != db_ || !sqlite3_get_autocommit(db))
        return;
    if (tasks_.size() >= max_folders_kept)
        tasks_.clear();
    tasks_[folder_id] = task_id;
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
