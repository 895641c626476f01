#pragma once

// The engine's start-up and the life of its sync tasks: the connection and the platform
// checks at start, the start of each task (its watcher, its caches checked, its first
// synchronisation, the events it missed while the client was off), and the removal of a task.
//
// Task starts and removals are serialised by one lock: the watcher registry they fill has none.

#include "database/configurationmanager.h"
#include "database/serverconfig.h"
#include "engine/local_event_entity.h"

#include <QList>

#include <boost/thread/thread.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class FolderInfo;
class apifunctions;

class applicationinitialisation {
public:
    // Created on first call, without locking (the first call comes before the engine threads).
    static applicationinitialisation* instance();
    static void destroy_instance();

    // The deleted-files report kept by the last first synchronisation; empty when none.
    std::string message();
    void set_message(const std::string& path);

    // --- Engine start-up. ---
    void create_singletons();
    void release_singletons();
    static void setup_logging(const serverconfig* config);
    // From a freshly read configuration to a running engine: true when every task is watched
    // and the pre-synchronisation runs. report_error tells whether the caller must still tell
    // the user that the start failed.
    bool initialise(bool& report_error);
    bool connect_at_startup(const serverconfig& config, apifunctions& api);
    // The callable run after each attempt of a retried platform call: on failure the
    // connection is dropped (without signing out) and the caller's client refreshed.
    using disconnect_callback = std::function<void(bool)>;
    bool fetch_public_config(apifunctions& api, const disconnect_callback& after_attempt);
    // Test knob: the retried platform checks of the start-up give up after so many attempts, waiting from
    // the first delay on, twice as long each time, at most max_delay.
    static void set_startup_retries(int attempts, std::chrono::milliseconds first_delay,
                                    std::chrono::milliseconds max_delay);
    // Test knobs: the password refusals waited for before the user is asked (20 s each), and
    // the pause before a connection is tried again.
    static void set_refused_password_pause(std::chrono::milliseconds pause);
    static void set_connect_retry_pause(std::chrono::milliseconds pause);

    // --- Task start. ---
    // Brings one task into service; false when it could not start. `fatal` is cleared when the
    // failure concerns only this task (paths too long for the disk).
    bool start_sync_task(synctask& task, apifunctions& api, const std::string& account_id, bool secure_compare,
                         bool& fatal);
    bool start_task_watcher(synctask& task);
    bool load_pending_event_numbers(const synctask& task, pendingevents& pending);
    std::unique_ptr<FolderInfo> fetch_remote_tree(const synctask& task, apifunctions& api);
    // Whether the task's cached trees and stored event numbers fit together and fit its sync
    // mode; when they do not, both are discarded and the task is marked for a new first
    // synchronisation.
    bool check_task_cache(synctask& task, pendingevents& pending, bool& fresh_start,
                          std::unique_ptr<FolderInfo>& local_cache, std::unique_ptr<FolderInfo>& remote_cache);
    // The first synchronisation of a task that has none behind it. When it runs, the disk tree
    // and the remote tree (fetched here when missing) go to the folder-tree registry and the
    // pointers given become empty. `listed_after_event` is the platform's latest event number as
    // read before the remote tree was listed; the task's events start from it.
    bool run_first_sync(synctask& task, bool& fresh_start, std::unique_ptr<FolderInfo>& local_cache,
                        std::unique_ptr<FolderInfo>& remote_cache, bool& fatal,
                        std::unique_ptr<FolderInfo>& local_disk_tree, std::unique_ptr<FolderInfo>& remote_tree,
                        apifunctions& api, const std::string& account_id,
                        std::optional<std::uint64_t> listed_after_event);
    // The platform's latest event number, asked again like the other start-up calls.
    std::optional<std::uint64_t> read_latest_event_retried(apifunctions& api);
    // Queues what the task missed while the client was off; false when it has no stored event
    // number or when held local deletions that nobody could confirm started a re-initialisation.
    bool generate_startup_events(const synctask& task, apifunctions& api, FolderInfo* local_disk_tree,
                                 FolderInfo* local_cache, FolderInfo* remote_cache, FolderInfo* remote_tree,
                                 bool secure_compare, const std::string& account_id, bool cache_checked);
    void log_presync_start();
    // The settings' switch of the file manager's helpers (overlay states).
    static bool helpers_enabled();

    // --- Task removal. ---
    // Stops the task's watcher, drains and cancels its queued and running work, forgets it in
    // every registry and posts the removal to the GUI. Blocks until its work has stopped.
    void remove_sync_task(int task_id, const std::string& local_folder);

    // More implied local deletions than this (or a mass deletion, mass_deletion_hold.h) are
    // held for the user's word; without it the client restarts for a new first synchronisation
    // instead of propagating them.
    static constexpr std::size_t deletion_guard = 1000;

    ~applicationinitialisation();

private:
    applicationinitialisation() = default;
    void stop_event_number_writer();

    // Stops a task that could not start: watcher, folder lock, state tree.
    void stop_task(const synctask& task);
    void forget_event_numbers(const synctask& task, pendingevents& pending);
    // Drops the task's caches and event numbers and marks it for a new first synchronisation.
    void start_over(const synctask& task, pendingevents& pending, std::unique_ptr<FolderInfo>& local_cache,
                    std::unique_ptr<FolderInfo>& remote_cache);
    // The task starts over from a first synchronisation in the direction that its sync mode
    // lets win: the folder for a task that only sends, "none" otherwise.
    void mark_for_reinitialisation(const synctask& task);
    // The platform's latest event is stored as handled for the task.
    static void store_handled_event(int task_id, std::int64_t event_id);
    // Local deletions implied by the comparison, the folders counted by their cached files.
    std::size_t count_implied_deletions(const QList<SharedLocalEvent>& events, int task_id, apifunctions& api);
    void reinitialise_automatically(int task_id, std::size_t count);

    // Platform calls the start-up must get through, retried with back-off; the result of the
    // last attempt.
    template <class Result>
    Result retried(const std::function<Result()>& call, const std::function<bool(const Result&)>& success,
                   const disconnect_callback& after_attempt);

    std::mutex message_mutex_;
    std::unique_ptr<boost::thread> event_number_writer_;
    std::string message_;
    std::recursive_mutex task_start_mutex_;
};
