#pragma once

// The sign-in's listener for the relayed redirect (oauth_relay.h), on 127.0.0.1. Any user of the
// machine can connect to a loopback port, so a connection whose other end belongs to another
// user is closed at once, as is one beyond the few held at a time; a connection silent for the
// idle time, or that carries more than a redirect can, is dropped unread. When a held
// connection closes, the bytes it carried are handed on.
//
// It also serves the browser the page it is first sent to: one GET of the offered path is
// answered with a redirect to the sign-in page, whose address (its state and code challenge)
// thus never stands in a command line, where other users could read it; any other request gets
// a 404. Only a connection of this user gets that far.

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
    // The address, on this listener, that redirects once to `target`: "http://127.0.0.1:<port>"
    // and the path (which starts with "/"). Replaces an earlier offer.
    QByteArray offer_redirect(const QByteArray& path, const QByteArray& target);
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
    // Whether the bytes begin an HTTP request for a page (while one is offered).
    bool page_request(const QByteArray& bytes) const;
    // Answers a whole page request and closes the connection.
    void answer_page(QTcpSocket* socket, const QByteArray& request);

    QTcpServer* server_;
    const int idle_timeout_ms_;
    QSet<QTcpSocket*> held_;
    QByteArray page_path_;
    QByteArray page_target_;
    bool page_served_ = false;
};
