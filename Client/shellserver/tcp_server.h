#pragma once

// The local command server that the file-manager extensions and the program's local tools call:
// TCP on 127.0.0.1, a port from 6060 up published as the registry value "Port", one request
// line per connection answered with zero or more lines (CR LF), then the connection is closed.
// A request is the command and its fields separated by "|", ended by LF.
//
// "watch" is the one request whose connection stays open: the server then writes one line per
// item whose state icon is to be drawn again (its path, or "*" for every item), so that the
// file-manager extension invalidates what it shows.
//
// Only a peer socket owned by the same user is served. A line longer than 1 MiB is refused and
// a connection that stays silent for 10 s is closed. Everything runs on the server's own thread,
// one request at a time.

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/baseaggregator.h"
#include "database/serverconfig.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <future>
#include <mutex>
#include <vector>

class QIODevice;
class QTcpServer;
class QTcpSocket;
class QThread;

// Groups items by id: an item of an id restarts that id's quiet period; when it ends, timeOut
// gives the id and the group is read with items().
template <class Item>
class Aggregator : public BaseAggregator {
public:
    explicit Aggregator(int interval_ms) : BaseAggregator(interval_ms) {}
    void add(int id, const Item& item) {
        groups[id].append(item);
        restartTimer(id);
    }
    QList<Item> items(int id) const { return groups.value(id); }
    void clear(int id) { groups.remove(id); }

private:
    QMap<int, QList<Item>> groups;
};

class TcpServer : public QObject {
    Q_OBJECT

public:
    struct Move {
        QString oldPath;
        QString newPath;
    };
    using handler = void (*)(TcpServer*, QIODevice*, const QStringList&);

    static constexpr int first_port = 6060;
    static constexpr int max_line_bytes = 1024 * 1024;
    static constexpr int idle_timeout_ms = 10'000;
    static constexpr int write_timeout_ms = 30'000;
    static constexpr int move_group_interval_ms = 100;
    // Watching extensions served at once (one per file-manager process), and the unread notices
    // a watcher may let pile up before it is cut off.
    static constexpr int max_watchers = 16;
    static constexpr qint64 max_unread_notice_bytes = 1024 * 1024;

    // The process's server, created with its running thread on the first call.
    static TcpServer* instance();

    // A server with its own running thread; stop() ends it (the process's server never stops).
    TcpServer();
    ~TcpServer() override;
    void stop();

    // Keeps a copy of the tasks and starts listening on the server's thread.
    void start(const std::vector<synctask>& tasks);
    // Test knob: the port listened on, 0 while not listening.
    int port() const;

    // The first task whose folder, followed by "/", starts the path; the folder itself is not
    // under its task. The handlers pass paths normalised first (request_paths.h).
    bool isUnderSyncRoot(const QString& path) const;
    bool findTask(const QString& path, int& taskId) const;
    const std::vector<synctask>& tasks() const { return tasks_; }

    static void writeLine(QIODevice* socket, const QString& text);
    static void writeInt(QIODevice* socket, int value);

    // Writes the notice line to every watching connection (server thread).
    void tellWatchers(const QByteArray& notice);
    // How many connections watch for notices now (any thread).
    int watcherCount() const { return watcherCount_.load(); }

    // Reads one whole line of the socket, if one arrived, and answers it.
    void processRequest(QTcpSocket* socket);
    // Test knob: the largest number of request bytes held for one connection so far.
    int largestHeldRequest() const;

    Aggregator<Move>& moveAggregator() { return *moveAggregator_; }

    // --- Command handlers (server, socket, the request's fields after the command) ---
    // Queries of the file-manager extensions.
    static void processGetRootRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processGetStatusRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processGetMenusRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processTranslationsRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processLockRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    void lockStateQuery(QIODevice* socket, const QString& path);
    // Menu actions.
    static void processCommandRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processDownloadLinkRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processUploadLinkRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    void lockFromShell(QIODevice* socket, const QStringList& paths);
    void unlockFromShell(QIODevice* socket, const QStringList& paths);
    void syncFromShell(const QStringList& paths);
    void unsyncFromShell(const QStringList& paths);
    // Folder moves.
    static void processMoveRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void applyMoveAnswer(const Move& move, int result);
    // Local tools.
    static void processServiceModeRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processServiceInstallerPathRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processUpdateRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processDownloadUpdateRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processGetTasksRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processRemoveTaskRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processGetDirListRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processAddTaskRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processSyncInfoRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processBugReportRequest(TcpServer* server, QIODevice* socket, const QStringList& args);
    static void processBringToFrontRequest(TcpServer* server, QIODevice* socket, const QStringList& args);

    // The handler of a command name; null for an unknown command.
    static handler commandHandler(const QString& command);

signals:
    void starting();
    void folderMoveCanceled(QString oldPath, QString newPath, int reason);

public slots:
    void addConnection();
    void readInput();
    void startListening();
    void handleMoveCancel(QString oldPath, QString newPath, int reason);
    void handleMoveCancelList(int reason);

private slots:
    void closeInServerThread();

private:
    void raiseShellLockEvents(const QStringList& paths, int type);
    void askSyncChange(const QStringList& paths, int wanted_mask, const char* action);
    void answer(QTcpSocket* socket, const QByteArray& line);
    void startWatching(QTcpSocket* socket);

    // Taken by the thread that hands the server over (creation, start, stop) and by the server's
    // thread when it takes it, so that the hand-over is a visible lock order; Qt's own queue does
    // the same inside its library.
    std::mutex handover_mutex_;
    QThread* stop_caller_ = nullptr;
    std::promise<void> stop_done_;
    std::vector<synctask> tasks_;
    // The state of each connection not closed yet (a child of its socket).
    QHash<QTcpSocket*, QObject*> connections_;
    QList<QTcpSocket*> watchers_;
    std::atomic<int> watcherCount_{0};
    // Hands the shell notifier's notices over to the server's thread.
    std::unique_ptr<class notice_relay> relay_;
    QTcpServer* listener_ = nullptr;
    Aggregator<Move>* moveAggregator_ = nullptr;
    std::unique_ptr<QThread> thread_;
    std::atomic<int> port_{0};
    std::atomic<int> largest_held_{0};
};
