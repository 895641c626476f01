#pragma once

// The SQLite access layer every query of the client goes through. A connection is used by one
// thread at a time; the database manager keeps one per file between its calls (connection_slot).
// Text values always enter a statement as bound parameters (or as %Q literals), never pasted in.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sqldb {

// What a database file is to the client, which sets how its commits meet the disk. A cache is
// rebuilt when corrupt: its commits do not wait for the disk. The file that cannot be rebuilt
// (config.db) waits for it. Both keep their rollback journal on disk, batch frames included: a
// program killed in the middle of a write leaves the file as the write found it.
enum class file_kind { cache, lasting };

// Opens or creates the file for reading and writing, with foreign keys enforced. Null on failure
// (logged with TL2_OPEN_SQLITEFILE_ERROR).
sqlite3* open(const std::string& path, file_kind kind = file_kind::cache);
// Finalises the statements the connection keeps, then closes it.
int close(sqlite3* db);

// Statements kept prepared between the uses of a connection (statement::prepare_kept): the
// connection's owner finalises every other statement at the end of a use, and these with
// drop_kept_statements before it closes the connection.
bool is_kept(sqlite3* db, sqlite3_stmt* stmt);
void drop_kept_statements(sqlite3* db);

// Test knob: from now on counts the statement texts parsed here (a kept statement taken again is
// not parsed) on connections to database files of that name; an empty name stops counting.
void count_parses_on(const std::string& file_name);
std::uint64_t parses_counted();
// Test knob: from now on counts the rows SQLite's machine stepped through (its VM steps) in the
// statements that threads of that name finish on connections to files of that name; empty names
// stop counting.
void count_steps_on(const std::string& file_name, const std::string& thread_name);
std::uint64_t steps_counted();
// Test knob: from now on counts the runs (finished after at least one step) of the statement of
// exactly that text that threads of that name make on connections to files of that name; empty
// names stop counting.
void count_runs_of(const std::string& text, const std::string& file_name, const std::string& thread_name);
std::uint64_t runs_counted();
// Test knob: from now on counts the queries (statements that return rows and write nothing)
// finished outside any transaction on connections to files of that name, by any thread: each
// took and dropped the file's lock on its own. An empty name stops counting.
void count_lone_reads_on(const std::string& file_name);
std::uint64_t lone_reads_counted();
// Test knob: from now on counts the commits (a statement's own transaction included) that threads
// of that name make on connections to files of that name; empty names stop counting.
void count_commits_on(const std::string& file_name, const std::string& thread_name);
std::uint64_t commits_counted();

// Prepares the first statement of the text and steps it once. True when the connection then
// reads "not an error". A statement that cannot be prepared is logged ("SQL REQUEST :" record).
bool exec(const std::string& statement, sqlite3* db);
// Runs the statements in order through exec; false at the first that fails (the rest do not run).
bool exec_all(const std::vector<std::string>& statements, sqlite3* db);

// The longest statement a writer that gathers many values builds (SQLite's default maximum
// statement length).
constexpr std::size_t max_statement_length = 1000000000;

// "COMMIT" and "ROLLBACK", SQLite's result code as its one-shot call gives it.
int commit(sqlite3* db);
int rollback(sqlite3* db);

// Runs a fixed text that returns nothing the caller reads (a transaction's frame, a pragma)
// through the connection's kept statements, stepped to its end: each write runs several, and
// parsing them anew cost more than running them. SQLite's result code, as its one-shot call
// gives it.
int run_kept(sqlite3* db, const std::string& text);

// Text of a column of the current row, UTF-8; empty for NULL.
std::string column_text(sqlite3_stmt* stmt, int column);

// --- Conventions shared by the query modules ---

// The connection's last message.
std::string last_message(sqlite3* db);
// True when the connection's last message is exactly "not an error".
bool last_ok(sqlite3* db);
// True when the connection's last message is exactly "database is locked".
bool last_busy(sqlite3* db);

// Waits 50 ms on a monotonic clock; a Boost.Thread interruption point.
void wait_busy();

// The busy rule: runs the statement, and while it fails with "database is locked" waits 50 ms
// and runs it again, without limit. Any other failure returns false at once.
bool exec_waiting(const std::string& statement, sqlite3* db);

class statement;

// The busy rule for a prepared statement: steps it, and while it fails with "database is locked"
// rewinds it, waits 50 ms and steps again. True when it ran to completion (SQLITE_DONE).
bool step_waiting(statement& st);

// The batch frame: "BEGIN TRANSACTION", outcome unchecked. The journal stays the connection's
// own: with the journal in memory, a program killed while the commit wrote its pages left the
// file with some of them only, a cache no longer readable.
void begin_batch(sqlite3* db);
// "COMMIT", run again every 50 ms while the database is locked (a COMMIT that gives up would
// leave the transaction to be rolled back at close). True when it committed.
bool commit_waiting(sqlite3* db);
// Ends a batch frame: COMMIT (waiting while locked) when `succeeded`, ROLLBACK otherwise. True
// only when the work succeeded and was committed.
bool end_batch(bool succeeded, sqlite3* db);
// Steps a statement of a batch frame once, finalises it and ends the frame: committed when the
// step ran to completion, rolled back otherwise.
bool run_and_end_batch(statement& st, sqlite3* db);

// Holds one read transaction for a scope when the connection has none open, so that many small
// reads share one lock of the file instead of taking it statement by statement.
class read_scope {
public:
    explicit read_scope(sqlite3* db);
    ~read_scope();
    read_scope(const read_scope&) = delete;
    read_scope& operator=(const read_scope&) = delete;

private:
    sqlite3* db_;
    bool began_ = false;
};

// The stream-logger record of a statement that could not be prepared.
void log_request_failure(const std::string& statement, sqlite3* db);

// Owns one prepared statement for a scope. finalize() makes the connection's message reflect
// the statement's outcome, as the row-reading convention expects.
class statement {
public:
    statement() = default;
    statement(sqlite3* db, const std::string& sql) { prepare(db, sql); }
    ~statement() { finalize(); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    // Prepares (version-2 call); false when it fails, nothing logged.
    bool prepare(sqlite3* db, const std::string& sql);
    // The same, through the connection's kept statements: a text the connection prepared before
    // is taken again, rewound and with its bindings cleared, instead of being parsed anew (the
    // parse cost more than most writes of a row). finalize() hands it back rewound.
    bool prepare_kept(sqlite3* db, const std::string& sql);
    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    const std::string& sql() const { return sql_; }

    // Bind by 1-based index; true when SQLite accepted the value.
    bool bind(int index, const std::string& text);
    bool bind_utf16(int index, const std::u16string& text);
    bool bind(int index, std::int64_t value);
    bool bind_null(int index);

    // One step; returns SQLite's code (SQLITE_ROW, SQLITE_DONE or an error).
    int step();
    // Rewinds for another run with new bindings (the old bindings stay until replaced).
    void reset();
    // Finalises; returns the result code of finalisation. Safe to call twice.
    int finalize();

    int column_count() const;
    std::string column_name(int column) const;
    std::string text(int column) const { return column_text(stmt_, column); }
    std::int64_t int64(int column) const;
    int int32(int column) const;
    bool is_null(int column) const;

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::string sql_;
    bool kept_ = false;
};

}  // namespace sqldb

// True when every bit of the mask is set in the flags (the folder sync-type masks).
bool has_all_bits(std::uint32_t flags, std::uint8_t mask);
