#pragma once

// Small helpers of the database tests: real SQLite files in the test sandbox, plain look-ups
// through a connection of their own, and the application log captured in a file.

#include "support/files.h"
#include "core/logger.h"
#include "core/translations.h"
#include "database/sqldb.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace dbtest {

inline std::string temp_file(const std::string& name) {
    return kestro_test::make_temp_dir("db") + "/" + name;
}

// A connection opened through the access layer and closed at the end of the scope.
class connection {
public:
    explicit connection(const std::string& path) : db_(sqldb::open(path)) {}
    ~connection() {
        if (db_)
            sqldb::close(db_);
    }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
    sqlite3* get() const { return db_; }
    operator sqlite3*() const { return db_; }

private:
    sqlite3* db_;
};

// A test on a new database file made by its schema creator, with a connection to it through the
// access layer (and the message catalogue loaded, for the lines the code under test logs).
template <bool (*CreateSchema)(const std::string&)>
class new_file_test : public ::testing::Test {
protected:
    void SetUp() override {
        translations::instance()->load();
        path = temp_file("new.db");
        ASSERT_TRUE(CreateSchema(path));
        db = sqldb::open(path);
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override {
        if (db)
            sqldb::close(db);
    }

    std::string path;
    sqlite3* db = nullptr;
};

// Every row of a query, each column as text ("<null>" for NULL).
inline std::vector<std::vector<std::string>> rows(sqlite3* db, const std::string& sql) {
    std::vector<std::vector<std::string>> result;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot prepare " << sql << ": " << sqlite3_errmsg(db);
        return result;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const unsigned char* text = sqlite3_column_text(stmt, c);
            row.push_back(text ? std::string(reinterpret_cast<const char*>(text),
                                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)))
                               : std::string("<null>"));
        }
        result.push_back(row);
    }
    sqlite3_finalize(stmt);
    return result;
}

// The single value of a query ("" when it gave no row).
inline std::string value(sqlite3* db, const std::string& sql) {
    const auto all = rows(db, sql);
    return all.empty() || all[0].empty() ? std::string() : all[0][0];
}

inline void run(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    }
}

using kestro_test::read_file;

// The ways a database file can be beyond SQLite's reach, each made from a file that may already
// hold a database.
struct broken_form {
    const char* name;
    void (*make)(const std::string& path);
};

inline const std::vector<broken_form>& broken_forms() {
    static const std::vector<broken_form> forms = {
        {"garbage",
         [](const std::string& path) {
             kestro_test::write_file(path, std::string(64 * 1024, 'x') + "not a database");
         }},
        {"empty", [](const std::string& path) { kestro_test::write_file(path, ""); }},
        // A valid header, but the page after it (the root of the first table) overwritten:
        // only the integrity check sees it.
        {"corrupt pages",
         [](const std::string& path) {
             std::string bytes = read_file(path);
             ASSERT_GE(bytes.size(), 3u * 4096u) << path;
             for (std::size_t i = 4096; i < 2 * 4096; ++i)
                 bytes[i] = static_cast<char>(0x5A ^ (i & 0xFF));
             kestro_test::write_file(path, bytes);
         }},
    };
    return forms;
}

// Another connection that holds a lock of the file until release_after lets it go: the write
// lock (a writer's statements get "database is locked"), or a reader's shared lock (a writer's
// COMMIT is busy).
class held_lock {
public:
    enum kind { write, shared_read };

    held_lock(const std::string& path, kind k) {
        sqlite3_open(path.c_str(), &db_);
        if (k == write) {
            run(db_, "BEGIN IMMEDIATE");
        } else {
            run(db_, "BEGIN");
            value(db_, "SELECT count(*) FROM sqlite_master");  // takes the shared lock
        }
    }
    ~held_lock() {
        if (thread_.joinable())
            thread_.join();
        sqlite3_close(db_);
    }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;

    // Ends the transaction on another thread after the delay.
    void release_after(std::chrono::milliseconds delay) {
        thread_ = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            run(db_, "ROLLBACK");
        });
    }

private:
    sqlite3* db_ = nullptr;
    std::thread thread_;
};

using kestro_test::log_capture;

}  // namespace dbtest
