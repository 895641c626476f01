/*
 * Runs a Python client as a child process that gives up root, talks to a local port and prints the
 * reply as hexadecimal. Request and reply cross the process boundary as hexadecimal text, so zero
 * bytes and newlines survive the argument list and the output. Each way of failing fills error and
 * leaves ran false.
 */
#include "support/other_user_client.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace kestro_test {

namespace {

// Drops to nobody before it opens anything, then prints the reply in hexadecimal.
const char* const client_script = R"(
import errno, os, socket, sys
os.setgroups([]); os.setgid(65534); os.setuid(65534)
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.connect(("127.0.0.1", int(sys.argv[1])))
data = b""
# A server that refuses the peer may reset the connection before the request is even sent, or
# before its end is (the shutdown then finds no connection).
try:
    s.sendall(bytes.fromhex(sys.argv[2]))
    if sys.argv[3] == "1": s.shutdown(socket.SHUT_WR)
    while True:
        part = s.recv(4096)
        if not part: break
        data += part
except OSError as e:
    if e.errno not in (errno.ECONNRESET, errno.EPIPE, errno.ENOTCONN): raise
print("REPLY:" + data.hex())
)";

}  // namespace

// The effective user counts, since the script's setgroups, setgid and setuid calls need root's
// rights.
bool can_act_as_other_user() { return ::geteuid() == 0; }

other_user_exchange exchange_as_other_user(int port, const QByteArray& request, bool end_sending) {
    other_user_exchange exchange;
    if (!can_act_as_other_user()) {
        exchange.error = "needs root to run a client as another user";
        return exchange;
    }
    QProcess python;
    // The system interpreter: its library stays readable once the client runs as nobody.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(client_script), QString::number(port),
                  QString::fromLatin1(request.toHex()), QString::number(end_sending ? 1 : 0)});
    if (!python.waitForFinished(20000)) {
        python.kill();
        // Reaps the killed client before its QProcess is destroyed.
        python.waitForFinished(5000);
        exchange.error = "the client did not end";
        return exchange;
    }
    const QByteArray out = python.readAllStandardOutput().trimmed();
    // The script prints this prefix last, so a failed connection or another uncaught exception
    // leaves it out. A reset does not: it still counts as an exchange that ran.
    if (!out.startsWith("REPLY:")) {
        exchange.error = "the client failed: " + python.readAllStandardError().toStdString();
        return exchange;
    }
    exchange.ran = true;
    // Skips the six characters of the prefix: "REPLY:6f6b" gives "ok", and a bare "REPLY:" an
    // empty reply.
    exchange.reply = QByteArray::fromHex(out.mid(6));
    return exchange;
}

}  // namespace kestro_test
