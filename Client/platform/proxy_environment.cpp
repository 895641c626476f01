/*
 * Builds the proxy settings for a host from the environment, read anew at each call. The variables
 * that hold a value are joined into one server text, and the exception list then decides only
 * whether the settings are enabled, so a bypassed host still gets the server text.
 */
#include "platform/proxy_environment.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdlib>

namespace plat {
namespace {

// The variable's value, lower-case name first; nullopt when neither form is set.
std::optional<std::string> variable(const char* lower, const char* upper) {
    for (const char* name : {lower, upper}) {
        // A lower-case name that is set but empty still wins and hides the upper-case one.
        if (const char* value = std::getenv(name)) return std::string(value);
    }
    return std::nullopt;
}

bool bypassed(const std::string& no_proxy, const std::string& host) {
    const QString name = QString::fromStdString(host).toLower();
    if (name.isEmpty()) return false;
    for (QString entry : QString::fromStdString(no_proxy).split(QLatin1Char(','))) {
        entry = entry.trimmed().toLower();
        if (entry.isEmpty()) continue;
        if (entry == QLatin1String("*")) return true;
        if (entry.startsWith(QLatin1Char('.'))) entry.remove(0, 1);
        if (name == entry || name.endsWith(QLatin1Char('.') + entry)) return true;
    }
    return false;
}

}  // namespace

std::optional<environment_proxy> environment_proxy_settings(const std::string& host) {
    struct source {
        const char* lower;
        const char* upper;
        const char* word;
    };
    const source sources[] = {{"https_proxy", "HTTPS_PROXY", "https"},
                              {"http_proxy", "HTTP_PROXY", "http"},
                              {"all_proxy", "ALL_PROXY", "socks"}};
    bool any = false;
    environment_proxy settings;
    for (const source& s : sources) {
        const auto value = variable(s.lower, s.upper);
        if (!value) continue;
        // Counted before the empty check: variables that are set but all empty give disabled
        // settings, not nullopt.
        any = true;
        if (value->empty()) continue;
        std::string piece = *value;
        const auto scheme_end = piece.find("://");
        if (scheme_end == std::string::npos) {
            // "host:3128" in https_proxy becomes "https=host:3128"; a value with its own scheme
            // keeps that instead.
            piece = std::string(s.word) + "=" + piece;
        } else {
            // "http://host:3128/": the path that such values often carry is no part of the proxy.
            const auto path = piece.find('/', scheme_end + 3);
            if (path != std::string::npos) piece.erase(path);
        }
        settings.server += (settings.server.empty() ? "" : ";") + piece;
    }
    if (!any) return std::nullopt;
    const auto no_proxy = variable("no_proxy", "NO_PROXY");
    settings.enabled = !settings.server.empty() && !(no_proxy && bypassed(*no_proxy, host));
    return settings;
}

}  // namespace plat
