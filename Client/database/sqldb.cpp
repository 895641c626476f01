#include "database/sqldb.h"

#include "core/logger.h"
#include "core/logstream.h"
#include "core/translations.h"
#include "platform/private_folder.h"

#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <pthread.h>

namespace sqldb {

namespace {
const char* const NOT_AN_ERROR = "not an error";
const char* const DATABASE_LOCKED = "database is locked";
constexpr std::uint8_t SQL_CATEGORY = 1;

// The statements each connection keeps prepared, by their text.
struct kept_statement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
};
// A connection keeps at most this many: the texts are the query modules' fixed ones, and a
// text made with values pasted in must not grow the set without end.
constexpr std::size_t max_kept_per_connection = 64;
std::mutex kept_mutex;
std::unordered_map<const sqlite3*, std::unordered_map<std::string, kept_statement>> kept_statements;

// The test knob's count of parses on connections to files of one name.
std::atomic<bool> counting_parses{false};
std::mutex counted_name_mutex;
std::string counted_file_name;
std::atomic<std::uint64_t> parses{0};

bool file_is_named(sqlite3* db, const std::string& name) {
    const char* file = sqlite3_db_filename(db, "main");
    const std::size_t length = file ? std::strlen(file) : 0;
    return !name.empty() && length >= name.size() && std::strcmp(file + length - name.size(), name.c_str()) == 0 &&
           (length == name.size() || file[length - name.size() - 1] == '/');
}

void note_parse(sqlite3* db) {
    if (!counting_parses.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(counted_name_mutex);
    if (file_is_named(db, counted_file_name))
        parses.fetch_add(1);
}

// The test knob's count of VM steps of one thread name's statements on files of one name.
std::atomic<bool> counting_steps{false};
std::string step_file_name;
std::string step_thread_name;
std::atomic<std::uint64_t> steps{0};

// The test knob's count of runs of one statement text by one thread name on files of one name.
std::atomic<bool> counting_runs{false};
std::string run_file_name;
std::string run_thread_name;
std::string run_text;
std::atomic<std::uint64_t> runs{0};

// The test knob's count of queries run outside a transaction on files of one name.
std::atomic<bool> counting_lone_reads{false};
std::string lone_read_file_name;
std::atomic<std::uint64_t> lone_reads{0};

// The test knob's count of commits by one thread name on files of one name.
std::atomic<bool> counting_commits{false};
std::string commit_file_name;
std::string commit_thread_name;
std::atomic<std::uint64_t> commits{0};

bool on_counted_thread(const std::string& name) {
    char thread[16] = {};
    pthread_getname_np(pthread_self(), thread, sizeof thread);
    return name == thread;
}

int note_commit(void* connection) {
    if (!counting_commits.load(std::memory_order_relaxed))
        return 0;
    std::lock_guard<std::mutex> lock(counted_name_mutex);
    if (on_counted_thread(commit_thread_name) && file_is_named(static_cast<sqlite3*>(connection), commit_file_name))
        commits.fetch_add(1);
    // Zero lets the commit go on.
    return 0;
}

// Read and cleared at each finish, so that a kept statement's count covers one use.
void note_steps(sqlite3* db, sqlite3_stmt* stmt) {
    const int stepped = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    if (counting_runs.load(std::memory_order_relaxed) && stepped > 0) {
        std::lock_guard<std::mutex> lock(counted_name_mutex);
        const char* text = sqlite3_sql(stmt);
        if (text && run_text == text && on_counted_thread(run_thread_name) && file_is_named(db, run_file_name))
            runs.fetch_add(1);
    }
    if (counting_lone_reads.load(std::memory_order_relaxed) && stepped > 0 && sqlite3_stmt_readonly(stmt) &&
        sqlite3_column_count(stmt) > 0 && sqlite3_get_autocommit(db)) {
        std::lock_guard<std::mutex> lock(counted_name_mutex);
        if (file_is_named(db, lone_read_file_name))
            lone_reads.fetch_add(1);
    }
    if (!counting_steps.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(counted_name_mutex);
    if (on_counted_thread(step_thread_name) && file_is_named(db, step_file_name))
        steps.fetch_add(static_cast<std::uint64_t>(stepped));
}

// Takes the kept statement of the text, or keeps a new one; null when it is in use already
// (nested uses of one text) or the connection keeps its maximum.
sqlite3_stmt* take_kept(sqlite3* db, const std::string& sql) {
    std::lock_guard<std::mutex> lock(kept_mutex);
    auto& of_connection = kept_statements[db];
    const auto found = of_connection.find(sql);
    if (found != of_connection.end()) {
        if (found->second.in_use)
            return nullptr;
        found->second.in_use = true;
        return found->second.stmt;
    }
    if (of_connection.size() >= max_kept_per_connection)
        return nullptr;
    sqlite3_stmt* stmt = nullptr;
    note_parse(db);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    of_connection[sql] = kept_statement{stmt, true};
    return stmt;
}

// Hands the statement back; false when the connection no longer keeps it.
bool give_back_kept(const sqlite3* db, const std::string& sql, sqlite3_stmt* stmt) {
    std::lock_guard<std::mutex> lock(kept_mutex);
    const auto connection = kept_statements.find(db);
    if (connection == kept_statements.end())
        return false;
    const auto found = connection->second.find(sql);
    if (found == connection->second.end() || found->second.stmt != stmt)
        return false;
    found->second.in_use = false;
    return true;
}
}  // namespace

void count_parses_on(const std::string& file_name) {
    std::lock_guard<std::mutex> lock(counted_name_mutex);
    counted_file_name = file_name;
    parses.store(0);
    counting_parses.store(!file_name.empty());
}

std::uint64_t parses_counted() { return parses.load(); }

void count_steps_on(const std::string& file_name, const std::string& thread_name) {
    std::lock_guard<std::mutex> lock(counted_name_mutex);
    step_file_name = file_name;
    step_thread_name = thread_name;
    steps.store(0);
    counting_steps.store(!file_name.empty() && !thread_name.empty());
}

std::uint64_t steps_counted() { return steps.load(); }

void count_runs_of(const std::string& text, const std::string& file_name, const std::string& thread_name) {
    std::lock_guard<std::mutex> lock(counted_name_mutex);
    run_text = text;
    run_file_name = file_name;
    run_thread_name = thread_name;
    runs.store(0);
    counting_runs.store(!text.empty() && !file_name.empty() && !thread_name.empty());
}

std::uint64_t runs_counted() { return runs.load(); }

void count_lone_reads_on(const std::string& file_name) {
    std::lock_guard<std::mutex> lock(counted_name_mutex);
    lone_read_file_name = file_name;
    lone_reads.store(0);
    counting_lone_reads.store(!file_name.empty());
}

std::uint64_t lone_reads_counted() { return lone_reads.load(); }

void count_commits_on(const std::string& file_name, const std::string& thread_name) {
    std::lock_guard<std::mutex> lock(counted_name_mutex);
    commit_file_name = file_name;
    commit_thread_name = thread_name;
    commits.store(0);
    counting_commits.store(!file_name.empty() && !thread_name.empty());
}

std::uint64_t commits_counted() { return commits.load(); }

bool is_kept(sqlite3* db, sqlite3_stmt* stmt) {
    std::lock_guard<std::mutex> lock(kept_mutex);
    const auto connection = kept_statements.find(db);
    if (connection == kept_statements.end())
        return false;
    for (const auto& entry : connection->second)
        if (entry.second.stmt == stmt)
            return true;
    return false;
}

void drop_kept_statements(sqlite3* db) {
    std::unordered_map<std::string, kept_statement> dropped;
    {
        std::lock_guard<std::mutex> lock(kept_mutex);
        const auto connection = kept_statements.find(db);
        if (connection == kept_statements.end())
            return;
        dropped = std::move(connection->second);
        kept_statements.erase(connection);
    }
    // One still in use is finalised by its owner, who no longer finds it kept.
    for (const auto& entry : dropped)
        if (!entry.second.in_use)
            sqlite3_finalize(entry.second.stmt);
}

sqlite3* open(const std::string& path, file_kind kind) {
    sqlite3* db = nullptr;
    // The client's databases name its account and every synced path: the user's alone. SQLite
    // would create the file under the umask; its journals then take the database's mode.
    if (!path.empty() && path != ":memory:") plat::create_private_file(path);
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        logger::instance()->log(translations::instance()->tr("TL2_OPEN_SQLITEFILE_ERROR", path),
                                loglevel::error);
        sqlite3_close(db);
        return nullptr;
    }
    if (kind == file_kind::cache) {
        // A cache is rebuilt when corrupt and compared with both sides at start-up: its commits
        // do not wait for the disk, which cost each synchronised file several flushes. A crash of
        // the program loses nothing, the written pages being the system's already.
        exec("PRAGMA synchronous = OFF", db);
        // Emptied at each commit instead of deleted: a new journal file for every write cost the
        // file system an inode and a folder change each time. An empty journal is never played
        // back, a journal left by a killed write still is.
        exec("PRAGMA journal_mode = TRUNCATE", db);
    }
    // The cache tables rely on cascading deletes and updates.
    exec("PRAGMA foreign_keys=ON", db);
    sqlite3_commit_hook(db, &note_commit, db);
    return db;
}

int close(sqlite3* db) {
    drop_kept_statements(db);
    return sqlite3_close(db);
}

bool exec(const std::string& text, sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    note_parse(db);
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        log_request_failure(text, db);
        sqlite3_finalize(stmt);
        return false;
    }
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return last_ok(db);
}

bool exec_all(const std::vector<std::string>& statements, sqlite3* db) {
    for (const std::string& statement : statements) {
        if (!exec(statement, db))
            return false;
    }
    return true;
}

int run_kept(sqlite3* db, const std::string& text) {
    statement st;
    if (!st.prepare_kept(db, text))
        return sqlite3_errcode(db);
    int rc = st.step();
    while (rc == SQLITE_ROW)
        rc = st.step();
    st.finalize();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int commit(sqlite3* db) { return run_kept(db, "COMMIT"); }

int rollback(sqlite3* db) { return run_kept(db, "ROLLBACK"); }

std::string column_text(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (!text)
        return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

std::string last_message(sqlite3* db) {
    const char* message = sqlite3_errmsg(db);
    return message ? std::string(message) : std::string();
}

bool last_ok(sqlite3* db) { return last_message(db) == NOT_AN_ERROR; }

bool last_busy(sqlite3* db) { return last_message(db) == DATABASE_LOCKED; }

void wait_busy() {
    boost::this_thread::sleep_until(boost::chrono::steady_clock::now() +
                                    boost::chrono::nanoseconds(50000000));
}

bool exec_waiting(const std::string& statement, sqlite3* db) {
    for (;;) {
        if (exec(statement, db))
            return true;
        if (!last_busy(db))
            return false;
        wait_busy();
    }
}

bool step_waiting(statement& st) {
    for (;;) {
        const int rc = st.step();
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_BUSY)
            return false;
        st.reset();
        wait_busy();
    }
}

void begin_batch(sqlite3* db) { run_kept(db, "BEGIN TRANSACTION"); }

bool commit_waiting(sqlite3* db) {
    for (;;) {
        const int rc = commit(db);
        if (rc == SQLITE_OK)
            return true;
        if (rc != SQLITE_BUSY)
            return false;
        wait_busy();
    }
}

bool end_batch(bool succeeded, sqlite3* db) {
    if (succeeded && commit_waiting(db))
        return true;
    rollback(db);
    return false;
}

bool run_and_end_batch(statement& st, sqlite3* db) {
    const bool done = st.step() == SQLITE_DONE;
    st.finalize();
    return end_batch(done, db);
}

read_scope::read_scope(sqlite3* db) : db_(db) {
    if (sqlite3_get_autocommit(db))
        began_ = run_kept(db, "BEGIN") == SQLITE_OK;
}

read_scope::~read_scope() {
    if (began_)
        commit(db_);
}

void log_request_failure(const std::string& statement, sqlite3* db) {
    logstream::error(SQL_CATEGORY, QStringLiteral("SQL REQUEST :\n"))
        << statement << "\nERROR :\n" << last_message(db) << "\n";
}

bool statement::prepare(sqlite3* db, const std::string& sql) {
    finalize();
    db_ = db;
    sql_ = sql;
    note_parse(db);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        return false;
    }
    return stmt_ != nullptr;
}

bool statement::bind(int index, const std::string& text) {
    return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
}

bool statement::bind_utf16(int index, const std::u16string& text) {
    return sqlite3_bind_text16(stmt_, index, text.data(),
                               static_cast<int>(text.size() * sizeof(char16_t)),
                               SQLITE_TRANSIENT) == SQLITE_OK;
}

bool statement::bind(int index, std::int64_t value) {
    return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool statement::bind_null(int index) { return sqlite3_bind_null(stmt_, index) == SQLITE_OK; }

int statement::step() { return sqlite3_step(stmt_); }

void statement::reset() { sqlite3_reset(stmt_); }

bool statement::prepare_kept(sqlite3* db, const std::string& sql) {
    finalize();
    sqlite3_stmt* kept = take_kept(db, sql);
    if (!kept)
        return prepare(db, sql);
    db_ = db;
    sql_ = sql;
    stmt_ = kept;
    kept_ = true;
    return true;
}

int statement::finalize() {
    if (!stmt_)
        return SQLITE_OK;
    int rc = SQLITE_OK;
    note_steps(db_, stmt_);
    if (kept_) {
        // Rewinding leaves the connection's message as finalising would.
        rc = sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        if (!give_back_kept(db_, sql_, stmt_))
            sqlite3_finalize(stmt_);
    } else {
        rc = sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    kept_ = false;
    return rc;
}

int statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? std::string(name) : std::string();
}

std::int64_t statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

int statement::int32(int column) const { return sqlite3_column_int(stmt_, column); }

bool statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace sqldb

bool has_all_bits(std::uint32_t flags, std::uint8_t mask) { return (flags & mask) == mask; }
