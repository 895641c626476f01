#pragma once

// A loopback TCP listener run as another user (nobody), for the local clients that must not talk
// to a server of another user. Changing user needs root, as CI runs; elsewhere it does not run.

#include "support/child_process.h"

#include <QByteArray>

#include <memory>
#include <string>
#include <vector>

namespace kestro_test {

class other_user_listener {
public:
    // Listens on a free port of 127.0.0.1 and answers each connection with `reply` after it read
    // a line (or the connection's end, or one idle second).
    explicit other_user_listener(const QByteArray& reply);
    ~other_user_listener();
    other_user_listener(const other_user_listener&) = delete;
    other_user_listener& operator=(const other_user_listener&) = delete;

    // False (with the reason) when the listener could not be started as the other user.
    bool running() const { return port_ != 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }

    // What each connection sent, in order, up to now: the listener is asked through a connection
    // of its own, whose mark is left out, so every earlier connection has been read.
    std::vector<QByteArray> received();

private:
    bool read_until(const QByteArray& mark, int timeout_ms);

    std::unique_ptr<child_process> process_;
    QByteArray output_;
    int port_ = 0;
    std::string error_;
};

}  // namespace kestro_test
