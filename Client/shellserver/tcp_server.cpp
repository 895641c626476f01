/*
 * Answers one request per local connection on a thread of its own. start() hands over the tasks
 * and has the server thread listen; addConnection admits peers of the same user, processRequest
 * gathers bytes into a line, and answer runs the command's handler and closes. A "watch"
 * connection stays open instead and receives the notices that notice_relay queues to the server
 * thread. stop() has that thread tear down its sockets and give the object back before the thread
 * ends.
 */
#include "shellserver/tcp_server.h"

#include "core/local_peer.h"
#include "core/logger.h"
#include "core/registry_utils.h"
#include "platform/shell_notify.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace {

// What the server keeps for one connection until it is answered: the bytes of the line not
// complete yet and the time-out of a silent or slow peer.
class connection_state : public QObject {
public:
    // Being a child of the socket, it is deleted with it. The timer runs from the start, so a peer
    // that sends nothing is cut off too.
    explicit connection_state(QTcpSocket* socket) : QObject(socket) {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, socket, &QTcpSocket::abort);
        timer.start(TcpServer::idle_timeout_ms);
    }
    QByteArray pending;
    QTimer timer;
    bool answered = false;
};


const QString watch_command = QStringLiteral("watch");

// Invalid UTF-8 decodes to replacement characters and does not encode back to the same bytes: a
// lone E9 returns as EF BF BD, so the local encoding is used instead.
QString decode_request(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() == bytes) return text;
    return QString::fromLocal8Bit(bytes);
}

}  // namespace

class notice_relay : public plat::shell_notice_listener {
public:
    explicit notice_relay(TcpServer* server) : server_(server) { plat::add_shell_notice_listener(this); }
    ~notice_relay() override { plat::remove_shell_notice_listener(this); }
    void shell_notice(const std::string& notice) override {
        // A name holding a line end cannot be one line of the reply; its item is not told.
        if (notice.find_first_of("\r\n") != std::string::npos) return;
        const QByteArray line = QByteArray::fromStdString(notice) + "\r\n";
        // The sockets belong to the server thread, while a notice may come from another one, so
        // the line is copied into a queued call.
        QMetaObject::invokeMethod(server_, [server = server_, line] { server->tellWatchers(line); }, Qt::QueuedConnection);
    }
    bool passes_notices_on() const override { return server_->watcherCount() > 0; }

private:
    TcpServer* server_;
};

TcpServer* TcpServer::instance() {
    static TcpServer* const server = new TcpServer();
    return server;
}

// The aggregator is made a child so that moveToThread takes it along. The relay comes last, when
// the thread that handles its queued notices is already running.
TcpServer::TcpServer() {
    std::lock_guard<std::mutex> handover(handover_mutex_);
    moveAggregator_ = new Aggregator<Move>(move_group_interval_ms);
    moveAggregator_->setParent(this);
    connect(this, &TcpServer::starting, this, &TcpServer::startListening);
    connect(this, &TcpServer::folderMoveCanceled, this, &TcpServer::handleMoveCancel);
    connect(moveAggregator_, &BaseAggregator::timeOut, this, &TcpServer::handleMoveCancelList);
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("TcpServerThread"));
    moveToThread(thread_.get());
    thread_->start(QThread::InheritPriority);
    relay_ = std::make_unique<notice_relay>(this);
}

TcpServer::~TcpServer() {
    // Unregistered first, so that no new notice is queued for an object that is going away.
    relay_.reset();
    stop();
}

// Must not run in the server thread, which would wait for a call that it alone can execute. The
// wait is done without handover_mutex_, because closeInServerThread needs that lock to fulfil the
// promise.
void TcpServer::stop() {
    if (!thread_ || !thread_->isRunning()) return;
    std::future<void> stopped;
    {
        std::lock_guard<std::mutex> handover(handover_mutex_);
        stop_caller_ = QThread::currentThread();
        stop_done_ = std::promise<void>();
        stopped = stop_done_.get_future();
    }
    QMetaObject::invokeMethod(this, "closeInServerThread", Qt::QueuedConnection);
    stopped.wait();
    std::lock_guard<std::mutex> handover(handover_mutex_);
    thread_->quit();
    thread_->wait();
}

void TcpServer::closeInServerThread() {
    // The listener, the sockets and the timers go with the thread that owns them; the object
    // then belongs to the stopping thread, which may delete it.
    std::lock_guard<std::mutex> handover(handover_mutex_);
    delete listener_;
    listener_ = nullptr;
    port_ = 0;
    // Qt lets an object be pushed to another thread only from the one it lives in, so this happens
    // here, before the promise is fulfilled.
    moveToThread(stop_caller_);
    stop_done_.set_value();
}

// To be called from another thread: the signal is then queued, and startListening gets the mutex
// once this call has released it. A repeated start while listening replaces the tasks and keeps
// the port.
void TcpServer::start(const std::vector<synctask>& tasks) {
    std::lock_guard<std::mutex> handover(handover_mutex_);
    tasks_ = tasks;
    emit starting();
}

int TcpServer::port() const { return port_; }

int TcpServer::largestHeldRequest() const { return largest_held_; }

void TcpServer::startListening() {
    std::lock_guard<std::mutex> handover(handover_mutex_);
    if (!listener_) {
        listener_ = new QTcpServer(this);
        connect(listener_, &QTcpServer::newConnection, this, &TcpServer::addConnection);
    }
    if (listener_->isListening()) return;
    // The counter is an int because a quint16 would wrap to 0 after 65535 and the loop would not
    // end. If no port is free, none is published.
    for (int candidate = first_port; candidate <= 65535; ++candidate) {
        if (listener_->listen(QHostAddress::LocalHost, static_cast<quint16>(candidate))) {
            registry_write_port(candidate);
            port_ = candidate;
            return;
        }
    }
}

void TcpServer::addConnection() {
    while (listener_ && listener_->hasPendingConnections()) {
        QTcpSocket* socket = listener_->nextPendingConnection();
        if (!loopback_peer_is_same_user(*socket)) {
            logger::instance()->log("[TCP] Connexion refusee : le port " + std::to_string(socket->peerPort()) +
                                        " n'appartient pas a l'utilisateur",
                                    loglevel::warn);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Qt keeps no more than this much unread; the rest waits in the kernel.
        socket->setReadBufferSize(64 * 1024);
        connections_.insert(socket, new connection_state(socket));
        connect(socket, &QObject::destroyed, this, [this, socket] { connections_.remove(socket); });
        connect(socket, &QTcpSocket::readyRead, this, &TcpServer::readInput);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Data that came in before readyRead was connected may give no further signal, so it is
        // read now.
        if (socket->bytesAvailable() > 0) processRequest(socket);
    }
}

void TcpServer::readInput() {
    if (auto* socket = qobject_cast<QTcpSocket*>(sender())) processRequest(socket);
}

void TcpServer::processRequest(QTcpSocket* socket) {
    connection_state* state = static_cast<connection_state*>(connections_.value(socket));
    if (!state) return;
    while (!state->answered && socket->bytesAvailable() > 0) {
        // One byte over the limit is enough to recognise an overlong line. The check below leaves
        // pending at or under the limit, so room is at least 1 on each pass.
        const qint64 room = qint64(max_line_bytes) + 1 - state->pending.size();
        state->pending.append(socket->read(std::min<qint64>(room, socket->bytesAvailable())));
        largest_held_ = std::max<int>(largest_held_, state->pending.size());
        int end;
        while (!state->answered && (end = state->pending.indexOf('\n')) >= 0) {
            const QByteArray line = state->pending.left(end + 1);
            state->pending.remove(0, end + 1);
            answer(socket, line);
        }
        if (!state->answered && state->pending.size() > max_line_bytes) {
            logger::instance()->log("[TCP] Requete refusee : ligne de plus de 1 Mio", loglevel::warn);
            state->pending.clear();
            socket->abort();
            return;
        }
    }
    if (!state->answered) state->timer.start(idle_timeout_ms);
}

void TcpServer::answer(QTcpSocket* socket, const QByteArray& line) {
    const QString text = decode_request(line.trimmed());
    // A blank line is no request; the connection stays open for one.
    if (text.isEmpty()) return;
    auto* state = static_cast<connection_state*>(connections_.value(socket));
    // Set before the handler runs; whatever the peer sent after its first request is dropped.
    state->answered = true;
    state->pending.clear();
    // Empty parts keep their place: "x|a||b" gives the command "x" and the fields "a", "" and "b".
    // "watch|" has one empty field, so it does not start watching.
    QStringList fields = text.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    const QString command = fields.takeFirst();
    if (command == watch_command && fields.isEmpty() && watchers_.size() < max_watchers) {
        startWatching(socket);
        return;
    }
    if (const handler run = commandHandler(command)) run(this, socket, fields);
    // The close waits for the reply to leave, without holding up other requests; a peer that
    // does not take it within the write time-out is cut off.
    state->timer.start(write_timeout_ms);
    socket->disconnectFromHost();
}

void TcpServer::startWatching(QTcpSocket* socket) {
    // No idle time-out: the watcher waits for notices as long as it keeps the connection.
    static_cast<connection_state*>(connections_.value(socket))->timer.stop();
    watchers_.append(socket);
    watcherCount_ = watchers_.size();
    connect(socket, &QObject::destroyed, this, [this, socket] {
        watchers_.removeAll(socket);
        watcherCount_ = watchers_.size();
    });
}

void TcpServer::tellWatchers(const QByteArray& notice) {
    for (QTcpSocket* watcher : QList<QTcpSocket*>(watchers_)) {
        if (watcher->bytesToWrite() > max_unread_notice_bytes) {
            logger::instance()->log("[TCP] Observateur deconnecte : il ne lit plus les notifications", loglevel::warn);
            watcher->abort();
            continue;
        }
        watcher->write(notice);
    }
}

bool TcpServer::isUnderSyncRoot(const QString& path) const {
    int ignored = 0;
    return findTask(path, ignored);
}

// Takes the first match in task order and does not normalise the path. The added "/" keeps
// "/Sync2/a" out of "/Sync", but also means that "/Sync" itself is not found, unlike in
// state_manager::find_task.
bool TcpServer::findTask(const QString& path, int& taskId) const {
    for (const synctask& task : tasks_) {
        QString folder = QString::fromStdString(task.local_folder);
        if (!folder.endsWith(QLatin1Char('/'))) folder.append(QLatin1Char('/'));
        if (path.startsWith(folder, Qt::CaseSensitive)) {
            taskId = task.id;
            return true;
        }
    }
    return false;
}

// Ends in CR LF like the watchers' notices; a line end inside the text would make it two lines for
// the peer.
void TcpServer::writeLine(QIODevice* socket, const QString& text) {
    socket->write(text.toUtf8() + "\r\n");
}

void TcpServer::writeInt(QIODevice* socket, int value) {
    socket->write(QByteArray::number(value) + "\r\n");
}
