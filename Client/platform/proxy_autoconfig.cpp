/*
 * Finds the proxies for a URL by one of two routes: without a script URL libproxy is asked inside
 * this process, with one the `proxy` tool runs as a child whose environment carries the script.
 * Both routes hand their entries to from_entries, which turns them into a direct answer, a
 * ";"-joined list or no answer. The calls block the calling thread and keep nothing between them.
 */
#include "platform/proxy_autoconfig.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <proxy.h>

namespace plat {
namespace {

// Applied to the start and to the finish separately, so one run may take nearly twice this before
// it is killed.
constexpr int script_time_limit_ms = 15000;

std::optional<autoconfig_answer> from_entries(const QStringList& entries) {
    autoconfig_answer answer;
    QStringList proxies;
    for (const QString& entry : entries) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty()) continue;
        if (trimmed.startsWith(QLatin1String("direct://"))) {
            // Only a first "direct" means no proxy; one after proxies is their fallback.
            if (proxies.isEmpty()) {
                answer.direct = true;
                return answer;
            }
            continue;
        }
        proxies << trimmed;
    }
    if (proxies.isEmpty()) return std::nullopt;
    answer.list = proxies.join(QLatin1Char(';')).toStdString();
    return answer;
}

std::optional<autoconfig_answer> from_system(const std::string& url) {
    pxProxyFactory* factory = px_proxy_factory_new();
    if (!factory) return std::nullopt;
    QStringList entries;
    if (char** proxies = px_proxy_factory_get_proxies(factory, url.c_str())) {
        // Copied into QStrings here, because the array and its strings are freed just below.
        for (char** p = proxies; *p; ++p) entries << QString::fromUtf8(*p);
        px_proxy_factory_free_proxies(proxies);
    }
    px_proxy_factory_free(factory);
    return from_entries(entries);
}

// One run of the script evaluator; an empty answer when it fails or crashes.
std::optional<QString> evaluate_script(const QProcessEnvironment& environment, const std::string& url,
                                       bool& crashed) {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("proxy"), QStringList{});
    if (!tool.waitForStarted(script_time_limit_ms)) return std::nullopt;
    tool.write(QByteArray::fromStdString(url) + '\n');
    // End of input tells the tool that no more URLs follow; without it the tool could wait until
    // the time limit.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(script_time_limit_ms)) {
        tool.kill();
        tool.waitForFinished();
        return std::nullopt;
    }
    // Set only once the run has ended: a failed start or a time-out leaves the caller's false, so
    // neither is run again.
    crashed = tool.exitStatus() != QProcess::NormalExit;
    if (crashed || tool.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
}

std::optional<autoconfig_answer> from_script(const std::string& script_url, const std::string& url) {
    // The URL travels as one input line and only the first output line is read, so text with a
    // line break gets no answer.
    if (script_url.find_first_of("\r\n") != std::string::npos ||
        url.find_first_of("\r\n") != std::string::npos)
        return std::nullopt;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString script = QStringLiteral("pac+") + QString::fromStdString(script_url);
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ftp_proxy"}) {
        environment.insert(QString::fromLatin1(name), script);
        // An inherited upper-case form must not compete with the script.
        environment.remove(QString::fromLatin1(name).toUpper());
    }
    // An inherited exception list could answer for the host before the script is asked.
    environment.remove(QStringLiteral("no_proxy"));
    environment.remove(QStringLiteral("NO_PROXY"));
    // The packaged evaluator crashes now and then on exit of its script engine; a crash says
    // nothing about the script, so it is run again. A time-out or a refusal is final.
    constexpr int attempts_after_crashes = 3;
    for (int attempt = 0; attempt < attempts_after_crashes; ++attempt) {
        bool crashed = false;
        if (const auto first_line = evaluate_script(environment, url, crashed))
            return from_entries(first_line->split(QLatin1Char(' ')));
        if (!crashed) break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<autoconfig_answer> autoconfig_proxies(const std::string& script_url,
                                                    const std::string& url) {
    return script_url.empty() ? from_system(url) : from_script(script_url, url);
}

}  // namespace plat
