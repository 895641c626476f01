/*
 * Copies file descriptions into a waiting list and hands them to the database in groups, a
 * thread-local pointer giving the handlers of a batch the list to add to.
 */
#include "engine/remote_file_rows.h"

#include "api/model/fileinfo.h"
#include "database/databasemanager.h"
#include "engine/tree_walk.h"

namespace {
thread_local remote_file_rows* batch_rows = nullptr;
}  // namespace

remote_file_rows::~remote_file_rows() { write(); }

void remote_file_rows::keep(int task_id, const FileInfo& file) {
    // One task's rows to a commit.
    if (!rows_.empty() && task_id != task_id_) write();
    // Changed only after the write above, which stores the waiting rows under the old id.
    task_id_ = task_id;
    rows_.push_back(tree_walk::copy_of(file));
    ids_.insert(file.id);
    if (rows_.size() >= rows_per_commit) write();
}

void remote_file_rows::write() {
    if (rows_.empty()) return;
    std::vector<databasemanager::file_row> rows;
    rows.reserve(rows_.size());
    // These are raw pointers into rows_, which must stay filled until storeFiles returns.
    for (const std::unique_ptr<FileInfo>& file : rows_) rows.push_back({file.get(), false, true});
    databasemanager::instance()->storeFiles(rows, task_id_);
    rows_.clear();
    ids_.clear();
}

remote_file_rows* remote_file_rows::of_this_thread() { return batch_rows; }

remote_file_rows::batch_scope::batch_scope(remote_file_rows& rows) { batch_rows = &rows; }

remote_file_rows::batch_scope::~batch_scope() {
    if (batch_rows) batch_rows->write();
    batch_rows = nullptr;
}
