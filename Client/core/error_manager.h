#pragma once

// The registry of the synchronisation errors a user can act on. Threads report failures file
// by file; the manager merges each report with the errors of its kind already registered, so
// that one problem (a folder too deep, an exhausted quota, a refused name under one folder)
// gives one notification. Notifications are property bags posted to ERROR_NOTIF_GROUP; their
// actions call back into the manager (hide forgets the error, retry repeats what failed).
//
// What lies above the core is reached through seams (platform_queries, session_control,
// transfer_pause, sync_tree_registry, sync_event_queue, sync_task_removal, sync_configuration,
// local_folder_deletion); a missing seam is a service that cannot be reached.
//
// Lock order: the errors lock, then the retry lock, then the dispatcher's locks. The errors
// lock is released around every platform call.

#include "core/error_kinds.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class error_manager : public std::enable_shared_from_this<error_manager> {
public:
    // Created empty on first use; after destroy_instance a fresh one is created.
    static error_manager* instance();
    // Forgets the manager. Actions of notifications still held do nothing from then on; a
    // retry that is running finishes on the old manager, which goes with it.
    static void destroy_instance();

    // A remote element whose local path is too long (from downloads and remote events).
    void add_path_too_long_error(std::uint64_t event_id, std::uint64_t element_id,
                                 std::uint64_t parent_id, bool is_file, const std::string& path,
                                 std::int32_t task_id);
    // A local entry whose path is longer than the file system takes, which cannot be read for
    // sending; task 0 stands for the task whose folder holds it. One error for a folder and what
    // lies in it.
    void add_local_path_too_long_error(const std::string& path, std::int32_t task_id);
    // The paths found too long by a task's first synchronisation: a notification, no error.
    void add_path_too_long_at_init_errors(const std::string& root_path,
                                          const std::vector<std::string>& paths);
    // The platform has the name under another letter case (a local creation was refused).
    void add_invalid_case_error_for_local_change(const std::string& path, std::int32_t task_id);
    // A local folder differing only in letter case kept a remote one from being created.
    void add_invalid_case_error_for_remote_change(const std::string& path, std::uint64_t remote_id,
                                                  std::int32_t task_id);
    // An upload refused because a quota is exhausted.
    void add_insufficient_remote_storage_error(const std::string& path, std::uint64_t folder_id,
                                               std::uint64_t size, std::int32_t task_id);
    void add_invalid_remote_name_error(const std::string& path, std::int32_t task_id);
    // A local name the platform can never hold: reported once for the folder that holds it.
    void add_invalid_local_name_error(const std::string& path, std::int32_t task_id);
    void add_insufficient_remote_right_error(const std::string& path, std::int32_t task_id);
    // The local disk has no room for a download: notifies once and pauses the transfers.
    void add_insufficient_local_storage_error();
    // A secure connection to the server was refused for that reason: one error per server,
    // replaced when the reason changes, until the server is trusted again. A new reason is also
    // told to the user at once (a log line of the GUI's error kind).
    void add_secure_connection_error(const std::string& origin, const std::string& reason);
    void remove_secure_connection_error(const std::string& origin);
    // A local path left alone to keep data safe; one error per reason and path (a new count
    // replaces the old one).
    void add_local_safety_error(local_safety_reason::local_safety_reason reason, const std::string& path,
                                std::uint64_t count = 0);
    // The cause went away (the folder is back, the file was replaced): its error goes.
    void remove_local_safety_error(local_safety_reason::local_safety_reason reason, const std::string& path);

    // Forgets the error (nothing happens for an unknown id); notify posts its removal.
    void remove_error(std::uint32_t id, bool notify);
    // Repeats what failed for errors of kinds 0, 3 and 5 (a local entry too long is looked at
    // again as a new local entry); false for other kinds, unknown ids and
    // while a retry of the same id runs. A failed retry keeps the error and, with
    // report_failure, posts the failed-retry message.
    bool retry(std::uint32_t id, bool report_failure);
    // Queues a local creation again for every refused upload of the error.
    bool requeue_storage_error_events(const insufficient_remote_storage_error& error);

    // The platform asked to delete the synchronised content: removes every task, drops the
    // session, deletes the task folders and closes the application.
    void on_user_content_deleted();
    // A task's remote root folder was deleted or became inaccessible: removes the task on a
    // thread of its own and tells the user.
    void on_task_remote_folder_lost_async(std::int32_t task_id, const std::string& root_path,
                                          bool deleted);
    void on_task_remote_folder_lost(std::int32_t task_id, const std::string& root_path,
                                    bool deleted);

    error_manager(const error_manager&) = delete;
    error_manager& operator=(const error_manager&) = delete;
    ~error_manager();

private:
    enum class verdict { keep, replace, replace_and_stop, covered };
    using judge = std::function<verdict(const error_base&)>;

    error_manager() = default;

    // The scan of a registration, errors lock held: false when the new error is covered
    // (nothing changes); otherwise the replaced errors are deleted and their ids returned.
    bool merge_scan(error_type::error_type kind, const judge& decide,
                    std::vector<std::uint32_t>& replaced);
    // Errors lock held: posts the removals, registers the error under the next id and posts
    // its notification.
    void register_error(std::unique_ptr<error_base> error, const std::vector<std::uint32_t>& replaced);
    void add_named_path_error(error_type::error_type kind, const std::string& path,
                              std::int32_t task_id, bool any_task);
    // Errors lock held by the caller.
    void add_invalid_case_error(bool replace, const std::string& path, std::int32_t task_id);
    void notify_removed(const std::vector<std::uint32_t>& ids);
    void post_added(const error_base& error);
    void post_failed_retry(std::uint32_t id);
    bool retry_in_progress(std::uint32_t id);
    error_callback callbacks_for(const error_base& error);
    std::unique_ptr<error_base> find_storage_match(const std::string& path, std::uint64_t folder_id,
                                                   std::int32_t task_id, std::uint32_t& old_id);
    void absorb_storage_errors(insufficient_remote_storage_error& error,
                               std::vector<std::uint32_t>& replaced);
    bool retry_path_too_long(const path2long_error& error);
    void resume_transfers(std::uint32_t id, bool report_failure);

    std::mutex errors_mutex;
    std::vector<std::unique_ptr<error_base>> errors;  // registration order
    std::uint32_t next_id = 0;
    std::mutex retry_mutex;
    std::vector<std::uint32_t> retries_in_progress;
};

// Writes the paths, one per CRLF-terminated line, to "rapport.txt" in the user's working area
// (UTF-8 with a byte-order mark) and opens it. True in every case; failures are logged.
bool write_path_list_report(std::vector<std::string> paths);

// Runs the action once on a new thread that is never joined.
void run_detached(std::function<void()> action);
