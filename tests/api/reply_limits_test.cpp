// Replies too long for their kind against a hostile server on 127.0.0.1: one that announces a
// huge body, and one that streams without announcing any length. The client stops reading at
// the limit of the reply's kind (events, listings, other JSON) instead of holding it all.
#include "api/apifunctions.h"
#include "api/reply_limits.h"
#include "api/support/call_support.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace {

// Answers every request with a 200 reply of `body_bytes` bytes, announced by Content-Length
// (`announced`, which may be larger than what is sent) or sent chunked when `announced` is 0,
// and counts the body bytes the peer took before it closed.
class hostile_server {
public:
    hostile_server(std::uint64_t body_bytes, std::uint64_t announced)
        : body_bytes_(body_bytes), announced_(announced) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~hostile_server() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint64_t sent() const { return sent_; }
    int connections() const { return connections_; }

private:
    void serve() {
        while (!stopping_) {
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (peer < 0) return;
            ++connections_;
            answer(peer);
            ::close(peer);
        }
    }
    bool send_all(int peer, const char* data, std::size_t length) {
        while (length > 0) {
            const ssize_t n = ::send(peer, data, length, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }
    void answer(int peer) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(peer, buffer, sizeof(buffer), 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Kestrova-Version: 1\r\n"
                           "Connection: close\r\n";
        head += announced_ ? "Content-Length: " + std::to_string(announced_) + "\r\n"
                           : std::string("Transfer-Encoding: chunked\r\n");
        head += "\r\n";
        if (!send_all(peer, head.data(), head.size())) return;
        const std::string piece(64 * 1024, ' ');
        const std::string chunk_head = "10000\r\n";
        for (std::uint64_t left = body_bytes_; left > 0 && !stopping_;) {
            const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
            if (!announced_ && !send_all(peer, chunk_head.data(), chunk_head.size())) return;
            if (!send_all(peer, piece.data(), length)) return;
            if (!announced_ && !send_all(peer, "\r\n", 2)) return;
            sent_ += length;
            left -= length;
        }
        if (!announced_) send_all(peer, "0\r\n\r\n", 5);
    }

    std::uint64_t body_bytes_;
    std::uint64_t announced_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

constexpr std::uint64_t MiB = reply_limits::mib;
// What the sockets' buffers on both sides may take in after the client stopped reading.
constexpr std::uint64_t socket_slack = 12 * MiB;

struct reply_case {
    const char* name;
    std::function<void(apifunctions&)> call;
    std::uint64_t body_bytes;
    std::uint64_t announced;  // 0: chunked, no length given
    bool refused;
    std::uint64_t most_read;  // the most body bytes the client may take in before it stops
};

class ReplyLimits : public ::testing::TestWithParam<reply_case> {};

TEST_P(ReplyLimits, a_reply_longer_than_its_kind_allows_is_not_read_whole) {
    const reply_case& c = GetParam();
    hostile_server server(c.body_bytes, c.announced);
    apifunctions client;
    client.set_base_url(server.base_url());
    client.set_token("token");
    kestro_test::log_capture log;
    c.call(client);
    const std::string text = log.text();
    const bool refused = text.find("[Mis] Reponse refusee : plus de ") != std::string::npos;
    EXPECT_EQ(refused, c.refused) << text;
    EXPECT_GE(server.connections(), 1);
    if (c.refused)
        EXPECT_LT(server.sent(), c.most_read + socket_slack);
    else
        EXPECT_EQ(server.sent(), c.body_bytes);
}

void events(apifunctions& client) {
    std::int64_t resume = 0;
    int status = -1;
    std::string error;
    const remote_event_list page = client.getEventSince(1, false, resume, status, error);
    EXPECT_TRUE(page.empty());
    EXPECT_NE(status, 200);
}

void listing(apifunctions& client) { client.get_folder_tree(1, 1, 0); }

void account(apifunctions& client) { EXPECT_FALSE(client.get_account_infos().first); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReplyLimits,
    ::testing::Values(
        // An event page that announces 2 GiB: refused before its body is read.
        reply_case{"events_announced", events, 64 * MiB, 2048 * MiB, true, 0},
        reply_case{"events_streamed", events, 64 * MiB, 0, true, reply_limits::events},
        // A listing may be much larger than an event page, but not without end.
        reply_case{"listing_within_its_limit", listing, 24 * MiB, 24 * MiB, false, 0},
        reply_case{"listing_announced", listing, 64 * MiB, 4096 * MiB, true, 0},
        reply_case{"json_announced", account, 64 * MiB, 1024 * MiB, true, 0},
        reply_case{"json_streamed", account, 160 * MiB, 0, true, reply_limits::json}),
    [](const ::testing::TestParamInfo<reply_case>& row) { return std::string(row.param.name); });

}  // namespace
