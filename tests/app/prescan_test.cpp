/*
 * Checks how prescan_arguments reads a raw argument vector. It either records in the result
 * whether the service word is present and returns false, or finds a sign-in redirect, passes it to
 * a local listener and returns true. The redirect test plays that listener itself on a free port,
 * which it registers before the scan and resets afterwards.
 */
#include "api/oauth_relay.h"
#include "app_test_support.h"
#include "app/prescan.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <future>
#include <string>
#include <vector>

namespace {

using app_test::argv_holder;

struct service_case {
    std::vector<std::string> words;
    bool service;
};

TEST(Prescan, TheServiceWordCountsAnywhereAndOnlyInLowerCase) {
    const std::vector<service_case> cases{
        {{"kestrova-derav", "x", "service"}, true},   {{"kestrova-derav", "service", "x"}, true},
        {{"kestrova-derav", "Service"}, false},       {{"kestrova-derav", "SERVICE"}, false},
        {{"kestrova-derav", "debugmode"}, false},     {{"kestrova-derav", "-test", "-test", "service"}, true},
        {{"kestrova-derav"}, false},
    };
    for (const service_case& c : cases) {
        argv_holder args(c.words);
        prescan_result result;
        EXPECT_FALSE(prescan_arguments(args.argc(), args.argv(), result));
        EXPECT_EQ(result.run_as_service, c.service) << c.words.back();
    }
}

// The redirect goes to the running client's sign-in listener, whatever else the line holds.
TEST(Prescan, ARedirectIsRelayedAndEndsTheScan) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    set_oauth_relay_port(listener.serverPort());
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"kestrova-derav", "service", "kv-drive://oauth?code=abc&state=x"},
          std::vector<std::string>{"kestrova-derav", "kv-drive://oauth?code=abc&state=x", "service"}}) {
        argv_holder args(words);
        prescan_result result;
        // The scan runs on a second thread because this one has to accept the connection and read
        // from it; `args` and `result` are captured by reference and must outlive the call.
        auto relayed = std::async(std::launch::async, [&] { return prescan_arguments(args.argc(), args.argv(), result); });
        ASSERT_TRUE(listener.waitForNewConnection(30000));
        QTcpSocket* socket = listener.nextPendingConnection();
        // A zero byte ends the message, which may arrive in several pieces, so reading goes on
        // until it is seen or a wait fails.
        QByteArray received;
        while (!received.contains('\0') && socket->waitForReadyRead(30000)) received += socket->readAll();
        EXPECT_TRUE(relayed.get());
        const oauth_relay_message message = read_relay_message(received);
        EXPECT_EQ(message.code, "abc");
        EXPECT_EQ(message.state, "x");
        delete socket;
    }
    set_oauth_relay_port(0);
}

}  // namespace
