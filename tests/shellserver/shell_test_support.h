#pragma once

// Shared pieces of the shell-server tests: a command server on its own thread with the tasks
// of the test, a client that speaks the line protocol over real TCP, and recorders of the
// services the server reaches through seams.

#include "core/seam.h"
#include "engine/engine_test_support.h"
#include "shellserver/event_counts.h"
#include "shellserver/selective_sync_requests.h"
#include "shellserver/service_installation.h"
#include "shellserver/shell_dialogs.h"
#include "shellserver/state_manager.h"
#include "shellserver/tcp_server.h"
#include "shellserver/update_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace shelltest {

// Runs the application's events until the condition holds (false after 20 s).
inline bool wait_for(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

// An empty file, its folders made as needed.
inline void touch(const std::string& path) {
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

inline synctask task(int id, const std::string& folder, std::int64_t remote_id = 0) {
    synctask t;
    t.id = id;
    t.local_folder = folder;
    t.remote_folder_Id = remote_id;
    return t;
}

// A running server listening on a port of its own.
inline std::unique_ptr<TcpServer> start_server(const std::vector<synctask>& tasks) {
    auto server = std::make_unique<TcpServer>();
    server->start(tasks);
    EXPECT_TRUE(wait_for([&] { return server->port() != 0; }));
    return server;
}

// A test with a command server of its own, which it starts in its SetUp; the server and the
// state store it filled are gone after the test.
class ShellServerTest : public enginetest::EngineTest {
protected:
    void start(const std::vector<synctask>& tasks) {
        server = start_server(tasks);
        port = server->port();
    }
    void TearDown() override {
        server.reset();
        state_manager::destroy_instance();
        EngineTest::TearDown();
    }

    std::unique_ptr<TcpServer> server;
    int port = 0;
};

// What came back, read until the server closed the connection.
struct reply {
    QByteArray bytes;
    bool closed = false;  // the server closed the connection (false: still open after the wait)
};

// Sends the bytes in one write (or in the pieces given, with a pause between them) and reads
// until the server closes; `open_wait_ms` is how long a connection that stays open is watched.
inline reply ask_in_pieces(int port, const std::vector<QByteArray>& pieces, int open_wait_ms = 3000) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    reply out;
    if (!socket.waitForConnected(10000)) return out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        socket.write(pieces[i]);
        socket.waitForBytesWritten(10000);
        if (i + 1 < pieces.size()) QThread::msleep(150);
    }
    QElapsedTimer clock;
    clock.start();
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < open_wait_ms) {
        socket.waitForReadyRead(50);
        out.bytes += socket.readAll();
    }
    out.bytes += socket.readAll();
    out.closed = socket.state() != QAbstractSocket::ConnectedState;
    return out;
}

inline QByteArray ask(int port, const QByteArray& request) {
    return ask_in_pieces(port, {request}, 20000).bytes;
}

// A file-manager extension's "watch" connection: the lines the server wrote to it so far.
class watcher {
public:
    explicit watcher(int port) {
        socket_.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        if (!socket_.waitForConnected(5000)) return;
        socket_.write("watch\n");
        socket_.waitForBytesWritten(5000);
    }
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    // Reads until every line given was told (false after the time-out).
    bool wait_for_lines(const QStringList& expected, int timeout_ms = 5000) {
        QElapsedTimer clock;
        clock.start();
        const auto all_told = [&] {
            const QStringList told = lines();
            return std::all_of(expected.begin(), expected.end(), [&](const QString& line) { return told.contains(line); });
        };
        while (!all_told() && clock.elapsed() < timeout_ms) {
            socket_.waitForReadyRead(50);
            received_ += socket_.readAll();
        }
        return all_told();
    }
    QStringList lines() const { return QString::fromUtf8(received_).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); }
    void forget() { received_.clear(); }

private:
    QTcpSocket socket_;
    QByteArray received_;
};

// Every dialog asked for, in order, as text lines; message answers are given by `answer`.
class dialog_recorder : public shell_dialogs {
public:
    struct message {
        int kind;
        int buttons;
        QString text;
        QString details;
    };
    void show_message(int kind, int buttons, const QString& text, const QString& details,
                      std::function<void(int)> finished) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back({kind, buttons, text, details});
        callbacks.push_back(std::move(finished));
    }
    void open_share_link(const QStringList& paths) override {
        std::lock_guard<std::mutex> lock(mutex);
        share_links.push_back(paths);
    }
    void open_upload_link(const QString& folder) override {
        std::lock_guard<std::mutex> lock(mutex);
        upload_links.push_back(folder);
    }
    std::vector<message> all_messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    void answer(std::size_t index, int result) {
        std::function<void(int)> callback;
        {
            std::lock_guard<std::mutex> lock(mutex);
            callback = callbacks.at(index);
        }
        callback(result);
    }

    std::mutex mutex;
    std::vector<message> messages;
    std::vector<std::function<void(int)>> callbacks;
    std::vector<QStringList> share_links;
    std::vector<QString> upload_links;
};

class sync_request_recorder : public selective_sync_requests {
public:
    void set_folders_sync_state(const QList<QString>& folders, int wanted_mask, int task_id) override {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(std::to_string(task_id) + ":" + std::to_string(wanted_mask) + ":" +
                           QStringList(folders).join(QLatin1Char(';')).toStdString());
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

private:
    std::mutex mutex;
    std::vector<std::string> requests;
};

}  // namespace shelltest
