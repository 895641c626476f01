#include "database/database_file_rescue.h"

#include "platform/error_codes.h"
#include "platform/fs_ops.h"

#include <sqlite3.h>

#include <string>

namespace database_file_rescue {

namespace {

enum class verdict { usable, unusable, unknown };

// The single text of a one-row query; the SQLite result code of the first failure otherwise.
int single_text(sqlite3* db, const char* sql, std::string& text) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const unsigned char* value = sqlite3_column_text(stmt, 0);
            text = value ? reinterpret_cast<const char*>(value) : "";
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return rc;
}

verdict judge(sqlite3* db) {
    std::string answer;
    int rc = single_text(db, "PRAGMA quick_check(1)", answer);
    if (rc == SQLITE_OK && answer != "ok")
        return verdict::unusable;
    if (rc == SQLITE_OK)
        rc = single_text(db, "SELECT count(*) FROM sqlite_master", answer);
    if (rc == SQLITE_OK)
        return answer == "0" ? verdict::unusable : verdict::usable;
    const int primary = rc & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? verdict::unusable
                                                                 : verdict::unknown;
}

}  // namespace

bool unusable(const std::string& path) {
    sqlite3* db = nullptr;
    // No create: a file that vanished is not made here.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const int primary = sqlite3_errcode(db) & 0xFF;
        sqlite3_close(db);
        return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
    }
    const verdict v = judge(db);
    sqlite3_close(db);
    return v == verdict::unusable;
}

std::string set_aside(const std::string& path, const QDateTime& when) {
    const std::string stamp =
        when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")).toStdString();
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string aside =
            path + "." + stamp + (attempt > 1 ? "-" + std::to_string(attempt) : "") + ".bak";
        const std::uint32_t code = plat::move_entry_no_replace(path, aside);
        if (code == plat::error_code::already_exists)
            continue;
        if (code != 0)
            return std::string();
        // A journal left beside the old file belongs to it; next to a new file it would be
        // played back into the wrong database.
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            plat::move_entry_no_replace(path + suffix, aside + suffix);
        return aside;
    }
    return std::string();
}

}  // namespace database_file_rescue
