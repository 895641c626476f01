/*
 * Converts the single settings row to and from a serverconfig, with nearly every value stored as
 * text. Reading checks the columns one after another and gives up at the first value a rule
 * refuses; the outcome tells a missing row, a refused row and a database failure apart. Writing
 * replaces the row inside one batch, so the old one survives a failure. Secrets pass through
 * protect_data and unprotect_data on the way. Tasks are read and written after the settings by
 * separate functions.
 */
#include "database/configdb_settings.h"

#include "core/logger.h"
#include "core/system_helpers.h"
#include "database/configdb_tasks.h"
#include "database/db_log.h"
#include "database/read_rules.h"
#include "database/sqldb.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

namespace configdb {

namespace {

// Column positions of table settings, in the declared order.
enum column : int {
    // These positions serve the reader as column indexes and the writer as bind positions plus
    // one. They must follow the CREATE TABLE order exactly, from 0 for apiHost to 36 for email.
    c_apiHost, c_useSsl, c_port, c_accountid, c_username, c_access_token, c_refresh_token,
    c_helper, c_loggingtype, c_loggingLevel, c_maxUpload, c_maxDownload, c_secureCompare,
    c_apipath, c_startupLaunch, c_transfersNotifications, c_locksNotifications, c_acceptReports,
    c_kvTrash, c_osTrash, c_autoLock, c_useproxy, c_proxyauto, c_proxyhost, c_proxyport,
    c_proxytype, c_proxyuser, c_proxypass, c_lansyncstatus, c_usemulticast, c_multicastaddress,
    c_lansyncport, c_isConfigLocked, c_rightsenabled, c_firstname, c_lastname, c_email,
    column_count
};

// The index in this array is the numeric level, so "warning" is 3. Reordering the names would
// change the meaning of levels held in serverconfig.
const std::array<const char*, 7> LEVEL_NAMES = {"all",   "debug", "info", "warning",
                                                "error", "fatal", "none"};
const char* const CONSOLE = "console";

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::string speed_text(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Every digit: the default six would store 4294966272 as 4.29497e+09, another limit.
    out << std::setprecision(std::numeric_limits<double>::max_digits10) << value;
    return out.str();
}

// A level outside 0 to 6 gives an empty text instead of reading past the array.
std::string level_text(int level) {
    if (level < 0 || level >= static_cast<int>(LEVEL_NAMES.size()))
        return std::string();
    return LEVEL_NAMES[static_cast<std::size_t>(level)];
}

// Changes only A to Z, independent of the locale, and leaves the bytes of other UTF-8 characters
// alone. The unsigned char parameter keeps those bytes from turning negative.
std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

QString column_utf16(sqlite3_stmt* stmt, int column) {
    // The text is fetched before its size, since this call may convert the value to UTF-16 and the
    // byte count must describe the converted form. Ten bytes are five code units.
    const void* text = sqlite3_column_text16(stmt, column);
    if (!text)
        return QString();
    const int units = sqlite3_column_bytes16(stmt, column) / 2;
    return QString::fromUtf16(static_cast<const char16_t*>(text), units);
}

// Reads the columns of one settings row; false when a rule refuses it (after logging the
// refusals that carry a message).
class row_reader {
public:
    row_reader(const sqldb::statement& st, serverconfig& config) : st_(st), c_(config) {}

    // Fills the config as it goes, so after a false it is only partly set and must be dropped, as
    // read_settings does.
    bool read() {
        c_.apiHost = text(c_apiHost);
        if (c_.apiHost.empty()) {
            dblog::key("TL2_API_HOST_UNDEFINED_ERROR", loglevel::fatal);
            return false;
        }
        if (!boolean(c_useSsl, c_.useSsl))
            return false;
        const std::string port = text(c_port);
        if (!read_rules::parse_int32(port, c_.port))
            return false;
        // Port 0 and 65536 are both refused; the message carries the text as stored.
        if (c_.port < 1 || c_.port > 65535) {
            dblog::key("TL2_INVALID_REMOTEPORT_ERROR", port, loglevel::fatal);
            return false;
        }
        c_.accountid = text(c_accountid);
        c_.username = text(c_username);
        // Lost or undecryptable tokens do not refuse the row; they read as empty.
        c_.access_token = unprotected_or_empty(c_access_token);
        c_.refresh_token = unprotected_or_empty(c_refresh_token);
        if (!boolean(c_helper, c_.helper))
            return false;
        const std::string logging = text(c_loggingtype);
        // One column holds two settings: the word "console" selects the console, and anything else
        // is taken as the log file's path. A file literally called "console" therefore can't be
        // expressed.
        c_.logToConsole = logging == CONSOLE;
        c_.logFile = c_.logToConsole ? std::string() : logging;
        if (!level())
            return false;
        if (!speed(c_maxUpload, "TL2_INVALID_MAXUPLOADSPEED_ERROR", c_.limitUpload, c_.maxUpload))
            return false;
        if (!speed(c_maxDownload, "TL2_INVALID_MAXDOWNLOADSPEED_ERROR", c_.limitDownload,
                   c_.maxDownload))
            return false;
        if (!boolean(c_secureCompare, c_.secureCompare) ||
            !boolean(c_startupLaunch, c_.startupLaunch) ||
            !boolean(c_transfersNotifications, c_.transfersNotifications) ||
            !boolean(c_locksNotifications, c_.locksNotifications) ||
            !boolean(c_acceptReports, c_.acceptReports) || !boolean(c_kvTrash, c_.kvTrash) ||
            !boolean(c_osTrash, c_.osTrash))
            return false;
        // The stored osTrash must still be a valid boolean to get past the check above, but its
        // value is then overridden: this setting reads as false whatever the row says.
        c_.osTrash = false;
        if (!boolean(c_autoLock, c_.autoLock) || !boolean(c_useproxy, c_.proxy.useproxy) ||
            !boolean(c_proxyauto, c_.proxy.proxyauto))
            return false;
        c_.proxy.host = text(c_proxyhost);
        // An empty proxy port or type keeps the default of the new config, but text that isn't a
        // number refuses the row.
        if (!integer_or_default(c_proxyport, c_.proxy.port) ||
            !integer_or_default(c_proxytype, c_.proxy.type))
            return false;
        c_.proxy.user = text(c_proxyuser);
        // Like the tokens: a password whose key is lost reads as empty, and the account and
        // tasks of the row are kept.
        c_.proxy.password = unprotected_or_empty(c_proxypass);
        if (!integer_or_default(c_lansyncstatus, c_.lansync.lansyncstatus) ||
            !boolean(c_usemulticast, c_.lansync.usemulticast))
            return false;
        c_.lansync.multicastaddress = text(c_multicastaddress);
        // Unlike the proxy port, this port has no default for an empty column, and it must lie
        // between 1 and 65535.
        if (!read_rules::parse_int32(text(c_lansyncport), c_.lansync.lansyncport) ||
            c_.lansync.lansyncport < 1 || c_.lansync.lansyncport > 65535)
            return false;
        if (!boolean(c_isConfigLocked, c_.isConfigLocked) ||
            !boolean(c_rightsenabled, c_.rightsenabled))
            return false;
        // The names and the email are optional: a NULL or absent column leaves the field as it
        // was.
        utf16(c_firstname, c_.firstname);
        utf16(c_lastname, c_.lastname);
        utf16(c_email, c_.email);
        return true;
    }

private:
    // A table written by an older program may lack the last columns: they read as NULL would,
    // and each column's rule decides.
    bool present(int column) const { return column < st_.column_count(); }
    std::string text(int column) const { return present(column) ? st_.text(column) : std::string(); }

    // Accepts exactly "true" or "false", in lower case. An empty, NULL or absent column is
    // refused, so no boolean setting silently falls back to a default.
    bool boolean(int column, bool& out) const {
        const std::string value = text(column);
        if (value == "true")
            out = true;
        else if (value == "false")
            out = false;
        else
            return false;
        return true;
    }

    // Succeeds without touching out when the text is empty, so the caller's existing value stands.
    bool integer_or_default(int column, std::int32_t& out) const {
        const std::string value = text(column);
        return value.empty() || read_rules::parse_int32(value, out);
    }

    std::string unprotected_or_empty(int column) const {
        const std::string stored = text(column);
        std::string plain;
        // Empty text is not passed to unprotect_data, because an unset password is stored that
        // way.
        if (stored.empty() || !unprotect_data(stored, plain))
            return std::string();
        return plain;
    }

    // Stores the position of the matching name: "Warning" is lowered to "warning" and gives 3. A
    // name not in the list refuses the row.
    bool level() {
        const std::string value = lower_ascii(text(c_loggingLevel));
        for (std::size_t i = 0; i < LEVEL_NAMES.size(); ++i) {
            if (value == LEVEL_NAMES[i]) {
                c_.loggingLevel = static_cast<std::int32_t>(i);
                return true;
            }
        }
        dblog::key("TL2_INVALID_LOGLEVEL_ERROR", value, loglevel::fatal);
        return false;
    }

    // Empty text means no limit and gives limited false with value 0. The text "250.5" gives
    // limited true with value 250.5, while "0" and "-1" are refused.
    bool speed(int column, const char* message_key, bool& limited, double& value) const {
        const std::string stored = text(column);
        if (stored.empty()) {
            limited = false;
            value = 0;
            return true;
        }
        double parsed = 0;
        // Written as a negated comparison so that NaN, which is not greater than 0, is refused as
        // well.
        if (!read_rules::parse_double(stored, parsed) || !(parsed > 0)) {
            dblog::key(message_key, stored, loglevel::fatal);
            return false;
        }
        limited = true;
        value = parsed;
        return true;
    }

    void utf16(int column, QString& out) const {
        if (present(column) && !st_.is_null(column))
            out = column_utf16(st_.get(), column);
    }

    // Both are references: the statement must stay on its row, and the config must stay alive, for
    // as long as the reader is used.
    const sqldb::statement& st_;
    serverconfig& c_;
};

}  // namespace

std::unique_ptr<serverconfig> read_settings(sqlite3* db, read_outcome* outcome) {
    read_outcome ignored;
    read_outcome& result = outcome ? *outcome : ignored;
    // Starts as failed, so every early return that sets nothing else reports a database failure.
    result = read_outcome::failed;
    sqldb::statement st;
    if (!st.prepare(db, "SELECT * FROM settings LIMIT 1;"))
        return nullptr;
    const int rc = st.step();
    // A completed statement without a row means that no settings were saved yet, which is not an
    // error.
    if (rc == SQLITE_DONE) {
        result = read_outcome::absent;
        return nullptr;
    }
    if (rc != SQLITE_ROW)
        return nullptr;
    auto config = std::make_unique<serverconfig>();
    if (!row_reader(st, *config).read()) {
        result = read_outcome::refused;
        return nullptr;
    }
    // The statement is finalised first, then the connection's last result is checked, so a config
    // is handed out only if the database reports no error.
    st.finalize();
    if (!sqldb::last_ok(db))
        return nullptr;
    result = read_outcome::ok;
    return config;
}

std::unique_ptr<serverconfig> read_config(sqlite3* db, read_outcome* outcome) {
    std::unique_ptr<serverconfig> config = read_settings(db, outcome);
    if (!config)
        return nullptr;
    // The settings were already reported as ok by now, so a failure to read the tasks has to
    // overwrite the outcome. An empty list of tasks is a valid result and differs from no result.
    std::optional<std::vector<synctask>> tasks = read_tasks(db);
    if (!tasks) {
        if (outcome)
            *outcome = read_outcome::failed;
        return nullptr;
    }
    config->tasks = std::move(*tasks);
    return config;
}

bool write_settings(sqlite3* db, const serverconfig& c) {
    sqldb::begin_batch(db);
    // Deleting before inserting keeps the table at one row, which the LIMIT 1 queries rely on.
    if (!sqldb::exec_waiting("DELETE FROM settings", db)) {
        dblog::key("TL2_DELETE_CONFIG_FROM_CACHE_ERROR", loglevel::error);
        sqldb::rollback(db);
        return false;
    }
    // An empty proxy password is stored as the empty text; every other secret is protected,
    // empty tokens included.
    std::string access_token, proxypass, refresh_token;
    // Secrets are protected before the insert is prepared; if any of them can't be, the batch is
    // rolled back and the old row stays.
    if (!protect_data(c.access_token, access_token) ||
        (!c.proxy.password.empty() && !protect_data(c.proxy.password, proxypass)) ||
        !protect_data(c.refresh_token, refresh_token)) {
        sqldb::rollback(db);
        return false;
    }
    sqldb::statement st;
    if (!st.prepare(db, "INSERT INTO settings VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);")) {
        sqldb::rollback(db);
        return false;
    }
    // The array size is the position of firstname, 34, so it covers columns 0 to 33 and each entry
    // must sit at its column's position. An entry left out would still compile, shifting the later
    // values and leaving the last one empty.
    const std::array<std::string, c_firstname> texts = {
        c.apiHost,
        bool_text(c.useSsl),
        std::to_string(c.port),
        c.accountid,
        c.username,
        access_token,
        refresh_token,
        bool_text(c.helper),
        c.logToConsole ? std::string(CONSOLE) : c.logFile,
        level_text(c.loggingLevel),
        c.limitUpload ? speed_text(c.maxUpload) : std::string(),
        c.limitDownload ? speed_text(c.maxDownload) : std::string(),
        bool_text(c.secureCompare),
        std::string(),  // apipath, no longer used
        bool_text(c.startupLaunch),
        bool_text(c.transfersNotifications),
        bool_text(c.locksNotifications),
        bool_text(c.acceptReports),
        bool_text(c.kvTrash),
        bool_text(c.osTrash),
        bool_text(c.autoLock),
        bool_text(c.proxy.useproxy),
        bool_text(c.proxy.proxyauto),
        c.proxy.host,
        std::to_string(c.proxy.port),
        std::to_string(c.proxy.type),
        c.proxy.user,
        proxypass,
        std::to_string(c.lansync.lansyncstatus),
        bool_text(c.lansync.usemulticast),
        c.lansync.multicastaddress,
        std::to_string(c.lansync.lansyncport),
        bool_text(c.isConfigLocked),
        bool_text(c.rightsenabled),
    };
    bool bound = true;
    // SQLite numbers its parameters from 1, so entry 0 goes to parameter 1. After the first failed
    // bind the remaining ones are skipped.
    for (std::size_t i = 0; i < texts.size(); ++i)
        bound = bound && st.bind(static_cast<int>(i) + 1, texts[i]);
    // The last three columns are bound as UTF-16, matching how they are read, at parameters 35, 36
    // and 37.
    bound = bound && st.bind_utf16(c_firstname + 1, c.firstname.toStdU16String()) &&
            st.bind_utf16(c_lastname + 1, c.lastname.toStdU16String()) &&
            st.bind_utf16(c_email + 1, c.email.toStdU16String());
    if (!bound) {
        st.finalize();
        sqldb::rollback(db);
        return false;
    }
    // A failed insert must not commit the deletion of the old row.
    return sqldb::run_and_end_batch(st, db);
}

// Tasks are written only once the settings have been stored.
bool save_config(sqlite3* db, const serverconfig& config) {
    if (!write_settings(db, config))
        return false;
    return write_tasks(db, config.tasks);
}

// Reads the one column directly, without the rules of the full reader, so it also answers for a
// row that read_settings would refuse. A null string means no row or a failed query.
QString account_id(sqlite3* db) {
    sqldb::statement st;
    if (!st.prepare(db, "SELECT accountid FROM settings LIMIT 1"))
        return QString();
    if (st.step() != SQLITE_ROW)
        return QString();
    return QString::fromStdString(st.text(0));
}

}  // namespace configdb
