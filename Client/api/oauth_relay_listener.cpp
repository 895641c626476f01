/*
 * Takes connections on a loopback port, keeps the accepted ones in held_, and ends each in one of
 * three ways: deliver hands its bytes on once the peer has closed, answer_page answers a browser's
 * page request, and drop aborts it. All three first take the socket out of held_ and cut its
 * signals to the listener, so a later call for the same socket finds nothing to do. While a
 * connection is open its bytes are only peeked at, so deliver still reads the message from its
 * start. listen must come before offer_redirect, which puts the server's actual port into the
 * address.
 */
#include "api/oauth_relay_listener.h"

#include "api/oauth_relay.h"
#include "core/local_peer.h"
#include "core/logger.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

const QByteArray page_method = QByteArrayLiteral("GET ");

void log_refusal(const QTcpSocket& socket, const char* reason) {
    logger::instance()->log("[OAUTH] connexion refus\xc3\xa9""e (port " + std::to_string(socket.peerPort()) +
                                ") : " + reason,
                            loglevel::warn);
}

}  // namespace

oauth_relay_listener::oauth_relay_listener(int idle_timeout_ms, QObject* parent)
    : QObject(parent), server_(new QTcpServer(this)), idle_timeout_ms_(idle_timeout_ms) {
    connect(server_, &QTcpServer::newConnection, this, &oauth_relay_listener::accept);
}

oauth_relay_listener::~oauth_relay_listener() { close(); }

bool oauth_relay_listener::listen(std::uint16_t port) {
    return server_->listen(QHostAddress(QHostAddress::LocalHost), port);
}

bool oauth_relay_listener::isListening() const { return server_->isListening(); }

QByteArray oauth_relay_listener::offer_redirect(const QByteArray& path, const QByteArray& target) {
    page_path_ = path;
    page_target_ = target;
    // A new offer can be served once again, even when the one before it was used up.
    page_served_ = false;
    return "http://127.0.0.1:" + QByteArray::number(server_->serverPort()) + path;
}

bool oauth_relay_listener::page_request(const QByteArray& bytes) const {
    // Without an offer each message counts as a relayed one, even if it begins with "GET ".
    if (page_path_.isEmpty()) return false;
    // Up to what has come yet: a relayed query never starts so.
    return bytes.startsWith(page_method) || (bytes.size() < page_method.size() && page_method.startsWith(bytes) &&
                                             !bytes.isEmpty());
}

void oauth_relay_listener::answer_page(QTcpSocket* socket, const QByteArray& request) {
    held_.remove(socket);
    // The close below must not reach deliver. The idle timer is not cut by this and may still
    // fire; drop then returns early because the socket has left held_.
    disconnect(socket, nullptr, this, nullptr);
    // "GET /p HTTP/1.1" gives three words, the second being the path; trimmed() takes off the
    // "\r". The caller has seen a blank line, so there is a '\n' to find.
    const QList<QByteArray> words = request.left(request.indexOf('\n')).trimmed().split(' ');
    const bool offered = words.size() == 3 && words[1] == page_path_ && !page_served_;
    if (offered) {
        page_served_ = true;
        log_debug("[OAUTH] page de connexion : redirection du navigateur");
        socket->write("HTTP/1.1 303 See Other\r\nLocation: " + page_target_ +
                      "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n");
    } else {
        socket->write("HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n");
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Closes only after the answer has been written out, where abort() would throw it away; the
    // socket deletes itself once disconnected.
    socket->disconnectFromHost();
}

void oauth_relay_listener::close() {
    server_->close();
    // A copy, because drop removes from held_ while the loop runs.
    const QSet<QTcpSocket*> held = held_;
    for (QTcpSocket* socket : held) drop(socket);
}

void oauth_relay_listener::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        const char* refusal = nullptr;
        if (!loopback_peer_is_same_user(*socket))
            refusal = "elle n'appartient pas \xc3\xa0 l'utilisateur";
        else if (held_.size() >= max_connections)
            refusal = "trop de connexions ouvertes";
        if (refusal) {
            log_refusal(*socket, refusal);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        log_debug("[OAUTH] nouvelle connexion TCP");
        hold(socket);
    }
}

void oauth_relay_listener::hold(QTcpSocket* socket) {
    held_.insert(socket);
    // The timer is the socket's child and is deleted with it.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, this, [this, socket] {
        log_debug("[OAUTH] connexion ferm\xc3\xa9""e : inactive");
        drop(socket);
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, idle] {
        // A message longer than any redirect is not one.
        if (socket->bytesAvailable() > OAUTH_RELAY_MAX_BYTES) {
            drop(socket);
            return;
        }
        // A request may come in pieces, so the bytes stay in the buffer and are looked at again
        // from the start at each arrival, until the blank line that ends the headers is there.
        const QByteArray bytes = socket->peek(socket->bytesAvailable());
        if (page_request(bytes) && (bytes.contains("\r\n\r\n") || bytes.contains("\n\n"))) {
            answer_page(socket, bytes);
            return;
        }
        // Each arrival starts the time afresh: the limit is on silence, not on the connection's
        // whole life.
        idle->start(idle_timeout_ms_);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { deliver(socket); });
    idle->start(idle_timeout_ms_);
    // It may have closed before it was taken.
    if (socket->state() != QAbstractSocket::ConnectedState) deliver(socket);
}

void oauth_relay_listener::deliver(QTcpSocket* socket) {
    if (!held_.remove(socket)) return;
    disconnect(socket, nullptr, this, nullptr);
    const QByteArray bytes = socket->readAll();
    socket->deleteLater();
    // A page request cut short carries no redirect.
    if (page_request(bytes)) return;
    // The size is checked again because hold may call deliver for a socket whose readyRead handler
    // never ran.
    if (bytes.size() <= OAUTH_RELAY_MAX_BYTES) emit messageReceived(bytes);
}

void oauth_relay_listener::drop(QTcpSocket* socket) {
    if (!held_.remove(socket)) return;
    disconnect(socket, nullptr, this, nullptr);
    // The signals are already cut, so the disconnection caused here does not hand the bytes on
    // through deliver.
    socket->abort();
    socket->deleteLater();
}
