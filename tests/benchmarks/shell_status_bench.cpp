// get_status round trips per second against the command server, with 100,000 paths known,
// over one client and over 50 parallel clients, side by side with a bare loopback server that
// answers one line per connection the same way (accept, read a line, write, close).
#include "bench_stats.h"
#include "shellserver/state_manager.h"
#include "shellserver/tcp_server.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// The reference: one line in, one line out, closed.
class echo_server : public QObject {
public:
    // Moves the object to its own thread and creates the listener there, since a QObject child
    // must live in its parent's thread and gets its socket events from that thread's loop. The
    // blocking call returns only after `port` is set, so callers can read it as soon as the
    // constructor ends.
    echo_server() {
        moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(
            this,
            [this] {
                listener = new QTcpServer(this);
                connect(listener, &QTcpServer::newConnection, this, [this] {
                    while (QTcpSocket* s = listener->nextPendingConnection()) {
                        connect(s, &QTcpSocket::readyRead, s, [s] {
                            // readyRead may come with half a line; the data then stays buffered
                            // until a later signal completes it.
                            if (!s->canReadLine()) return;
                            s->write("1 1\r\n");
                            // Closes only after the pending reply is written; the socket then
                            // deletes itself on disconnected.
                            s->disconnectFromHost();
                        });
                        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                    }
                });
                // Port 0 lets the system pick a free port, which is known only after listen.
                listener->listen(QHostAddress::LocalHost, 0);
                port = listener->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    // The listener must be deleted in its own thread, and the blocking call needs a running event
    // loop, so it comes before quit. The wait keeps the QThread member from being destroyed while
    // it runs.
    ~echo_server() override {
        QMetaObject::invokeMethod(this, [this] { delete listener; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QThread thread;
    QTcpServer* listener = nullptr;
    int port = 0;
};

// Opens a new connection for each request and reads until the server closes it. A refused
// connection, a timeout or a reply without the final line break counts as a failure.
bool round_trip(int port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(5000)) return false;
    socket.write(request);
    QByteArray reply;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000)) reply += socket.readAll();
    // Picks up bytes that arrived together with the close, which ends the loop before they are
    // read.
    reply += socket.readAll();
    return reply.endsWith("\r\n");
}

// Round trips per second of `clients` threads, each making `rounds` requests.
double rate(int port, int clients, int rounds, const std::vector<QByteArray>& requests) {
    std::atomic<int> failures{0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            // Each client takes its own stretch of the requests: with 10 rounds, client 3 sends
            // numbers 30 to 39. The modulo wraps around when the list is shorter.
            for (int i = 0; i < rounds; ++i)
                if (!round_trip(port, requests[(c * rounds + i) % requests.size()])) ++failures;
        });
    for (auto& t : threads) t.join();
    if (failures) std::printf("  (%d failed round trips)\n", failures.load());
    // 50 clients with 10 rounds in 250 ms give 2,000 per second. The lower bound of 1 ms avoids a
    // division by zero.
    return clients * rounds * 1000.0 / std::max<qint64>(1, clock.elapsed());
}

}  // namespace

// Run by the shared test main, which gives it a sandbox and the application object.
TEST(ShellStatusBench, RoundTripsAgainstABareServer) {
    {
        const std::string root = kestro_test::make_temp_dir("bench") + "/Sync";
        state_manager* states = state_manager::instance();
        states->reset_task(1, root);
        std::vector<QByteArray> requests;
        for (int folder = 0; folder < 1000; ++folder)
            for (int file = 0; file < 100; ++file) {
                const std::string path = root + "/d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt";
                states->set_path_state(1, path, 1, false);
                // Every tenth file is asked about, which makes 10,000 requests spread over all
                // 1,000 folders.
                if (file % 10 == 0) requests.push_back(QByteArray::fromStdString("get_status|" + path + "\n"));
            }
        TcpServer server;
        server.start({});
        while (server.port() == 0) QThread::msleep(10);
        echo_server echo;

        for (const int clients : {1, 50}) {
            // Keeps the totals close: 400 round trips for the single client, 500 for the fifty
            // together.
            const int rounds = clients == 1 ? 400 : 10;
            std::vector<double> ours;
            std::vector<double> reference;
            for (int repeat = 0; repeat < 5; ++repeat) {
                ours.push_back(rate(server.port(), clients, rounds, requests));
                reference.push_back(rate(echo.port, clients, rounds, requests));
            }
            const auto [ours_min, ours_median] = min_median(ours);
            const auto [ref_min, ref_median] = min_median(reference);
            std::printf("get_status, %d client(s), 100,000 paths: server min %.0f median %.0f round trips/s; "
                        "bare echo min %.0f median %.0f; ratio (median) %.2f\n",
                        clients, ours_min, ours_median, ref_min, ref_median, ours_median / ref_median);
        }
        // The server stops first, so it is no longer taking requests when the state manager is
        // destroyed.
        server.stop();
        state_manager::destroy_instance();
    }
}
