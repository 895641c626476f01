#include "database/connection_slot.h"

#include "platform/entry_status.h"

namespace {

// The failures after which the connection is not trusted with the next use.
bool file_failed(int code) {
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_READONLY:
        return true;
    default:
        return false;
    }
}

}  // namespace

sqlite3* connection_slot::take(const std::string& path, sqldb::file_kind kind) {
    if (db_ && (path != path_ || kind != kind_ || !still_reads(path)))
        close();
    if (db_)
        return db_;
    db_ = sqldb::open(path, kind);
    if (!db_)
        return nullptr;
    ++openings_;
    path_ = path;
    kind_ = kind;
    const plat::entry_status file = plat::read_entry_status(path);
    device_ = file.kind == plat::entry_kind::regular ? file.device : 0;
    inode_ = file.kind == plat::entry_kind::regular ? file.inode : 0;
    return db_;
}

bool connection_slot::still_reads(const std::string& path) const {
    const plat::entry_status file = plat::read_entry_status(path);
    return file.kind == plat::entry_kind::regular && inode_ != 0 && file.device == device_ &&
           file.inode == inode_;
}

void connection_slot::give_back() {
    if (!db_)
        return;
    const int last = sqlite3_extended_errcode(db_);
    finalize_left_statements();
    if (!sqlite3_get_autocommit(db_))
        sqldb::rollback(db_);
    if (file_failed(last)) {
        close();
        return;
    }
    // The next use starts from a clean message, as on a new connection.
    sqlite3_exec(db_, "", nullptr, nullptr, nullptr);
}

void connection_slot::finalize_left_statements() {
    sqlite3_stmt* at = sqlite3_next_stmt(db_, nullptr);
    while (at) {
        sqlite3_stmt* next = sqlite3_next_stmt(db_, at);
        // A kept statement stays prepared for the next use, rewound: it holds no lock meanwhile.
        if (sqldb::is_kept(db_, at))
            sqlite3_reset(at);
        else
            sqlite3_finalize(at);
        at = next;
    }
}

void connection_slot::close() {
    if (!db_)
        return;
    sqldb::drop_kept_statements(db_);
    finalize_left_statements();
    sqldb::close(db_);
    db_ = nullptr;
    device_ = 0;
    inode_ = 0;
}
