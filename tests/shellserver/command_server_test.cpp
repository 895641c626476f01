// The command server's transport: port and registry value, framing of request lines, one
// request per connection, peers of another user refused.
#include "shellserver/shell_test_support.h"

#include "core/registry_utils.h"
#include "platform/shell_notify.h"
#include "shellserver/state_node.h"
#include "platform/socket_peer.h"
#include "support/other_user_client.h"

#include <QTcpServer>

namespace {

using shelltest::ask;
using shelltest::ask_in_pieces;

class CommandServerTest : public shelltest::ShellServerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        start({shelltest::task(1, "/data/Sync"), shelltest::task(2, "/data/Other")});
    }
};

class ShellServerWatchTest : public shelltest::ShellServerTest {};

TEST_F(CommandServerTest, ListensFrom6060AndPublishesThePort) {
    int published = 0;
    ASSERT_TRUE(registry_read_port(&published));
    EXPECT_EQ(published, port);
    EXPECT_GE(port, TcpServer::first_port);
    // With the port taken, the next server takes a later one and publishes it.
    QTcpServer occupant;
    const bool held = occupant.listen(QHostAddress::LocalHost, static_cast<quint16>(port + 1));
    auto second = shelltest::start_server({});
    EXPECT_NE(second->port(), port);
    if (held) {
        EXPECT_NE(second->port(), port + 1);
    }
    ASSERT_TRUE(registry_read_port(&published));
    EXPECT_EQ(published, second->port());
}

TEST_F(CommandServerTest, RequestLinesEndAtLineFeedWithBlanksAroundDropped) {
    for (const QByteArray& request : {QByteArray("get_root\n"), QByteArray("get_root\r\n"), QByteArray("  get_root \t\r\n")})
        EXPECT_EQ(ask(port, request), QByteArray("/data/Sync\r\n")) << request.toStdString();
}

TEST_F(CommandServerTest, UnknownCommandsAndTheEmptyCommandCloseWithoutReply) {
    for (const QByteArray& request : {QByteArray("i|x\n"), QByteArray("nothing\n"), QByteArray("GET_ROOT\n"), QByteArray("si\n")}) {
        const shelltest::reply r = ask_in_pieces(port, {request});
        EXPECT_TRUE(r.closed) << request.toStdString();
        EXPECT_TRUE(r.bytes.isEmpty()) << request.toStdString();
    }
}

TEST_F(CommandServerTest, BlankLineGetsNoReplyAndTheConnectionStaysOpen) {
    const shelltest::reply r = ask_in_pieces(port, {QByteArray(" \r\n")}, 1000);
    EXPECT_FALSE(r.closed);
    EXPECT_TRUE(r.bytes.isEmpty());
}

TEST_F(CommandServerTest, EmptyFieldsCountAsArguments) {
    EXPECT_EQ(ask(port, "get_status|\n"), QByteArray("0 0\r\n"));
    EXPECT_EQ(ask(port, "get_status\n"), QByteArray("0 0\r\n"));
}

TEST_F(CommandServerTest, RequestSplitOverSeveralSegmentsIsAnsweredOnceAndWhole) {
    const shelltest::reply r =
        ask_in_pieces(port, {QByteArray("get_"), QByteArray("ro"), QByteArray("ot\n")});
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.bytes, QByteArray("/data/Sync\r\n"));
}

TEST_F(CommandServerTest, LineWithoutEndIsNotAnswered) {
    const shelltest::reply r = ask_in_pieces(port, {QByteArray("get_root")}, 1000);
    EXPECT_TRUE(r.bytes.isEmpty());
}

TEST_F(CommandServerTest, OversizedLineIsRefusedWithoutHoldingMoreThanTheLimit) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    ASSERT_TRUE(socket.waitForConnected(10000));
    const QByteArray chunk(256 * 1024, 'x');
    QByteArray received;
    // 8 MiB offered without a line end: the server cuts the connection once it holds 1 MiB.
    for (int i = 0; i < 32 && socket.state() == QAbstractSocket::ConnectedState; ++i) {
        socket.write(chunk);
        socket.waitForBytesWritten(2000);
        received += socket.readAll();
    }
    shelltest::wait_for([&] {
        socket.waitForReadyRead(20);
        received += socket.readAll();
        return socket.state() != QAbstractSocket::ConnectedState;
    });
    EXPECT_NE(socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(received.isEmpty());
    EXPECT_LE(server->largestHeldRequest(), TcpServer::max_line_bytes + 1);
    // The server goes on serving.
    EXPECT_EQ(ask(port, "get_root\n"), QByteArray("/data/Sync\r\n"));
}

TEST_F(CommandServerTest, InvalidUtf8IsReadInTheLocalCodePage) {
    // "é" in Latin-1 is not UTF-8; the path is still read and simply unknown.
    EXPECT_EQ(ask(port, QByteArray("get_status|/data/Sync/caf\xe9\n")), QByteArray("0 0\r\n"));
}

TEST_F(CommandServerTest, PeersOfAnotherUserAreRefused) {
    if (!kestro_test::can_act_as_other_user()) GTEST_SKIP() << "needs root to run a client as another user";
    const auto exchange = kestro_test::exchange_as_other_user(port, "get_root\n");
    ASSERT_TRUE(exchange.ran) << exchange.error;
    EXPECT_TRUE(exchange.reply.isEmpty());
    // The same request of this user is answered.
    EXPECT_EQ(ask(port, "get_root\n"), QByteArray("/data/Sync\r\n"));
}

TEST(PeerOwner, FoundInTheRowOfThePeersSocket) {
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        // The server's end (our port 0x17AC = 6060, peer 0xC350 = 50000), owned by us.
        "   0: 0100007F:17AC 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        // The peer's end, owned by 1000.
        "   1: 0100007F:C350 0100007F:17AC 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        // Another host's socket with the same ports does not count.
        "   2: 0A000001:C351 0100007F:17AC 01 00000000:00000000 00:00000000 00000000  1001        0 3 1\n"
        // A connection still in its handshake on the peer's side (SYN_RECV) has no owner yet: the
        // kernel writes 0 there whoever listens.
        "   3: 0100007F:C354 0100007F:17AC 03 00000000:00000000 00:00000000 00000000     0        0 0 1\n";
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:C352 0000000000000000FFFF00000100007F:17AC 01 00000000:00000000 "
        "00:00000000 00000000  1002        0 4 1\n"
        "   1: 00000000000000000000000001000000:C353 00000000000000000000000001000000:17AC 01 00000000:00000000 "
        "00:00000000 00000000  1003        0 5 1\n";
    EXPECT_EQ(plat::loopback_peer_owner_in({tcp, tcp6}, 6060, 50000), std::optional<unsigned>(1000));
    EXPECT_EQ(plat::loopback_peer_owner_in({tcp, tcp6}, 6060, 50001), std::nullopt);
    EXPECT_EQ(plat::loopback_peer_owner_in({tcp, tcp6}, 6060, 50002), std::optional<unsigned>(1002));
    EXPECT_EQ(plat::loopback_peer_owner_in({tcp, tcp6}, 6060, 50003), std::optional<unsigned>(1003));
    EXPECT_EQ(plat::loopback_peer_owner_in({tcp}, 6061, 50000), std::nullopt);
    EXPECT_EQ(plat::loopback_peer_owner_in({tcp, tcp6}, 6060, 50004), std::nullopt);
    EXPECT_EQ(plat::loopback_peer_owner_in({"heading\n garbage line\n"}, 6060, 50000), std::nullopt);
}

}  // namespace

// The file manager's extension keeps one "watch" connection open; every state change the state
// store tells the file manager about reaches it as a line, the path's and its folders', and a
// redraw of everything as "*".
TEST_F(ShellServerWatchTest, AWatcherIsToldWhichItemsToDrawAgain) {
    const std::string root = kestro_test::make_temp_dir("watched") + "/Sync";
    shelltest::touch(root + "/folder/a.txt");
    state_manager* states = state_manager::instance();
    states->reset_task(1, root);
    start({shelltest::task(1, root)});

    shelltest::watcher watcher(port);
    ASSERT_TRUE(watcher.connected());
    // Still open past the other requests' idle time-out would be too slow to wait for; a
    // request answered meanwhile shows the watcher is served apart.
    EXPECT_EQ(shelltest::ask(port, "get_root\n"), QByteArray::fromStdString(root + "\r\n"));

    states->set_path_state(1, root + "/folder/a.txt", SyncStateSynchronising, true);
    EXPECT_TRUE(watcher.wait_for_lines({QString::fromStdString(root + "/folder/a.txt"),
                                        QString::fromStdString(root + "/folder"), QString::fromStdString(root)}))
        << watcher.lines().join(QLatin1Char(' ')).toStdString();

    watcher.forget();
    plat::current_shell_notifier().all_associations_changed();
    EXPECT_TRUE(watcher.wait_for_lines({QStringLiteral("*")})) << watcher.lines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(watcher.connected());
}
