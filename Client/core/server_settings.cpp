/*
 * Resolves each deployment setting separately from the environment, the settings file and a
 * built-in fallback, taking the first value that passes its shape check. read_server_settings()
 * does this afresh for the file it is given, while current_server_settings() keeps one result for
 * the whole run, which the two accessors at the end hand out by reference.
 */
#include "core/server_settings.h"

#include "core/constants.h"
#include "platform/user_config.h"

#include <QSettings>
#include <QString>

#include <regex>

namespace {

const char* const default_static_host = "static.kestrova.example";

// A host name has at most 253 characters; the matcher recurses once per character, so longer
// values are refused before they reach it.
constexpr std::size_t longest_host = 253 + 6;

bool is_host(const std::string& value) {
    if (value.size() > longest_host) return false;
    static const std::regex shape(R"([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:\d{1,5})?)");
    return std::regex_match(value, shape);
}

bool is_key_piece(const std::string& value) {
    static const std::regex shape("[A-Za-z]{6}");
    return std::regex_match(value, shape);
}

// The environment variable when set, else the file's entry, when either has a valid shape.
std::string pick(const QSettings& file, const char* file_key, const char* env_name,
                 bool (*valid)(const std::string&), const std::string& fallback) {
    const QByteArray from_env = qgetenv(env_name);
    if (!from_env.isEmpty() && valid(from_env.toStdString())) return from_env.toStdString();
    const std::string from_file = file.value(file_key).toString().trimmed().toStdString();
    if (!from_file.empty() && valid(from_file)) return from_file;
    return fallback;
}

}  // namespace

std::string server_settings_file() {
    return plat::user_config_file(QStringLiteral("servers.ini")).toStdString();
}

server_settings read_server_settings(const std::string& settings_file) {
    const QSettings file(QString::fromStdString(settings_file), QSettings::IniFormat);
    server_settings result;
    result.support_host = pick(file, "servers/support_host", "KESTRO_SUPPORT_HOST", is_host, std::string());
    result.static_host = pick(file, "servers/static_host", "KESTRO_STATIC_HOST", is_host,
                              default_static_host);
    result.report_key_piece = pick(file, "servers/report_key_piece", "KESTRO_REPORT_KEY_PIECE",
                                   is_key_piece, std::string());
    return result;
}

const server_settings& current_server_settings() {
    // Initialised once even if several threads arrive together; later edits to the file or the
    // environment take effect at the next start.
    static const server_settings settings = read_server_settings(server_settings_file());
    return settings;
}

const std::string& STATIC_HOST() { return current_server_settings().static_host; }
const std::string& REPORT_KEY_PIECE() { return current_server_settings().report_key_piece; }
