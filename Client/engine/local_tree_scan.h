#pragma once

// The reconciliation of a task's local folder with its remote tree at the first
// synchronisation. One walk over the remote tree compares every folder and file with the disk:
// what matches by name gives the local tree its remote ids; what differs becomes start-up
// events (uploads, downloads, folder creations, deletions of remote elements) held back until
// the task is ready, or a deletion to the recycle bin, as the task's first-synchronisation
// direction decides. Every synchronised folder gets its marker; every path the walk
// deletes or has deleted is listed in a file on the user's desktop.
//
// Paths are UTF-8 with "/" separators.

#include "api/apifunctions.h"
#include "database/taskmanager.h"
#include "engine/user_report_file.h"

#include <cstdint>
#include <string>
#include <vector>

class FileInfo;
class FolderInfo;

class local_tree_scan {
public:
    local_tree_scan(apifunctions api, int task_id, std::string root_path);

    // The walk from the task's two roots; whether it queued a creation, an upload or a download
    // (deletions and rights checks do not count). True at once when either tree is missing.
    bool run(FolderInfo* local, FolderInfo* remote);
    // Closes the deleted-files log and deletes it.
    void discard_log();

    bool log_written() const { return log_written_; }
    std::string log_path() const { return log_.path(); }
    InitSyncPriority priority() const { return priority_; }

private:
    void walk(FolderInfo* local, FolderInfo* remote, const std::string& folder);
    void visit_subfolder(FolderInfo* local, FolderInfo* remote, FolderInfo* sub, const std::string& folder,
                         std::vector<std::string>& local_folders);
    void visit_file(FolderInfo* local, FolderInfo* remote, FileInfo* file, const std::string& folder,
                    std::vector<std::string>& local_files);
    void handle_empty_remote_folder(FolderInfo* remote_folder, const std::string& path);
    void keep_marker(const std::string& folder, std::int64_t folder_id);
    void report_progress();

    void queue_local(const std::string& path, int type, bool is_file);
    void queue_remote(int type, std::int64_t target_id, std::int64_t parent_id, bool partial_sync = false);
    // Deletes to the recycle bin; on success the deletion is announced as the client's own
    // and the path (with what it held) written to the log.
    bool recycle(const std::string& path, bool announce);
    void log_path(const std::string& path);

    bool uploads_local_only() const { return priority_ == Local || priority_ == None || priority_ == Import; }

    apifunctions api_;
    int task_id_;
    std::string root_path_;
    InitSyncPriority priority_;
    bool first_call_ = true;
    bool events_queued_ = false;
    bool log_written_ = false;
    std::int64_t folder_count_ = 0;
    std::int64_t folders_done_ = 0;
    int last_percent_ = 0;
    user_report_file log_;
};

// Gives the local node the remote node's id, parent id and sync bits, then the same to every
// local subfolder and file that has a remote one of exactly the same name.
void copy_remote_ids(FolderInfo* local, const FolderInfo* remote);
