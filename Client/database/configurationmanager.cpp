/*
 * Holds the current configuration in memory and moves it to and from the database manager. Setters
 * alter only the held record; saving, adding or removing a task writes the whole record and then
 * replaces it with what a fresh read returns, so memory follows the database even after a failed
 * write. A read that failed blocks the next write, because the record held in its place contains
 * only defaults. Work outside the holder, such as icons, links and rights, is done between two
 * short holds of the data lock while the outer lock stays taken.
 */
#include "database/configurationmanager.h"

#include "api/model/remoteevententity.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/shell_helpers.h"
#include "filesystem/application_folders.h"
#include "filesystem/ntfs_rights.h"

#include <algorithm>

configurationmanager* configurationmanager::instance_ = nullptr;

// Nothing is saved here, so setter changes not yet written are lost with the object.
void configurationmanager::destroy_instance() {
    delete instance_;
    instance_ = nullptr;
}

configurationmanager::configurationmanager() {
    // Builds the database manager before either lock is taken; load_config needs it.
    databasemanager::instance();
    std::lock_guard<std::mutex> outer(outer_mutex_);
    std::lock_guard<std::mutex> data(data_mutex_);
    load_config();
}

void configurationmanager::load_config() {
    current_.reset();
    // Starts as failed, so an outcome that is never filled in counts as unreadable and blocks
    // writing.
    configdb::read_outcome outcome = configdb::read_outcome::failed;
    std::unique_ptr<serverconfig> stored = databasemanager::instance()->getConfig(&outcome);
    unreadable_ = outcome == configdb::read_outcome::failed;
    // Defaults are held for all three reasons a read gives no record, but only a failed read sets
    // unreadable_. An absent or refused row may therefore be replaced by the next save.
    if (!stored) {
        default_config_ = true;
        current_ = std::make_unique<serverconfig>();
        return;
    }
    current_ = std::move(stored);
    if (current_->username.empty())
        logger::instance()->log("[DBG] Nom d'utilisateur non renseigne.", loglevel::debug);
}

bool configurationmanager::write_and_reload() {
    // The reload retries the read. If it succeeds, the flag clears and a later call can write, but
    // this call still returns false and the changes held in memory are dropped.
    if (unreadable_) {
        logger::instance()->log(
            "[CFG] Configuration enregistree illisible : ecriture refusee pour ne pas la remplacer",
            loglevel::error);
        load_config();
        return false;
    }
    const bool written = databasemanager::instance()->saveConfig(*current_);
    load_config();
    return written;
}

void configurationmanager::reload() {
    std::lock_guard<std::mutex> outer(outer_mutex_);
    std::lock_guard<std::mutex> data(data_mutex_);
    load_config();
}

bool configurationmanager::save() {
    std::lock_guard<std::mutex> outer(outer_mutex_);
    std::lock_guard<std::mutex> data(data_mutex_);
    // After a failed read the empty task list comes from the defaults and says nothing about the
    // stored tasks, so the caches are kept.
    if (current_->tasks.empty() && !unreadable_)
        databasemanager::instance()->clearCaches();
    return write_and_reload();
}

int configurationmanager::add_task(const std::string& local_folder, std::int64_t remote_folder_id,
                                   SyncMode sync_mode, OverrideMode override_mode) {
    std::lock_guard<std::mutex> outer(outer_mutex_);
    {
        std::lock_guard<std::mutex> data(data_mutex_);
        synctask task;
        // Id 0 marks the task as new, which makes write_tasks insert it and lets the database
        // choose the id.
        task.id = 0;
        task.local_folder = local_folder;
        task.remote_folder_Id = remote_folder_id;
        task.sync_mode = sync_mode;
        task.override_mode = override_mode;
        task.filewatchertype = Automatic;
        task.initsyncpriority = "none";
        current_->tasks.push_back(task);
        write_and_reload();
    }
    // The data lock is released by now, because these calls may read the configuration on this
    // thread.
    set_sync_folder_icon(local_folder);
    add_folder_to_links_default(local_folder);

    std::lock_guard<std::mutex> data(data_mutex_);
    // The reload replaced the record, so the pushed task is gone and its id is known only from the
    // stored row. It is looked up by remote folder, the first match being returned; if the write
    // failed and no other task has that folder, the result is 0.
    for (const synctask& task : current_->tasks) {
        if (task.remote_folder_Id == remote_folder_id)
            return task.id;
    }
    return 0;
}

// Works in three phases: copy the folder under the data lock, clean up with the lock released,
// then take it again to erase the task and write. An unknown id skips the clean-up but still goes
// through the write and reload.
bool configurationmanager::remove_task_outer_held(int task_id) {
    std::string folder;
    bool found = false;
    {
        std::lock_guard<std::mutex> data(data_mutex_);
        for (const synctask& task : current_->tasks) {
            if (task.id == task_id) {
                folder = task.local_folder;
                found = true;
                break;
            }
        }
    }
    if (found) {
        remove_sync_folder_icon(folder);
        logger::instance()->log(
            translations::instance()->tr("TL2_FSR_TASK_REINIT", folder, std::to_string(task_id)),
            loglevel::info);
        // A failure to restore the rights is logged and does not stop the removal, otherwise the
        // task could not be removed while its folder refuses the change.
        try {
            kestro::ntfs::clean_rights(folder);
        } catch (const kestro::ntfs::rights_change_exception&) {
            logger::instance()->log(translations::instance()->tr("TL2_FSR_SYNC_EXCEPTION", folder),
                                    loglevel::error);
        }
        remove_folder_from_links(folder);
        databasemanager::instance()->deleteSyncDir(folder);
        databasemanager::instance()->deleteTaskCache(task_id);
    }

    std::lock_guard<std::mutex> data(data_mutex_);
    auto& tasks = current_->tasks;
    // Searched again instead of reusing the first lookup, because the record was unlocked during
    // the clean-up and a position found earlier might no longer be valid.
    const auto held = std::find_if(tasks.begin(), tasks.end(),
                                   [&](const synctask& task) { return task.id == task_id; });
    if (held != tasks.end())
        tasks.erase(held);
    if (tasks.empty())
        databasemanager::instance()->clearCaches();
    write_and_reload();
    return found;
}

bool configurationmanager::remove_task(int task_id) {
    std::lock_guard<std::mutex> outer(outer_mutex_);
    return remove_task_outer_held(task_id);
}

void configurationmanager::remove_all_tasks() {
    std::lock_guard<std::mutex> outer(outer_mutex_);
    // The loop runs over a copy because each removal reloads the record, which destroys the task
    // list being walked.
    serverconfig copy;
    {
        std::lock_guard<std::mutex> data(data_mutex_);
        copy = *current_;
    }
    for (const synctask& task : copy.tasks)
        remove_task_outer_held(task.id);

    std::lock_guard<std::mutex> data(data_mutex_);
    // The whole record goes back to defaults, so account, tokens and other settings are reset
    // along with the tasks.
    current_ = std::make_unique<serverconfig>();
    databasemanager::instance()->clearCaches();
    write_and_reload();
}

QList<RemoteEventEntity> configurationmanager::get_event_numbers(int task_id) {
    return databasemanager::instance()->getEventNumbersOfTask(task_id);
}

bool configurationmanager::delete_event_numbers(int task_id) {
    return databasemanager::instance()->deleteEventNumbers(task_id);
}

// Relies on the rows coming in ascending order. With 5 and 6 done, 7 not done, 8 done and 9 not
// done, the base is 6 and the ids are 7, 8, 9: event 8 is listed although done, since it follows
// an unfinished one. If all are done, the base is the last id and the list is empty. A task
// without rows gives base 0 and no ids, not null.
std::unique_ptr<pendingevents> configurationmanager::get_pending_events(unsigned task_id) {
    const int task = static_cast<int>(task_id);
    auto ordered = databasemanager::instance()->getEventNumbersOrdered(task);
    if (!ordered)
        return nullptr;
    auto pending = std::make_unique<pendingevents>();
    // The base is set once: an event id of 1 gives base 0, which must not read as "unset".
    bool base_set = false;
    bool collecting = false;
    for (const ordered_event& event : *ordered) {
        const auto id = static_cast<std::uint64_t>(event.event_id);
        if (event.done) {
            // Until the first unfinished event the base moves forward with each done one; after
            // that it is fixed.
            if (!collecting) {
                pending->base_event_id = id;
                base_set = true;
            } else {
                pending->event_ids.push_back(id);
            }
        } else {
            // When the very first row is unfinished, the base is the id just before it: 7 gives 6.
            if (!base_set) {
                pending->base_event_id = id - 1;
                base_set = true;
            }
            pending->event_ids.push_back(id);
            collecting = true;
        }
    }
    // The row at the base itself is kept, so the next call can find the same base again. Base 0
    // has nothing below it to delete.
    if (pending->base_event_id != 0)
        databasemanager::instance()->deleteEventNumbersBelow(
            task, static_cast<qint64>(pending->base_event_id));
    return pending;
}

// Like the other setters, this reaches the database only with the next write; a reload before that
// discards it.
void configurationmanager::set_access_token(const std::string& token) {
    change([&](serverconfig& c) { c.access_token = token; });
}

void configurationmanager::set_refresh_token(const std::string& token) {
    change([&](serverconfig& c) { c.refresh_token = token; });
}

void configurationmanager::set_username(const std::string& name) {
    change([&](serverconfig& c) { c.username = name; });
}

void configurationmanager::set_account_id(const std::string& id) {
    change([&](serverconfig& c) { c.accountid = id; });
}

void configurationmanager::set_login_settings(const std::string& host, int port, bool use_ssl,
                                              const std::string& account_id,
                                              const std::string& username,
                                              const std::string& access_token,
                                              const std::string& refresh_token,
                                              bool log_to_console, const std::string& log_file,
                                              const proxyconfig& proxy, bool is_config_locked,
                                              bool rights_enabled) {
    // All login fields change under one hold of the lock, so a copy taken by another thread cannot
    // pair the new host with the old tokens.
    change([&](serverconfig& c) {
        c.apiHost = host;
        c.port = port;
        c.useSsl = use_ssl;
        c.accountid = account_id;
        c.username = username;
        c.access_token = access_token;
        c.refresh_token = refresh_token;
        c.logToConsole = log_to_console;
        c.logFile = log_file;
        c.proxy = proxy;
        c.isConfigLocked = is_config_locked;
        c.rightsenabled = rights_enabled;
    });
}

void configurationmanager::set_bandwidth_limits(bool limit_upload, double max_upload,
                                                bool limit_download, double max_download) {
    change([&](serverconfig& c) {
        c.limitUpload = limit_upload;
        c.maxUpload = max_upload;
        c.limitDownload = limit_download;
        c.maxDownload = max_download;
    });
}

void configurationmanager::set_proxy_settings(const proxyconfig& proxy) {
    change([&](serverconfig& c) { c.proxy = proxy; });
}

void configurationmanager::set_lan_sync_settings(const lansyncconfig& lansync) {
    change([&](serverconfig& c) { c.lansync = lansync; });
}

// An id that matches no task changes nothing and is not reported. For a stored task, write_tasks
// picks up the difference at the next save.
void configurationmanager::set_task_filewatcher_type(int task_id, FileWatcherType type) {
    change([&](serverconfig& c) {
        for (synctask& task : c.tasks) {
            if (task.id == task_id)
                task.filewatchertype = type;
        }
    });
}

void configurationmanager::set_task_sync_mode(int task_id, SyncMode mode) {
    change([&](serverconfig& c) {
        for (synctask& task : c.tasks) {
            if (task.id == task_id)
                task.sync_mode = mode;
        }
    });
}

void configurationmanager::set_helper(bool enabled, bool apply) {
    // This path takes only the data lock, which is why code called while the outer lock is held
    // may use it.
    if (!apply) {
        change([&](serverconfig& c) { c.helper = enabled; });
        return;
    }
    // The registration may read the configuration on this thread: run it unlocked, with the
    // outer lock keeping two such changes from crossing.
    std::lock_guard<std::mutex> outer(outer_mutex_);
    bool current = false;
    // Used here only to read the flag under the data lock, which is free again before the helpers
    // are called.
    change([&](serverconfig& c) { current = c.helper; });
    const auto helpers = seam<shell_helpers>::get();
    // Testing for missing helpers first lets the next two branches use the pointer without a
    // check. When the flag already has the wanted value, no branch runs.
    if (current != enabled && !helpers)
        logger::instance()->log("[CFG] Enregistrement des extensions indisponible", loglevel::error);
    else if (current && !enabled)
        helpers->unregister_helpers();
    else if (!current && enabled)
        helpers->register_helpers();
    change([&](serverconfig& c) { c.helper = enabled; });
}

void configurationmanager::set_accept_reports(bool value) {
    change([&](serverconfig& c) { c.acceptReports = value; });
}

void configurationmanager::set_auto_lock(bool value) {
    change([&](serverconfig& c) { c.autoLock = value; });
}

void configurationmanager::set_config_locked(bool value) {
    change([&](serverconfig& c) { c.isConfigLocked = value; });
}

void configurationmanager::set_startup_launch(bool value) {
    change([&](serverconfig& c) { c.startupLaunch = value; });
}

void configurationmanager::set_locks_notifications(bool value) {
    change([&](serverconfig& c) { c.locksNotifications = value; });
}

// Changes the held value only; the logger is not told from here.
void configurationmanager::set_logging_level(int level) {
    change([&](serverconfig& c) { c.loggingLevel = level; });
}

void configurationmanager::set_transfers_notifications(bool value) {
    change([&](serverconfig& c) { c.transfersNotifications = value; });
}

void configurationmanager::set_platform_trash(bool value) {
    change([&](serverconfig& c) { c.kvTrash = value; });
}

void configurationmanager::set_os_trash(bool value) {
    change([&](serverconfig& c) { c.osTrash = value; });
}

// Changes the held flag alone; no folder's rights are touched by this call.
void configurationmanager::set_rights_enabled(bool value) {
    change([&](serverconfig& c) { c.rightsenabled = value; });
}
