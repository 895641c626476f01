/*
 * Decides between the first-run setup and a normal start, and brings the stored state in line with
 * the answer. The checks run in order: default configuration, the "disconnectmode" property,
 * existing tasks, then a first task on the command line. Each path that answers true leaves the
 * API manager in disconnect mode; start_over also removes the tasks but carries a configuration
 * lock over.
 */
#include "app/first_run.h"

#include "api/apimanager.h"
#include "core/logger.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"

#include <QString>

namespace {

struct first_task {
    std::string local_folder;
    std::int64_t remote_folder_id = 0;
    SyncMode sync_mode = TwoWays;
    OverrideMode override_mode = OverrideAuto;
};

bool read_id(const char* text, std::int64_t& id) {
    bool ok = false;
    const qulonglong value = QString::fromLocal8Bit(text).toULongLong(&ok, 10);
    // The id is stored signed, so 9223372036854775807 is the largest accepted value. On failure id
    // keeps its old value.
    if (!ok || value > static_cast<qulonglong>(INT64_MAX)) return false;
    id = static_cast<std::int64_t>(value);
    return true;
}

// Accepts "override <side> <folder> <id>" and "download_only" or "upload_only" with "<folder>
// <id>". On false the task may be partly filled and must not be used.
bool first_task_from_arguments(int argc, char** argv, first_task& task) {
    if (argc < 2) return false;
    const std::string command = argv[1];
    if (argc == 5 && command == "override") {
        const std::string side = argv[2];
        task.local_folder = argv[3];
        task.sync_mode = TwoWays;
        // An unknown side is no error; it falls back to OverrideAuto.
        task.override_mode = side == "local" ? OverrideLocal : side == "remote" ? OverrideRemote : OverrideAuto;
        return read_id(argv[4], task.remote_folder_id);
    }
    if (argc == 4 && (command == "download_only" || command == "upload_only")) {
        task.local_folder = argv[2];
        const bool download = command == "download_only";
        task.sync_mode = download ? OneWayFromServer : OneWayFromClient;
        task.override_mode = download ? OverrideLocal : OverrideRemote;
        return read_id(argv[3], task.remote_folder_id);
    }
    return false;
}

void start_over(configurationmanager* holder) {
    // Read before anything is reset, as the lock and the server settings are restored from this
    // copy.
    serverconfig before;
    holder->get_config(&before);
    apimanager::instance()->set_disconnect_mode();
    holder->remove_all_tasks();
    if (!before.isConfigLocked) return;
    // A lock an administrator set outlives a change of user and a reset: the setup keeps it,
    // and the platform whose administrators may lift it stays with it.
    holder->set_login_settings(before.apiHost, before.port, before.useSsl, "", "", "", "",
                               before.logToConsole, before.logFile, before.proxy, true,
                               serverconfig().rightsenabled);
    if (!holder->save())
        logger::instance()->log("[CFG] Le verrouillage de la configuration n'a pas pu etre conserve",
                                loglevel::error);
}

}  // namespace

bool decide_first_run(bool default_config, int argc, char** argv) {
    configurationmanager* holder = configurationmanager::instance();
    if (default_config) {
        apimanager::instance()->set_disconnect_mode();
        return true;
    }
    std::string value;
    bool found = false;
    if (databasemanager::instance()->getProperty("disconnectmode", value, found) && found && value == "true") {
        start_over(holder);
        return true;
    }
    serverconfig config;
    holder->get_config(&config);
    // A configuration that already has tasks starts normally, and a first task on the command line
    // is not added.
    if (!config.tasks.empty()) return false;
    first_task task;
    if (first_task_from_arguments(argc, argv, task)) {
        holder->add_task(task.local_folder, task.remote_folder_id, task.sync_mode, task.override_mode);
        return false;
    }
    // Also reached when the arguments name a first task but its id is not a valid number.
    start_over(holder);
    return true;
}
