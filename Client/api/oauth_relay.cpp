/*
 * Carries the query of a redirect URL over a loopback TCP connection to the sign-in that waits for
 * it, and parses it on arrival. The sender ends the message with a null byte and the reader cuts
 * there. Port and idle time-out have defaults that atomic overrides can replace from any thread.
 */
#include "api/oauth_relay.h"

#include <QHostAddress>
#include <QString>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>

namespace {

constexpr std::uint16_t default_port = 4242;
constexpr int default_idle_timeout_ms = 10'000;
constexpr int connect_wait_ms = 30000;
constexpr int write_wait_ms = 30000;

// Zero means no override, so setting 0 brings the default back.
std::atomic<std::uint16_t> port_override{0};
std::atomic<int> idle_timeout_override{0};

// The query exactly as the browser put it in the URL: after the first "?", before any "#".
std::string raw_query(const std::string& url) {
    const auto start = url.find('?');
    if (start == std::string::npos) return std::string();
    const auto end = url.find('#', start + 1);
    return url.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

}  // namespace

std::uint16_t oauth_relay_port() {
    const std::uint16_t port = port_override.load();
    return port != 0 ? port : default_port;
}

void set_oauth_relay_port(std::uint16_t port) { port_override = port; }

int oauth_relay_idle_timeout_ms() {
    const int milliseconds = idle_timeout_override.load();
    return milliseconds > 0 ? milliseconds : default_idle_timeout_ms;
}

void set_oauth_relay_idle_timeout_ms(int milliseconds) { idle_timeout_override = milliseconds; }

bool is_oauth_redirect(const std::string& argument) {
    // Compares only the beginning, since the query follows the redirect address.
    return argument.compare(0, OAUTH_REDIRECT_URI.size(), OAUTH_REDIRECT_URI) == 0;
}

bool relay_oauth_redirect(const std::string& argument) {
    if (!is_oauth_redirect(argument)) return false;
    QByteArray message = QByteArray::fromStdString(raw_query(argument));
    // Strictly below the limit, so that the message still fits once the null byte is added.
    if (message.size() >= OAUTH_RELAY_MAX_BYTES) return false;
    message.append('\0');
    // The loopback address itself: a name could resolve to another address where someone else
    // listens.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), oauth_relay_port());
    if (!socket.waitForConnected(connect_wait_ms)) return false;
    qint64 written = 0;
    // write may take only part of the data, so it goes on from the first byte not yet accepted.
    while (written < message.size()) {
        const qint64 n = socket.write(message.constData() + written, message.size() - written);
        if (n < 0) return false;
        written += n;
    }
    // write only fills the socket's buffer; without an event loop these waits do the actual
    // sending.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(write_wait_ms)) return false;
    }
    socket.disconnectFromHost();
    // The socket may already be closed, and then there is nothing to wait for.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(write_wait_ms);
    return true;
}

oauth_relay_message read_relay_message(const QByteArray& bytes) {
    // Bytes after the first null are ignored; without one the whole input is read.
    const int end = bytes.indexOf('\0');
    const QByteArray text = end < 0 ? bytes : bytes.left(end);
    const QUrlQuery query(QString::fromUtf8(text));
    oauth_relay_message message;
    message.code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toStdString();
    // Kept apart from the value, so that a missing state differs from an empty "state=".
    message.has_state = query.hasQueryItem(QStringLiteral("state"));
    message.state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toStdString();
    return message;
}
