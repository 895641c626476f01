/*
 * Copies an SQLite database and blanks the secret columns in the copy, with the source opened
 * read-only. The content goes through SQLite's backup interface, is cleaned with SQL and is then
 * rebuilt by VACUUM. When the copy or an update fails, the whole operation fails and the target is
 * removed.
 */
#include "app/report_config_copy.h"

#include "platform/private_folder.h"

#include <QFile>

#include <sqlite3.h>

#include <memory>
#include <set>

namespace {

using database = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

// SQLite can hand back a handle even when opening fails, so it is owned at once and closed either
// way.
database open(const std::string& path, int flags) {
    sqlite3* handle = nullptr;
    sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    return database(handle, sqlite3_close);
}

bool exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::set<std::string> settings_columns(sqlite3* db) {
    std::set<std::string> columns;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA table_info(settings)", -1, &statement, nullptr) != SQLITE_OK)
        return columns;
    while (sqlite3_step(statement) == SQLITE_ROW)
        columns.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
    sqlite3_finalize(statement);
    return columns;
}

bool copy_and_clean(const std::string& source, const std::string& target) {
    const database from = open(source, SQLITE_OPEN_READONLY);
    // Comes before SQLite opens the target, which would otherwise create the file with its own
    // default permissions.
    plat::create_private_file(target);
    const database to = open(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!from || !to) return false;
    sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (!backup) return false;
    const int stepped = sqlite3_backup_step(backup, -1);
    // The finish call stands first in the test, so the backup is released whatever the step
    // returned.
    if (sqlite3_backup_finish(backup) != SQLITE_OK || stepped != SQLITE_DONE) return false;

    // The copy keeps no side file, and the old values leave no trace in freed pages.
    if (!exec(to.get(), "PRAGMA journal_mode=DELETE") || !exec(to.get(), "PRAGMA secure_delete=ON"))
        return false;
    const std::set<std::string> columns = settings_columns(to.get());
    for (const char* secret : {"access_token", "refresh_token", "password", "proxypass"}) {
        // An UPDATE of a missing column would fail, so this test lets a database without one of
        // these columns be copied too.
        if (columns.count(secret) == 0) continue;
        if (!exec(to.get(), std::string("UPDATE settings SET ") + secret + " = ''")) return false;
    }
    return exec(to.get(), "VACUUM");
}

}  // namespace

// Both connections are closed when copy_and_clean() returns, so the second removal acts on a file
// no longer open here.
bool copy_config_without_secrets(const std::string& source, const std::string& target) {
    QFile::remove(QString::fromStdString(target));
    if (copy_and_clean(source, target)) return true;
    QFile::remove(QString::fromStdString(target));
    return false;
}
