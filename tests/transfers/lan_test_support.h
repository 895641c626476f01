#pragma once

// Shared pieces of the LAN sharing tests: clients on the loopback interface (where the group is
// joined without a network and nothing leaves the machine), a probe that sees every datagram
// of the group and can send its own, and a double of the engine's shared files.

#include "block_test_support.h"
#include "core/seam.h"
#include "platform/lan_interface.h"
#include "transfers/lan_asio.h"
#include "transfers/lan_datagram.h"
#include "transfers/lan_manager.h"
#include "transfers/lan_shared_files.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lan_test {

inline const std::string loopback = "127.0.0.1";
inline const std::string group_address = "239.255.0.1";

// A port no other socket of this machine uses at the moment.
inline int free_udp_port() {
    boost::asio::io_context context;
    boost::asio::ip::udp::socket socket(context, boost::asio::ip::udp::endpoint(boost::asio::ip::udp::v4(), 0));
    return socket.local_endpoint().port();
}

// A group of its own for each test, so that tests running side by side never hear each other.
inline std::string unique_group_key() {
    static const unsigned run = std::random_device{}();
    static int counter = 0;
    return "2.1.11test-" + std::to_string(run) + "-" + std::to_string(++counter);
}

// Waits (up to a generous bound, never asserted as a speed) until `done` holds.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A block request as a device of the account makes it: its nonce proves it knows the MD5 of
// every asked sub-block of `content` (a sub-block beyond its end counts as empty).
inline lan::datagram known_request(const lan::header& from, std::uint32_t file_id, const std::string& content,
                                   std::uint32_t block, std::uint16_t mask) {
    constexpr std::uint64_t sub = blockshandler::subblock_size;
    std::vector<std::string> md5s;
    for (std::uint32_t bit = 0; bit < 16; ++bit) {
        if (!(mask >> bit & 1u)) continue;
        const std::uint64_t position = (std::uint64_t{block} * 16 + bit) * sub;
        md5s.push_back(transfers_test::md5_of(position < content.size() ? content.substr(position, sub) : ""));
    }
    return lan::encode_block_request(from, file_id, lan::request_proof(from.peer_id, file_id, block, mask, md5s),
                                     block, mask);
}

// The files of "this user's sync tasks", by the low 32 bits of their identifiers.
class shared_files_double : public lan_shared_files {
public:
    void add(std::uint32_t file_id, std::string path, std::uint64_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        files_[file_id] = {std::move(path), size};
    }
    bool local_file_by_id(std::uint32_t file_id, std::string& path, std::uint64_t& size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++lookups;
        const auto found = files_.find(file_id);
        if (found == files_.end()) return false;
        path = found->second.first;
        size = found->second.second;
        return true;
    }
    std::atomic<int> lookups{0};

private:
    std::mutex mutex_;
    std::map<std::uint32_t, std::pair<std::string, std::uint64_t>> files_;
};

// Another client of the group, played by the test: it receives every datagram sent to the
// group on the loopback interface and sends what the test makes, from `source` (another
// loopback address plays another device).
class probe {
public:
    explicit probe(int port, std::string group = group_address, const std::string& source = loopback)
        : socket_(context_), send_socket_(context_) {
        namespace ip = boost::asio::ip;
        socket_.open(ip::udp::v4());
        socket_.set_option(boost::asio::socket_base::reuse_address(true));
        socket_.set_option(boost::asio::socket_base::receive_buffer_size(4 << 20));
        socket_.bind(ip::udp::endpoint(ip::address_v4::any(), static_cast<unsigned short>(port)));
        const auto interface_address = ip::make_address_v4(loopback);
        socket_.set_option(ip::multicast::join_group(ip::make_address_v4(group), interface_address));
        send_socket_.open(ip::udp::v4());
        send_socket_.bind(ip::udp::endpoint(ip::make_address_v4(source), 0));
        send_socket_.set_option(ip::multicast::outbound_interface(interface_address));
        send_socket_.set_option(ip::multicast::enable_loopback(true));
        destination_ = ip::udp::endpoint(ip::make_address(group), static_cast<unsigned short>(port));
    }

    void send(const lan::datagram& bytes) {
        if (bytes.size() >= 8) own_senders_.insert(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 8));
        send_socket_.send_to(boost::asio::buffer(bytes), destination_);
    }

    // Collects what arrives for `wait`, or until `enough` holds for what was collected.
    std::vector<lan::datagram> receive_for(
        std::chrono::milliseconds wait,
        const std::function<bool(const std::vector<lan::datagram>&)>& enough = {}) {
        std::vector<lan::datagram> received;
        const auto end = std::chrono::steady_clock::now() + wait;
        std::array<std::uint8_t, 2048> buffer{};
        bool pending = false;
        while (!(enough && enough(received))) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) break;
            if (!pending) {
                pending = true;
                socket_.async_receive(boost::asio::buffer(buffer),
                                      [&](const boost::system::error_code& error, std::size_t length) {
                                          pending = false;
                                          if (!error && !sent_by_me(buffer.data(), length))
                                              received.emplace_back(buffer.begin(), buffer.begin() + length);
                                      });
            }
            context_.restart();
            context_.run_for(end - now);
        }
        if (pending) {
            socket_.cancel();
            context_.restart();
            context_.run();
        }
        return received;
    }

private:
    // Multicast loops the probe's own datagrams back to it.
    bool sent_by_me(const std::uint8_t* bytes, std::size_t length) const {
        return length >= 8 && own_senders_.count(std::vector<std::uint8_t>(bytes + 4, bytes + 8)) != 0;
    }

    std::set<std::vector<std::uint8_t>> own_senders_;
    boost::asio::io_context context_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::socket send_socket_;
    boost::asio::ip::udp::endpoint destination_;
};

// A timer the rebuilding thread and the LAN worker both report to, as a download's is.
class shared_recording_timer : public transfers_test::recording_timer {
public:
    void add_progress(std::uint64_t bytes, bool wait) override {
        std::lock_guard<std::mutex> lock(mutex_);
        recording_timer::add_progress(bytes, wait);
    }

private:
    std::mutex mutex_;
};

// A client's LAN sharing on the loopback interface, stopped with the object.
struct client {
    explicit client(std::shared_ptr<transfer_clock> clock = transfer_clock::system(), lan::server_timing timing = {})
        : manager(std::move(clock), timing) {}

    bool start(const std::string& group_key, int port, bool serve, bool multicast = true) {
        plat::set_lan_interface_address(loopback);
        return manager.start(group_key, "peer-key-" + std::to_string(++peers()), serve, multicast, group_address,
                             port);
    }
    lan::server& server() { return *manager.running_server(); }

    static int& peers() {
        static int count = 0;
        return count;
    }

    lan_manager manager;
};

}  // namespace lan_test
