#pragma once

// The sign-in's listener for the relayed redirect (oauth_relay.h), on 127.0.0.1. Any user of the
// machine can connect to a loopback port, so a connection whose other end belongs to another
// user is closed at once, as is one beyond the few held at a time; a connection silent for the
// idle time, or that carries more than a redirect can, is dropped unread. When a held
// connection closes, the bytes it carried are handed on.

#include <QByteArray>
#include <QObject>
#include <QSet>

#include <cstdint>

class QTcpServer;
class QTcpSocket;

class oauth_relay_listener : public QObject {
    Q_OBJECT

public:
    static constexpr int max_connections = 4;

    explicit oauth_relay_listener(int idle_timeout_ms, QObject* parent = nullptr);
    ~oauth_relay_listener() override;

    bool listen(std::uint16_t port);
    // Stops listening and drops every connection held.
    void close();
    bool isListening() const;

signals:
    void messageReceived(QByteArray bytes);

private:
    void accept();
    void hold(QTcpSocket* socket);
    // The connection closed: its bytes are the message.
    void deliver(QTcpSocket* socket);
    void drop(QTcpSocket* socket);

    QTcpServer* server_;
    const int idle_timeout_ms_;
    QSet<QTcpSocket*> held_;
};
