#pragma once

// The connection a database file keeps between the calls of its mutex: opening the file and
// reading its schema again for every call cost more than most calls themselves. Each use reaches
// the file the path names at that moment (a file removed, replaced or moved away since is let
// go and the path opened anew, as a new connection would), and each use ends as closing would
// have ended it: statements finalised, an open transaction rolled back (the statements it keeps
// prepared only rewound). Between two uses the connection holds no transaction and no lock of the file.
//
// Not thread-safe: the owner serialises the uses (the file's mutex).

#include "database/sqldb.h"

#include <sqlite3.h>

#include <cstdint>
#include <string>

class connection_slot {
public:
    connection_slot() = default;
    ~connection_slot() { close(); }
    connection_slot(const connection_slot&) = delete;
    connection_slot& operator=(const connection_slot&) = delete;

    // The connection to the file at the path, opened when none is kept or the kept one no
    // longer reads the file the path names; null when the file cannot be opened.
    sqlite3* take(const std::string& path, sqldb::file_kind kind);
    // The use is over. A connection whose file failed (damaged, unreadable, full) is let go.
    void give_back();
    void close();
    // Counts the openings: a connection opened anew may sit at the address of the one before.
    std::uint64_t openings() const { return openings_; }

private:
    bool still_reads(const std::string& path) const;
    void finalize_left_statements();

    sqlite3* db_ = nullptr;
    std::string path_;
    sqldb::file_kind kind_ = sqldb::file_kind::cache;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::uint64_t openings_ = 0;
};
