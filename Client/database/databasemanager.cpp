/*
 * Prepares the three local SQLite files at start-up, then serves calls on them. The first
 * instance() call settles the paths, moves aside files SQLite cannot use, creates what is missing
 * and runs the schema updater; the lookup indexes come last. Later work goes through on_config,
 * on_folders or on_states, which take the file's mutex and lend its kept connection. Start-up
 * holds all three mutexes itself, so nothing inside init() may call those helpers.
 */
#include "database/databasemanager.h"

#include "core/seam.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/configdb_schema.h"
#include "database/database_file_rescue.h"
#include "database/databasemanager_frame.h"
#include "database/dbupdater.h"
#include "database/folderscache.h"
#include "database/statescache.h"
#include "filesystem/application_folders.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/task_tree_lookup.h"
#include "platform/clock.h"

namespace {
databasemanager* manager_instance = nullptr;

bool file_exists(const std::string& path) { return genericfilesystem::exists_utf8(path); }

void delete_file(const std::string& path) {
    genericfilesystem::delete_fle_or_folder_utf8(path, false, true);
}
}  // namespace

databasemanager* databasemanager::instance() {
    if (!manager_instance) {
        manager_instance = new databasemanager();
        manager_instance->init();
        // The indexes wait until init() has returned: on_config and on_folders lock mutexes that
        // init() holds to its end, and a std::mutex cannot be locked twice by one thread.
        manager_instance->on_config(false, [](sqlite3* db) { return configdb::add_event_lookup_index(db); });
        manager_instance->on_folders(false, nullptr,
                                     [](sqlite3* db) { return folderscache::add_name_lookup_indexes(db); });
    }
    return manager_instance;
}

void databasemanager::destroy_instance() {
    // Waiting done marks live only in the manager, so they are written while it and its config.db
    // connection still exist.
    if (manager_instance)
        manager_instance->flushDoneMarks();
    delete manager_instance;
    manager_instance = nullptr;
}

// Takes no lock: init() calls it with the three file mutexes held and the paths already set.
void databasemanager::create_all() {
    folderscache::create_schema(folderscache_path_);
    statescache::create_schema(statescache_path_);
    configdb::create_schema(config_path_);
}

void databasemanager::set_aside_unusable_files() {
    // Taken once, so that the files moved in one pass carry the same time in their names.
    const QDateTime now = plat::current_local_date_time();
    for (const std::string* path : {&folderscache_path_, &statescache_path_, &config_path_}) {
        if (!file_exists(*path) || !database_file_rescue::unusable(*path))
            continue;
        const std::string aside = database_file_rescue::set_aside(*path, now);
        // An empty name means the file could not be moved. It stays where it is and init() still
        // counts it as present.
        if (aside.empty()) {
            dblog::key("TL2_DB_SET_ASIDE_FAILED", *path, loglevel::error);
            continue;
        }
        // Compares addresses, not text: the loop walks over pointers to the three path members.
        if (path == &config_path_) {
            // The account and the tasks are gone: the user must hear it, and where the old
            // file is.
            logger::instance()->log(translations::instance()->tr("TL2_CONFIG_DB_RESET", aside),
                                    loglevel::error, guilogging::error);
        } else {
            dblog::key("TL2_CACHE_DB_SET_ASIDE", *path, aside, loglevel::warn);
        }
    }
}

// Moves every file that exists, usable or not, whereas set_aside_unusable_files() tests each one
// first.
void databasemanager::set_aside_for_recreation() {
    const QDateTime now = plat::current_local_date_time();
    for (const std::string* path : {&folderscache_path_, &statescache_path_, &config_path_}) {
        if (!file_exists(*path))
            continue;
        const std::string aside = database_file_rescue::set_aside(*path, now);
        if (aside.empty())
            dblog::key("TL2_DB_SET_ASIDE_FAILED", *path, loglevel::error);
        else
            dblog::key("TL2_DB_KEPT_ASIDE", *path, aside, loglevel::warn);
    }
}

void databasemanager::init() {
    std::lock_guard<std::mutex> folders_lock(folders_mutex_);
    std::lock_guard<std::mutex> states_lock(states_mutex_);
    std::lock_guard<std::mutex> config_lock(config_mutex_);
    // The files are written here through connections of their own.
    struct forget_at_end {
        folder_rights_memo& memo;
        // Runs on every return path of init(), and with the three mutexes still held, because
        // locals are destroyed in reverse order of declaration.
        ~forget_at_end() { memo.forget(); }
    } forget_kept_rights{folder_rights_};

    folderscache_path_ = get_folderscache_db_path();
    statescache_path_ = get_statescache_db_path();
    config_path_ = get_config_db_path();

    // A file SQLite cannot use would fail every write of every run: it goes aside and counts
    // as missing from here on.
    set_aside_unusable_files();

    const bool folders_exist = file_exists(folderscache_path_);
    const bool states_exist = file_exists(statescache_path_);
    const bool config_exists = file_exists(config_path_);

    if (!folders_exist && !states_exist && !config_exists) {
        // The first start on this computer, not a fault.
        dblog::text("Il n'y a aucune base de donnee dans le dossier Config.", loglevel::info);
        // Files made here skip the updater, which runs only when config.db was there before.
        create_all();
        return;
    }
    // A config.db moved aside a moment ago lands here too. Even intact caches are then dropped,
    // since the folder rows are kept by task id and the tasks went with config.db.
    if (!config_exists) {
        // Without config.db there is no account to keep: start from scratch.
        delete_file(folderscache_path_);
        delete_file(statescache_path_);
        dblog::key("TL2_MISSING_DBS", loglevel::warn);
        create_all();
        return;
    }
    // Both caches restart empty together: with folderscache.db missing and statescache.db present,
    // the first is created and the second only loses its rows. There is no return here, because
    // the surviving config.db may still need the updater.
    if (!folders_exist || !states_exist) {
        // A lost cache must never cost the account and the tasks: rebuild only the caches.
        if (!folders_exist) {
            dblog::key("TL2_MISSING_CACHE_DB", folderscache_path_, loglevel::warn);
            folderscache::create_schema(folderscache_path_);
        } else if (sqlite3* db = sqldb::open(folderscache_path_)) {
            folderscache::delete_all_rows(db);
            sqldb::close(db);
        }
        if (!states_exist) {
            dblog::key("TL2_MISSING_CACHE_DB", statescache_path_, loglevel::warn);
            statescache::create_schema(statescache_path_);
        } else if (sqlite3* db = sqldb::open(statescache_path_)) {
            statescache::delete_all_states(db);
            statescache::delete_all_sync_dirs(db);
            sqldb::close(db);
        }
    }

    dblog::key("TL2_CHECK_DBS_VERSION", loglevel::info);
    dbupdater updater(config_path_, folderscache_path_, statescache_path_);
    const int result = updater.run();
    if (result == 0)
        return;
    dblog::text("La mise a jour des bases de donnee a echoue. errorId=" + std::to_string(result),
                loglevel::debug);
    // Results other than 0, 3 and 4 leave the files as they are and are only logged.
    if (result == 3 || result == 4) {
        dblog::text("Reinitialisation des bases de donnee errorId=" + std::to_string(result),
                    loglevel::debug);
        // The files of a newer program, or of one too old to migrate, are kept for whoever
        // wants them back; new ones take their place.
        set_aside_for_recreation();
        delete_file(folderscache_path_);
        delete_file(statescache_path_);
        delete_file(config_path_);
        create_all();
    }
    dblog::key("TL2_DBS_UPDATE_FAILED", loglevel::warn);
}

QString databasemanager::getRelativePath(int task_id, const QString& absolute_path) {
    // "/" is the only separator here: a "\" is part of a name and stays.
    const QString& path = absolute_path;
    const auto trees = seam<task_tree_lookup>::get();
    QString root = trees ? QString::fromStdString(trees->root_path(task_id)) : QString();
    if (root.isEmpty())
        return path;
    // The closing "/" keeps a sibling from matching: with root "/home/a/Sync/",
    // "/home/a/Sync/docs/x" gives "docs/x", while "/home/a/Sync2/x" comes back whole.
    if (!root.endsWith('/'))
        root += '/';
    if (path.startsWith(root))
        return path.mid(root.size());
    // The root itself, written without its closing "/", gives an empty string.
    if (path + '/' == root)
        return QString();
    return path;
}

// The states mutex is released before the folders mutex is taken, so another thread can find the
// states empty and the folder rows still there.
void databasemanager::clearCaches() {
    on_states(false, [](sqlite3* db) {
        statescache::delete_all_states(db);
        statescache::delete_all_sync_dirs(db);
        return true;
    });
    on_folders(false, nullptr, [](sqlite3* db) { return folderscache::delete_all_rows(db); });
}

// --- statescache.db ---

bool databasemanager::addState(const std::string& path, int state, int lock_state) {
    // The leading false is the answer when statescache.db cannot be opened; otherwise the result
    // of the query function is passed on.
    return on_states(false, [&](sqlite3* db) {
        return statescache::add_state(path, state, lock_state, db);
    });
}

bool databasemanager::addStates(const path_state_map& states) {
    // The whole map is written under one hold of the mutex, so no other call on this file comes
    // between two of its paths.
    return on_states(false, [&](sqlite3* db) { return statescache::add_states(states, db); });
}

bool databasemanager::addSyncDir(const std::string& path) {
    return on_states(false, [&](sqlite3* db) { return statescache::add_sync_dir(path, db); });
}

bool databasemanager::deleteStates(const path_state_map& states) {
    return on_states(false, [&](sqlite3* db) { return statescache::delete_states(states, db); });
}

bool databasemanager::deleteSyncDir(const std::string& path) {
    return on_states(false, [&](sqlite3* db) { return statescache::delete_sync_dir(path, db); });
}

std::vector<std::string> databasemanager::getPathsWithState(int state) {
    // An empty list means either that no path has this state or that the file could not be opened.
    return on_states(std::vector<std::string>(),
                     [&](sqlite3* db) { return statescache::paths_with_state(state, db); });
}
