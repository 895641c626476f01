#pragma once

#include "database/serverconfig.h"

#include <QList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RemoteEventEntity;

// Where the engine resumes a task's event stream: the last event known to be done before the
// first one that is not, and every event id from that one on.
struct pendingevents {
    std::uint64_t base_event_id = 0;
    std::vector<std::uint64_t> event_ids;
};

// The process-wide holder of the current settings record. Callers take copies (get_config);
// setters change the held record in memory only; save, add_task and remove_task write it to
// config.db and load back what was written.
//
// Locks: outer_mutex_ serialises the operations that rewrite the configuration, data_mutex_
// guards the record; outer before data, neither recursive. Calls that leave the holder (folder
// icons, shortcuts, rights and their repair, helper registration) run with data_mutex_ released
// but outer_mutex_ held, because what they call may read the configuration on the same thread.
// Such a callee may use get_config, is_default_config, the setters (set_helper without apply)
// and the event-number pass-throughs; it must never call reload, save, add_task, remove_task,
// remove_all_tasks or set_helper with apply, which take outer_mutex_ again and would wait for
// ever on their own thread.
class configurationmanager {
public:
    // Built on first use (which also builds the database manager). No lock: the first call
    // happens during start-up, before other threads use it.
    static configurationmanager* instance();
    static void destroy_instance();

    // Copies the held record into *out and returns out.
    serverconfig* get_config(serverconfig* out);
    // True once a load found no valid configuration; stays true for the process.
    bool is_default_config() const { return default_config_; }

    void reload();
    // Clears the caches first when there is no task; reloads whatever the write gave.
    bool save();

    // The id config.db gave the new task; 0 when it cannot be found after the reload.
    int add_task(const std::string& local_folder, std::int64_t remote_folder_id, SyncMode sync_mode,
                 OverrideMode override_mode);
    // False when no task had the id; the configuration is written and reloaded in every case.
    bool remove_task(int task_id);
    void remove_all_tasks();

    // Pass-throughs to the event-number table (no lock of the holder).
    QList<RemoteEventEntity> get_event_numbers(int task_id);
    bool delete_event_numbers(int task_id);
    // Null when the task's event numbers cannot be read. Rows below the base are deleted.
    std::unique_ptr<pendingevents> get_pending_events(unsigned task_id);

    void set_access_token(const std::string& token);
    void set_refresh_token(const std::string& token);
    void set_username(const std::string& name);
    void set_account_id(const std::string& id);
    void set_login_settings(const std::string& host, int port, bool use_ssl,
                            const std::string& account_id, const std::string& username,
                            const std::string& access_token, const std::string& refresh_token,
                            bool log_to_console, const std::string& log_file,
                            const proxyconfig& proxy, bool is_config_locked, bool rights_enabled);
    void set_bandwidth_limits(bool limit_upload, double max_upload, bool limit_download,
                              double max_download);
    void set_proxy_settings(const proxyconfig& proxy);
    void set_lan_sync_settings(const lansyncconfig& lansync);
    void set_task_filewatcher_type(int task_id, FileWatcherType type);
    void set_task_sync_mode(int task_id, SyncMode mode);
    // With apply, registers or unregisters the Explorer helpers when the flag changes.
    void set_helper(bool enabled, bool apply);
    void set_accept_reports(bool value);
    void set_auto_lock(bool value);
    void set_config_locked(bool value);
    void set_startup_launch(bool value);
    void set_locks_notifications(bool value);
    // The log's threshold, 0 (everything) to 6 (nothing).
    void set_logging_level(int level);
    void set_transfers_notifications(bool value);
    void set_platform_trash(bool value);
    void set_os_trash(bool value);
    void set_rights_enabled(bool value);

    configurationmanager(const configurationmanager&) = delete;
    configurationmanager& operator=(const configurationmanager&) = delete;

private:
    configurationmanager();

    // Both locks held by the caller.
    void load_config();
    bool write_and_reload();
    // Outer lock held, data lock not: the task's clean-up, then its removal from the record,
    // the write and the reload.
    bool remove_task_outer_held(int task_id);

    template <typename Change>
    void change(Change&& apply) {
        std::lock_guard<std::mutex> lock(data_mutex_);
        apply(*current_);
    }

    static configurationmanager* instance_;

    std::mutex outer_mutex_;
    std::mutex data_mutex_;
    std::atomic<bool> default_config_{false};
    // The last read of the stored record failed (as opposed to finding none): nothing may be
    // written until a read succeeds, or the defaults held meanwhile would replace it.
    bool unreadable_ = false;
    std::unique_ptr<serverconfig> current_;
};
