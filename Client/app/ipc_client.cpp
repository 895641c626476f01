// GCC's optimiser reports possible null dereferences inside Asio's own scheduler code once it
// is inlined here; the system-header exemption does not cover that.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "app/ipc_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;

ipc_client::ipc_client() : socket_(io_), deadline_(io_) {
    deadline_.expires_at(boost::posix_time::pos_infin);
    check_deadline();
}

ipc_client::~ipc_client() {
    ipc_close();
    boost::system::error_code ignored;
    deadline_.cancel(ignored);
}

void ipc_client::check_deadline() {
    if (deadline_.expires_at() <= asio::deadline_timer::traits_type::now()) {
        boost::system::error_code ignored;
        socket_.close(ignored);
        deadline_.expires_at(boost::posix_time::pos_infin);
    }
    // Re-armed after every wake-up, a moved deadline included: the actor's pending wait also
    // keeps the I/O loop from running out of work between two operations.
    deadline_.async_wait([this](const boost::system::error_code&) { check_deadline(); });
}

bool ipc_client::ipc_connect(const std::string& host, int port) {
    boost::system::error_code parse_error;
    const asio::ip::address address = asio::ip::make_address(host, parse_error);
    if (parse_error || port <= 0 || port > 65535) return false;
    deadline_.expires_from_now(boost::posix_time::milliseconds(100));
    boost::system::error_code result = asio::error::would_block;
    socket_.async_connect(asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port)),
                          [&result](const boost::system::error_code& error) { result = error; });
    if (io_.stopped()) io_.restart();
    while (result == asio::error::would_block) io_.run_one();
    return !result && socket_.is_open();
}

bool ipc_client::ipc_write_line(const std::string& line) {
    const std::string data = line + "\n";
    deadline_.expires_from_now(boost::posix_time::milliseconds(1500));
    boost::system::error_code result = asio::error::would_block;
    asio::async_write(socket_, asio::buffer(data),
                      [&result](const boost::system::error_code& error, std::size_t) { result = error; });
    if (io_.stopped()) io_.restart();
    while (result == asio::error::would_block) io_.run_one();
    return !result;
}

void ipc_client::ipc_close() {
    if (!socket_.is_open()) return;
    boost::system::error_code ignored;
    socket_.close(ignored);
}
