/*
 * Decides whether a base URL may be spoken to over plain HTTP and stores the address the user
 * agreed to. Storing and checking both pass the URL through address_of, so different spellings of
 * one address compare equal as text. A change to what address_of returns would leave consents
 * stored earlier unmatched.
 */
#include "api/plain_http.h"

#include "database/databasemanager.h"

#include <QHostAddress>
#include <QUrl>

namespace {

const std::string consent_property = "plainhttp";

// The address as it is compared: the scheme and host in lower case (as the URL keeps them), no
// default port, no "/" at the end of the path.
std::string address_of(const QUrl& url) {
    QUrl address = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
    if (address.port() == 80) address.setPort(-1);
    if (address.path() == QLatin1String("/")) address.setPath(QString());
    return address.toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace

bool is_loopback_host(const std::string& host) {
    QString bare = QString::fromStdString(host);
    // QHostAddress reads an IPv6 address only without its brackets.
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']'))) bare = bare.mid(1, bare.size() - 2);
    if (bare.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(bare);
    // The address is null when the text is a name and not a numeric address.
    return !address.isNull() && address.isLoopback();
}

bool plain_http_permitted(const std::string& base_url) {
    const QUrl url(QString::fromStdString(base_url), QUrl::StrictMode);
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) return true;
    if (is_loopback_host(url.host().toStdString())) return true;
    std::string consented;
    bool found = false;
    // A failed read of the property counts as no consent.
    return databasemanager::instance()->getProperty(consent_property, consented, found) && found &&
           !consented.empty() && consented == address_of(url);
}

bool permit_plain_http(const std::string& base_url) {
    const QUrl url(QString::fromStdString(base_url), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    return databasemanager::instance()->addProperty(consent_property, address_of(url));
}
