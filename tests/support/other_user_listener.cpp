/*
 * Runs a Python listener as a child process under another user and learns from its output which
 * port it got and what each connection sent. Everything the child prints collects in output_; the
 * constructor takes the port line off its front, and received() takes the connection lines. port_
 * stays 0 when the start fails, and running() rests on that.
 */
#include "support/other_user_listener.h"

#include "support/other_user_client.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

namespace kestro_test {

namespace {

// Drops to nobody before it opens anything; one line per connection with what it sent, in
// hexadecimal.
const char* const listener_script = R"(
import os, socket, sys
os.setgroups([]); os.setgid(65534); os.setuid(65534)
reply = bytes.fromhex(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind(("127.0.0.1", 0))
s.listen(16)
print("PORT:%d" % s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(1.0)
    data = b""
    try:
        while b"\n" not in data:
            part = c.recv(4096)
            if not part: break
            data += part
        c.sendall(reply)
    except OSError:
        pass
    c.close()
    print("CONNECTION:" + data.hex(), flush=True)
)";

// The newline ends the script's read loop at once, without waiting for its one-second timeout.
const QByteArray probe = "probe-of-the-test\n";

}  // namespace

other_user_listener::other_user_listener(const QByteArray& reply) {
    if (!can_act_as_other_user()) {
        error_ = "needs root to listen as another user";
        return;
    }
    process_ = std::make_unique<child_process>();
    // The system interpreter: its library stays readable once it runs as nobody.
    process_->start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QString::fromLatin1(listener_script), QString::fromLatin1(reply.toHex())});
    if (!read_until("\n", 20000) || !output_.startsWith("PORT:")) {
        error_ = "the listener did not start: " + process_->readAllStandardError().toStdString();
        return;
    }
    // For "PORT:40123\n" end is 10, so five characters from position 5 are the port. Whatever
    // follows the line stays in output_.
    const int end = output_.indexOf('\n');
    port_ = output_.mid(5, end - 5).toInt();
    output_.remove(0, end + 1);
}

other_user_listener::~other_user_listener() {
    // There is no process when the constructor gave up for lack of root.
    if (!process_) return;
    process_->kill();
    process_->waitForFinished(5000);
}

bool other_user_listener::read_until(const QByteArray& mark, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!output_.contains(mark)) {
        if (clock.elapsed() > timeout_ms || process_->state() == QProcess::NotRunning) return false;
        // Waits in short slices so that the time limit and the child's end are noticed even when
        // nothing is printed.
        process_->waitForReadyRead(100);
        output_ += process_->readAllStandardOutput();
    }
    return true;
}

std::vector<QByteArray> other_user_listener::received() {
    std::vector<QByteArray> out;
    if (!running()) return out;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port_));
    if (socket.waitForConnected(10000)) {
        socket.write(probe);
        socket.waitForBytesWritten(10000);
        // The script closes the connection after replying, which ends this wait.
        socket.waitForDisconnected(10000);
    }
    // The script serves one connection at a time in the order accepted, so the probe's line comes
    // after those of all earlier connections.
    const QByteArray mark = "CONNECTION:" + probe.toHex() + "\n";
    read_until(mark, 20000);
    const int until = output_.indexOf(mark);
    const QByteArray lines = until >= 0 ? output_.left(until) : output_;
    // What is reported is also removed, so the next call returns only newer connections. Without
    // the probe's line, all the output so far is used.
    output_.remove(0, until >= 0 ? until + mark.size() : output_.size());
    for (const QByteArray& line : lines.split('\n'))
        if (line.startsWith("CONNECTION:")) out.push_back(QByteArray::fromHex(line.mid(11)));
    return out;
}

}  // namespace kestro_test
