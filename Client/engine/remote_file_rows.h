#pragma once

// The platform-side rows of the files that a batch's creation handlers describe, written a few
// dozen to a commit instead of one commit each. The rows are written before anything can read
// them: before the batch hands its downloads on (they start once it ended), before a read of the
// description reference of a file whose row waits, and before the batch handles any event other
// than the creation of another file (whose handler reads no row but its own file's). A kill
// before the commit leaves the rows unwritten and their events open: handled again at the next
// start, they write them then, as a kill just before their handler would have.

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

class FileInfo;

class remote_file_rows {
public:
    // Rows waiting at most: a kill costs that many handlers run again; past a few dozen the
    // commit's own cost is shared enough.
    static constexpr std::size_t rows_per_commit = 32;

    remote_file_rows() = default;
    ~remote_file_rows();
    remote_file_rows(const remote_file_rows&) = delete;
    remote_file_rows& operator=(const remote_file_rows&) = delete;

    // The file's row to write as addFile(replace) would; a copy of it is kept.
    void keep(int task_id, const FileInfo& file);
    bool waits(std::int64_t file_id) const { return ids_.count(file_id) != 0; }
    void write();

    // The rows of the event batch running on the calling thread, if any.
    static remote_file_rows* of_this_thread();
    // Makes the rows the calling thread's for the scope, and writes what is left at its end.
    class batch_scope {
    public:
        explicit batch_scope(remote_file_rows& rows);
        ~batch_scope();
        batch_scope(const batch_scope&) = delete;
        batch_scope& operator=(const batch_scope&) = delete;
    };

private:
    int task_id_ = 0;
    std::vector<std::unique_ptr<FileInfo>> rows_;
    std::unordered_set<std::int64_t> ids_;
};
