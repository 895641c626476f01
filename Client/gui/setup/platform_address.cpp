/*
 * Cuts the scheme and the trailing slashes off the typed text by hand, then leaves host, port and
 * path to QUrl in strict mode. Each early return leaves `valid` false while other fields may
 * already be filled, so a caller tests `valid` before reading the rest.
 */
#include "gui/setup/platform_address.h"

#include <QRegularExpression>
#include <QUrl>

platform_address parse_platform_address(const QString& typed) {
    static const QRegularExpression scheme_pattern(QStringLiteral("^(https?)://"),
                                                   QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression trailing(QStringLiteral("/+$"));
    platform_address address;
    QString text = typed.trimmed();
    QString scheme = QStringLiteral("https");
    const QRegularExpressionMatch match = scheme_pattern.match(text);
    if (match.hasMatch()) {
        scheme = match.captured(1).toLower();
        text = text.mid(match.capturedLength());
        address.scheme_given = true;
    }
    text.remove(trailing);
    // Another scheme, or a second one, is no platform address.
    if (text.isEmpty() || text.contains(QStringLiteral("://"))) return address;
    const QUrl url(scheme + QStringLiteral("://") + text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return address;
    address.use_ssl = scheme == QLatin1String("https");
    address.port = url.port(address.use_ssl ? 443 : 80);
    if (address.port < 1 || address.port > 65535) return address;
    const QString host = url.host(QUrl::FullyEncoded);
    // QUrl gives an IPv6 host without its brackets, and no other valid host holds a colon.
    address.host = (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host).toStdString();
    const std::string path = url.path(QUrl::FullyEncoded).toStdString();
    address.host_text = address.host;
    if (!path.empty()) {
        // The settings' URL puts the port after the host text: with a path, the port goes
        // inside it and the port setting keeps the scheme's own.
        const int own_port = address.use_ssl ? 443 : 80;
        // Over HTTPS, "host:8443/sync" keeps that whole text as host text with port 443, while
        // "host:8443" has no path and keeps port 8443.
        if (address.port != own_port) address.host_text += ":" + std::to_string(address.port);
        address.host_text += path;
        address.port = own_port;
    }
    address.valid = true;
    return address;
}
