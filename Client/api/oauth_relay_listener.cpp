#include "api/oauth_relay_listener.h"

#include "api/oauth_relay.h"
#include "core/local_peer.h"
#include "core/logger.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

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

void oauth_relay_listener::close() {
    server_->close();
    const QSet<QTcpSocket*> held = held_;
    for (QTcpSocket* socket : held) drop(socket);
}

void oauth_relay_listener::accept() {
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
    if (bytes.size() <= OAUTH_RELAY_MAX_BYTES) emit messageReceived(bytes);
}

void oauth_relay_listener::drop(QTcpSocket* socket) {
    if (!held_.remove(socket)) return;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}
