/*
 * Lets QUrl take the string apart, checking validity before the first output is assigned.
 */
#include "api/url_parsing.h"

#include <QUrl>

bool split_url(const std::string& url, std::string& scheme, std::string& host, int& port,
               std::string& path) {
    const QUrl parsed(QString::fromStdString(url), QUrl::TolerantMode);
    if (!parsed.isValid()) return false;
    scheme = parsed.scheme().toStdString();
    host = parsed.host().toStdString();
    const int default_port = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
    port = parsed.port(default_port);
    // Full decoding turns %2F into a plain slash, no longer distinguishable from a separator.
    path = parsed.path(QUrl::FullyDecoded).toStdString();
    return true;
}
