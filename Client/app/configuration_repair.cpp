#include "app/configuration_repair.h"

#include "app/helper_setup.h"
#include "core/logger.h"
#include "database/configdb_schema.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/restart_scripts.h"
#include "filesystem/application_folders.h"
#include "platform/launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

void repair_configuration() {
    const QList<TaskInfo*> tasks = TaskManager::instance()->getTasks();
    if (tasks.isEmpty()) return;
    delete_temporary_files();
    for (const TaskInfo* task : tasks)
        if (task) databasemanager::instance()->updateTaskSync(task->task_id, false, "none");
    restart_application();
}

namespace {

// A configuration lock set by an administrator outlives the reset: a fresh config.db holds the
// lock, the platform whose administrators may lift it, where to log, and the way back to the
// setup, which keeps the lock whoever signs in next. No account, token or task is kept. The holder reloads
// it, so that a late save of this process writes nothing of the old account.
void keep_configuration_lock(const serverconfig& old) {
    databasemanager* db = databasemanager::instance();
    serverconfig locked;
    locked.isConfigLocked = true;
    locked.apiHost = old.apiHost;
    locked.port = old.port;
    locked.useSsl = old.useSsl;
    locked.proxy = old.proxy;
    locked.logToConsole = old.logToConsole;
    locked.logFile = old.logFile;
    locked.loggingLevel = old.loggingLevel;
    if (!configdb::create_schema(get_config_db_path()) || !db->saveConfig(locked) ||
        !db->addProperty("disconnectmode", "true")) {
        logger::instance()->log("[CFG] Reinitialisation : le verrouillage de la configuration n'a pas pu etre conserve",
                                loglevel::error);
    }
    configurationmanager::instance()->reload();
}

}  // namespace

void reset_configuration() {
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    databasemanager* db = databasemanager::instance();
    db->addProperty("disconnectmode", "true");
    for (const synctask& task : config.tasks) db->deleteTaskSync(task.id);
    QDir(QString::fromStdString(get_config_folder())).removeRecursively();
    if (config.isConfigLocked) keep_configuration_lock(config);
    delete_temporary_files();
    restart_application();
}

bool change_task_direction(int task_id, SyncMode mode) {
    configurationmanager* holder = configurationmanager::instance();
    serverconfig config;
    holder->get_config(&config);
    const auto task = std::find_if(config.tasks.begin(), config.tasks.end(),
                                   [task_id](const synctask& t) { return t.id == task_id; });
    if (task == config.tasks.end()) return false;
    const InitSyncPriority priority = mode == OneWayFromServer   ? Remote
                                      : mode == OneWayFromClient ? Local
                                                                 : None;
    logger::instance()->log("[CFG] Nouvelle direction de la tache de synchronisation taid=" + std::to_string(task_id) +
                                " direction=" + sync_mode_name(mode) +
                                " initpriority=" + TaskManager::priority_name(priority),
                            loglevel::info);
    holder->set_task_sync_mode(task_id, mode);
    holder->save();
    databasemanager* db = databasemanager::instance();
    std::string stored;
    bool synced = false;
    if (db->getTaskSync(task_id, stored, synced) == 1)
        db->updateTaskSync(task_id, false, TaskManager::priority_name(priority));
    else
        db->addTaskSync(task_id, TaskManager::priority_name(priority), false);
    restart_application();
    return true;
}

void restart_application() {
    // Only the desktop client offers repair and reset, so never the service form.
    const std::string script = exe_directory() + restart_script_file_name("reboot", false);
    delete_temporary_files();
    // Queued: the caller may run on any thread, and the loop ends when control returns to it.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, "quit", Qt::QueuedConnection);
    QThread::msleep(restart_pause_ms);
    plat::current_launcher().shell_execute("open", script, "\"" + script + "\"", false, nullptr);
}
