#pragma once

// A TCP client on the loopback interface run as another user (nobody), for the local servers
// that must refuse peers of another user. Changing user needs root, as CI runs; elsewhere the
// exchange does not run.

#include <QByteArray>

#include <string>

namespace kestro_test {

struct other_user_exchange {
    bool ran = false;     // the client ran as the other user and connected
    QByteArray reply;     // what the server sent before it closed
    std::string error;    // why it did not run
};

// True when this process may start a client as another user.
bool can_act_as_other_user();

// Connects to 127.0.0.1:port as user and group 65534, sends `request` (then, with
// `end_sending`, shuts its sending side as a one-message sender does), reads until the server
// closes (a reset ends the reply too) and answers what came back. Blocks up to 20 s.
other_user_exchange exchange_as_other_user(int port, const QByteArray& request, bool end_sending = false);

}  // namespace kestro_test
