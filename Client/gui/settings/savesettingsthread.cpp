/*
 * Compares the tabs' records with the configuration snapshot handed to the constructor and applies
 * what differs to the configuration holder and the live services. The task check runs first
 * because it alone can end the run, and nothing has been applied by then. The comparisons read the
 * snapshot, not the holder, so they keep their answer while the holder changes; the proxy is the
 * exception, overwritten in the snapshot once it has been compared. One flag gathers whether the
 * configuration must be written at the end.
 */
#include "gui/settings/savesettingsthread.h"

#include "api/apimanager.h"
#include "app/helper_setup.h"
#include "core/genericcontainer.h"
#include "core/logger.h"
#include "core/message_keys.h"
#include "core/msgdispatch.h"
#include "core/registry_utils.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/applicationinitialisation.h"
#include "engine/task_states_publication.h"
#include "filesystem/application_folders.h"
#include "gui/settings/lan_sharing_save.h"
#include "gui/settings/task_validation.h"
#include "shellserver/explorer_refresh.h"
#include "transfers/connectionspeedmanager.h"

#include <memory>

namespace {

// At most so many tasks watch their folder with the system's change notifications; the others
// poll.
constexpr int native_watcher_limit = 5;

void tell_user(int level, guilogging::guilogging kind, const std::string& key, const std::string& argument = {}) {
    logger::instance()->log(translations::instance()->tr(key, argument), level, kind);
}

// The host, port and credentials count even while the proxy is off, so a new password for a
// disabled proxy is still a change. A field missing here would not be noticed when it alone
// changes.
bool same_proxy(const proxyconfig& a, const proxyconfig& b) {
    return a.useproxy == b.useproxy && a.proxyauto == b.proxyauto && a.host == b.host && a.port == b.port &&
           a.type == b.type && a.user == b.user && a.password == b.password;
}

}  // namespace

SaveSettingsThread::SaveSettingsThread(const serverconfig& settings, const BandwidthLimits& limits,
                                       const TaskChanges& tasks, const GeneralTabValues& general,
                                       const proxyconfig& proxy, const LanSyncSettings& lan)
    : QThread(nullptr), settings_(settings), limits_(limits), tasks_(tasks), general_(general), proxy_(proxy),
      lan_(lan) {}

// A rate matters only while its limit is on: with the upload limit off on both sides, going from
// 100 to 200 is no difference, but switching the limit on is one whatever the rate.
bool SaveSettingsThread::speed_limits_differ() const {
    if (limits_.limit_upload != settings_.limitUpload || limits_.limit_download != settings_.limitDownload)
        return true;
    if (limits_.limit_upload && static_cast<double>(limits_.max_upload) != settings_.maxUpload) return true;
    return limits_.limit_download && static_cast<double>(limits_.max_download) != settings_.maxDownload;
}

bool SaveSettingsThread::proxy_differs() const { return !same_proxy(proxy_, settings_.proxy); }

bool SaveSettingsThread::lan_differs() const { return !same_lan_settings(lan_, settings_.lansync); }

bool SaveSettingsThread::settings_differ() const {
    return general_.startup_launch != settings_.startupLaunch ||
           general_.transfers_notifications != settings_.transfersNotifications ||
           general_.accept_reports != settings_.acceptReports || general_.shell_helper != settings_.helper ||
           general_.auto_lock != settings_.autoLock || speed_limits_differ() || proxy_differs() || lan_differs();
}

void SaveSettingsThread::run() {
    const bool tasks_changed = !tasks_.removed.empty() || !tasks_.added.empty();
    if (tasks_changed) {
        apifunctions api = apimanager::instance()->get_api();
        // Returning here leaves validateSettings() unsent, so the window is not told to hide and
        // the user can correct the tasks.
        if (!validate_added_tasks(settings_.tasks, tasks_, api)) return;
        // Set before the tasks are started: the configuration is written even if an added task
        // fails to start and is taken back.
        changed_ = true;
    }
    if (settings_differ()) changed_ = true;
    if (changed_) tell_user(loglevel::info, guilogging::state, "TL_GUI_SAVING_SETTINGS_MSG");

    // Reached also when nothing differs, so a save without changes still lets the window go.
    emit validateSettings();

    apply_general_flags();
    // Removed tasks go before added ones start, so a folder taken out and put back in one save
    // does not have its old task running beside the new one.
    remove_tasks();
    add_tasks();
    // The snapshot still holds the earlier helper choice, so this comparison works although the
    // general flags have been applied.
    if (tasks_changed || general_.shell_helper != settings_.helper) notify_associations_changed();
    if (speed_limits_differ()) apply_speed_limits();
    if (proxy_differs()) apply_proxy();
    // Called on each save that passes the check; lan_differs() only helps to decide whether
    // changed_ is raised.
    save_lan_settings(settings_, lan_);

    // Comes last, so that the setters for flags, tasks, limits and proxy have all run before the
    // configuration is written.
    if (changed_) {
        configurationmanager::instance()->save();
        tell_user(loglevel::info, guilogging::state, "TL_GUI_SETTINGS_SAVED_MSG");
    }
}

// A value goes to the holder only where it differs from the snapshot, so one the user left alone
// does not overwrite a change made elsewhere since the snapshot was read.
void SaveSettingsThread::apply_general_flags() {
    configurationmanager* holder = configurationmanager::instance();
    if (general_.startup_launch != settings_.startupLaunch) {
        set_autostart(general_.startup_launch);
        holder->set_startup_launch(general_.startup_launch);
    }
    if (general_.transfers_notifications != settings_.transfersNotifications)
        holder->set_transfers_notifications(general_.transfers_notifications);
    if (general_.locks_notifications != settings_.locksNotifications)
        holder->set_locks_notifications(general_.locks_notifications);
    if (general_.config_locked != settings_.isConfigLocked) {
        holder->set_config_locked(general_.config_locked);
        // The lock is not part of settings_differ(), so the flag is raised here; without it, a
        // save that changes only the lock would not be written.
        changed_ = true;
    }
    if (general_.accept_reports != settings_.acceptReports) holder->set_accept_reports(general_.accept_reports);
    if (general_.platform_trash != settings_.kvTrash) {
        holder->set_platform_trash(general_.platform_trash);
        apimanager::instance()->set_use_trash(general_.platform_trash);
    }
    if (general_.system_trash != settings_.osTrash) holder->set_os_trash(general_.system_trash);
    if (general_.shell_helper != settings_.helper) apply_shell_helper();
    if (general_.auto_lock != settings_.autoLock) holder->set_auto_lock(general_.auto_lock);
}

// The steps that can refuse come first: only after the system check and the registration succeed
// is the flag stored and the state information written or deleted.
void SaveSettingsThread::apply_shell_helper() {
    const bool on = general_.shell_helper;
    if (on && !helpers_supported_os()) {
        tell_user(loglevel::error, guilogging::error, "TL_GUI_HELPER_OS_NOT_SUPPORTED");
        return;
    }
    // The installer reports its own failures; the stored flag then stays as it was.
    if (!(on ? register_helpers() : unregister_helpers())) return;
    configurationmanager::instance()->set_helper(on, false);
    if (on) {
        registry_write_states(get_statescache_db_path());
        // The entries synced while the icons were off show their state at once.
        publish_running_task_states();
    } else
        registry_delete_states();
}

// Takes each task out of the task manager, the first-synchronisation records and the running
// engine. No result is looked at, so trouble with one step does not hold back the others.
void SaveSettingsThread::remove_tasks() {
    for (const TaskListEntry& entry : tasks_.removed) {
        log_debug_string("[DBG] Tache de synchronisation supprimee : " + entry.local_folder);
        TaskManager::instance()->removeTask(entry.task_id);
        databasemanager::instance()->deleteTaskSync(entry.task_id);
        applicationinitialisation::instance()->remove_sync_task(entry.task_id, entry.local_folder);
    }
}

// Each task is stored first, because the later steps need its id, then registered and started. One
// that cannot be stored or started is reported, and the loop goes on with the next folder.
void SaveSettingsThread::add_tasks() {
    if (tasks_.added.empty()) return;
    apimanager* session = apimanager::instance();
    apifunctions api = session->get_api();
    const accountinfos account = session->get_accountinfos();
    configurationmanager* holder = configurationmanager::instance();
    serverconfig current;
    // Read afresh from the holder, since the snapshot still lists the tasks just removed.
    holder->get_config(&current);
    int native_count = 0;
    // Automatic counts like Native. Three Automatic, one Native and two Poller tasks give 4, below
    // the limit of 5, so the first added task stays Automatic; with one more Automatic task it
    // would become a Poller.
    for (const synctask& task : current.tasks)
        if (task.filewatchertype == Automatic || task.filewatchertype == Native) ++native_count;

    TaskManager* task_manager = TaskManager::instance();
    for (const TaskListEntry& entry : tasks_.added) {
        log_debug_string("[DBG] Tache de synchronisation ajoutee : \"" + entry.local_folder +
                         "\" reinitDir=" + std::to_string(entry.init_sync_priority) +
                         " remoteFolderId=" + std::to_string(entry.remote_folder_id));
        synctask task;
        task.local_folder = entry.local_folder;
        task.remote_folder_Id = entry.remote_folder_id;
        task.override_mode = OverrideAuto;
        task.sync_mode = TwoWays;
        task.filewatchertype = Automatic;
        task.initsyncpriority = "none";
        task.id = holder->add_task(entry.local_folder, entry.remote_folder_id, TwoWays, OverrideAuto);
        // The run-time entry and the first-synchronisation choice exist only for a stored task.
        if (task.id != 0) {
            auto info = std::make_unique<TaskInfo>();
            info->local_path = entry.local_folder;
            info->task_id = task.id;
            info->remote_root_id = entry.remote_folder_id;
            info->init_sync_priority = entry.init_sync_priority;
            // Ownership of the entry passes to the task manager; the first-synchronisation record
            // is written only if the manager accepts it.
            if (task_manager->addTask(std::move(info)))
                databasemanager::instance()->addTaskSync(task.id, TaskManager::priority_name(entry.init_sync_priority),
                                                         entry.already_synced);
        }
        if (native_count >= native_watcher_limit) task.filewatchertype = Poller;

        bool fatal = true;
        // An id of 0 means the task was not stored; the short circuit keeps it from the engine and
        // leads to the failure branch.
        const bool started = task.id != 0 && applicationinitialisation::instance()->start_sync_task(
                                                 task, api, account.id, settings_.secureCompare, fatal);
        if (started) {
            session->set_has_tasks(true);
            if (task.filewatchertype == Native) ++native_count;
            applicationinitialisation::instance()->log_presync_start();
            auto announcement = std::make_unique<msgdispatch::message>();
            announcement->set(TASK_OP_TASKID, task.id);
            announcement->set(TASK_OP_ADDED, true);
            msgdispatch::instance()->post(std::move(announcement), TASK_OP_GROUP);
            continue;
        }
        // Nothing of a task that did not start stays behind: no configured task, no run-time
        // entry, no first-synchronisation record.
        if (task.id != 0) {
            holder->remove_task(task.id);
            task_manager->removeTask(task.id);
            databasemanager::instance()->deleteTaskSync(task.id);
        }
        // In this line taid=0 marks a task that could not be stored; another id marks one that was
        // stored but did not start.
        logger::instance()->log(
            "[API] Une erreur s'est produite lors de l'initialisation de la tache de synchronisation. taid=" +
                std::to_string(task.id),
            loglevel::error);
        tell_user(loglevel::error, guilogging::error, "TL_GUI_SAVE_TASK_ERROR", entry.local_folder);
    }
}

// The speed manager takes 0.0 for no limit, while the configuration gets the switch and the rate
// apart. With the upload limit off and a rate of 200, the manager receives 0.0 and the
// configuration false and 200, so the rate is still there when the limit is turned on again.
void SaveSettingsThread::apply_speed_limits() {
    ConnectionSpeedManager* speed = ConnectionSpeedManager::instance();
    speed->set_max_upload_speed(limits_.limit_upload ? static_cast<double>(limits_.max_upload) : 0.0);
    speed->set_max_download_speed(limits_.limit_download ? static_cast<double>(limits_.max_download) : 0.0);
    configurationmanager::instance()->set_bandwidth_limits(limits_.limit_upload, limits_.max_upload,
                                                           limits_.limit_download, limits_.max_download);
}

// The session takes a whole serverconfig, so the new proxy is put into the snapshot first. From
// then on proxy_differs() is false: compare before calling this.
void SaveSettingsThread::apply_proxy() {
    settings_.proxy = proxy_;
    apimanager::instance()->apply_proxy(settings_);
    configurationmanager::instance()->set_proxy_settings(proxy_);
}
