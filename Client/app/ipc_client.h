#pragma once

// A small blocking TCP client with deadlines: connect within 100 ms, write one line within
// 1.5 s. Everything runs on the caller's thread inside the client's own I/O loop.

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>

#include <string>

class ipc_client {
public:
    ipc_client();
    ~ipc_client();
    ipc_client(const ipc_client&) = delete;
    ipc_client& operator=(const ipc_client&) = delete;

    bool ipc_connect(const std::string& host, int port);
    // Sends the text followed by a line feed.
    bool ipc_write_line(const std::string& line);
    void ipc_close();

private:
    void check_deadline();

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::deadline_timer deadline_;
    boost::asio::streambuf input_;
};
