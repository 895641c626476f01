// The database manager's methods on config.db, apart from the event numbers.

#include "database/configdb_settings.h"
#include "database/configdb_small.h"
#include "database/configdb_tasks.h"
#include "database/databasemanager_frame.h"

// The lambda captures the arguments by reference. That holds because on_config hands back the
// work's own result, so the work has run before the arguments go out of scope.
bool databasemanager::addProperty(const std::string& name, const std::string& value) {
    return on_config(false,
                     [&](sqlite3* db) { return configdb::add_property(db, name, value); });
}

bool databasemanager::addSyncFolders(int task_id, const QList<qint64>& folder_ids) {
    return on_config(false, [&](sqlite3* db) {
        return configdb::add_sync_folders(db, task_id, folder_ids);
    });
}

// The result of configdb::add_task is narrowed to int, the type task ids have throughout this
// class; 0 goes in as the fallback result.
int databasemanager::addTask(const synctask& task) {
    return on_config(0, [&](sqlite3* db) { return static_cast<int>(configdb::add_task(db, task)); });
}

bool databasemanager::addTaskSync(int task_id, const std::string& priority, bool already_synced) {
    return on_config(false, [&](sqlite3* db) {
        return configdb::add_task_sync(db, task_id, priority, already_synced);
    });
}

bool databasemanager::deleteProperty(const std::string& name) {
    return on_config(false, [&](sqlite3* db) { return configdb::delete_property(db, name); });
}

bool databasemanager::deleteTask(int task_id) {
    return on_config(false, [&](sqlite3* db) { return configdb::delete_task(db, task_id); });
}

bool databasemanager::deleteTaskSync(int task_id) {
    return on_config(false, [&](sqlite3* db) { return configdb::delete_task_sync(db, task_id); });
}

QString databasemanager::getAccountId() {
    return on_config(QString(), [](sqlite3* db) { return configdb::account_id(db); });
}

// Null goes in as the fallback result. The outcome pointer is optional and is passed on to
// configdb::read_config as it came, null included.
std::unique_ptr<serverconfig> databasemanager::getConfig(configdb::read_outcome* outcome) {
    // Set before the database is asked for: if the work never runs, read_config has no chance to
    // write the outcome, and the caller would read whatever it held before.
    if (outcome)
        *outcome = configdb::read_outcome::failed;
    return on_config(std::unique_ptr<serverconfig>(),
                     [&](sqlite3* db) { return configdb::read_config(db, outcome); });
}

// value and found are written only from inside the work, so a call that gets no database leaves
// both as the caller had them. Look at the returned bool before either.
bool databasemanager::getProperty(const std::string& name, std::string& value, bool& found) {
    return on_config(false,
                     [&](sqlite3* db) { return configdb::get_property(db, name, value, found); });
}

// An empty list is also the fallback, so it does not prove that the task has no folders.
QList<qint64> databasemanager::getSyncFolders(int task_id) {
    return on_config(QList<qint64>(),
                     [&](sqlite3* db) { return configdb::sync_folders(db, task_id); });
}

// priority and already_synced are written only by the work; a returned 0 may mean that it never
// ran.
int databasemanager::getTaskSync(int task_id, std::string& priority, bool& already_synced) {
    return on_config(0, [&](sqlite3* db) {
        return configdb::get_task_sync(db, task_id, priority, already_synced);
    });
}

QList<tasksync_entry> databasemanager::getTaskSyncs() {
    return on_config(QList<tasksync_entry>(), [](sqlite3* db) {
        QList<tasksync_entry> entries;
        // Each record is copied field by field into the type callers know. The braces fill
        // tasksync_entry by position, so its fields must stay in this order.
        for (const configdb::tasksync_record& record : configdb::get_task_syncs(db))
            entries.append({record.task_id, record.priority, record.already_synced});
        return entries;
    });
}

bool databasemanager::saveConfig(const serverconfig& config) {
    return on_config(false, [&](sqlite3* db) { return configdb::save_config(db, config); });
}

bool databasemanager::setTaskAlreadySynced(int task_id, bool already_synced) {
    return on_config(false, [&](sqlite3* db) {
        return configdb::set_task_already_synced(db, task_id, already_synced);
    });
}

// The flag stands before the priority here, the reverse of addTaskSync. A string literal converts
// silently to bool, so check the order at each call.
bool databasemanager::updateTaskSync(int task_id, bool already_synced,
                                     const std::string& priority) {
    return on_config(false, [&](sqlite3* db) {
        return configdb::update_task_sync(db, task_id, already_synced, priority);
    });
}
