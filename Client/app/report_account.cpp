/*
 * Reads the report platform's account, each value from the environment or else from the settings
 * file, and gives nothing unless login, password and a well-formed host are all present.
 */
#include "app/report_account.h"

#include <QSettings>
#include <QString>

#include <regex>

namespace {

std::string setting(const QSettings& file, const char* key, const char* env_name) {
    // A variable that is set but empty counts as unset, so the file's value is used.
    const QByteArray from_env = qgetenv(env_name);
    if (!from_env.isEmpty()) return from_env.toStdString();
    return file.value(QString("report/") + key).toString().toStdString();
}

}  // namespace

std::optional<report_account> read_report_account(const std::string& settings_file) {
    const QSettings file(QString::fromStdString(settings_file), QSettings::IniFormat);
    report_account account;
    const std::string host = setting(file, "host", "KESTRO_REPORT_HOST");
    account.login = setting(file, "login", "KESTRO_REPORT_LOGIN");
    account.password = setting(file, "password", "KESTRO_REPORT_PASSWORD");
    if (host.empty() || account.login.empty() || account.password.empty()) return std::nullopt;
    if (host.size() > 259) return std::nullopt;
    // Group 1 is the host and group 4 the port digits: "host1:8443" gives "host1" and 8443.
    static const std::regex shape(R"(([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?)(:(\d{1,5}))?)");
    std::smatch parts;
    if (!std::regex_match(host, parts, shape)) return std::nullopt;
    account.host = parts[1].str();
    if (parts[4].matched) {
        // At most five digits reach stoi, so it cannot overflow; 0 and 99999 fall to the range
        // test.
        account.port = std::stoi(parts[4].str());
        if (account.port <= 0 || account.port > 65535) return std::nullopt;
    }
    return account;
}
