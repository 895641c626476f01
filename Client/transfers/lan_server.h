#pragma once

// The LAN block-sharing server: one UDP socket receives the datagrams of the group, another
// sends to the group (a multicast group, or the IPv4 broadcast address), both on the sharing
// port. The receiving socket's loop runs on the thread that calls run() (the I/O thread) and
// only queues what it receives; a worker thread, started by run(), handles the queue one
// datagram at a time in arrival order, sends every datagram, runs the timers (hello every
// 60 s, peer expiry every 120 s, the 50 ms checks of the downloads), answers block requests
// from the files of this user's sync tasks (lan_shared_files) or from its own downloads in
// progress, and runs the LAN downloads of the block rebuilding (lan_file_transfer.h).
//
// Every client says hello (when it starts, every minute, and before a download unless it did
// within 10 s), and only the requests of a peer of the table, coming from the address its hello
// came from, are answered. The group identifier is made of public values, so a hello proves
// nothing: a request is answered only when its nonce is the proof (lan_datagram.h) built from the
// MD5s of every sub-block it asks for, which this client checks against its own copy, or against
// the platform's digests for the sub-blocks its own download still wants. Answers go to the whole
// group, as the datagrams name no requester and every downloader of the file may use them; what
// they weigh is held to the answer budget (lan_answer_budget.h) of the requester and of all
// requesters together, and the reads the checks cost to another budget per sender address.
//
// Outside input is bounded: the receive queue (lan_receive_queue.h), the answers waiting to be
// sent (no request is answered while 32 MiB are waiting) and the reassembly of each download.
//
// States: stopped (built, and after stop) -> running (run started) -> stopping (stop called)
// -> stopped (run returned). A server runs once; LAN sharing builds a new one to start again.
// Locks, each held briefly: state, hello, transfers (then a destination's own mutex); the
// queue, peer table and answer counts lock themselves.

#include "transfers/lan_answer_budget.h"
#include "transfers/lan_answer_counts.h"
#include "transfers/lan_asio.h"
#include "transfers/lan_block_source.h"
#include "transfers/lan_datagram.h"
#include "transfers/lan_file_transfer.h"
#include "transfers/lan_peers.h"
#include "transfers/lan_receive_queue.h"
#include "transfers/transfer_clock.h"


#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class transfertimer;

namespace lan {

// How often the server says hello and forgets the peers it no longer hears. Tests shorten them
// to see minutes pass in seconds.
struct server_timing {
    std::int64_t hello_interval_us = 60'000'000;
    std::int64_t hello_quiet_us = 10'000'000;
    std::int64_t peer_expiry_interval_us = 120'000'000;
    std::int64_t peer_lifetime_us = peer_table::default_lifetime_us;
};

struct server_settings {
    std::string group_key;  // the client's version followed by the platform's host name
    std::string peer_key;   // 32 random printable characters, new at every start
    bool serve = false;     // also send blocks, not only receive them
    bool multicast = true;  // else broadcast
    std::string multicast_address;
    int port = 0;
    server_timing timing;
};

class server {
public:
    enum server_state { running = 0, stopping = 1, stopped = 2 };

    static constexpr std::int64_t request_check_us = 50'000;
    static constexpr int socket_receive_buffer = 5 * 1024 * 1024;
    static constexpr std::uint64_t max_waiting_sends = 32ull * 1024 * 1024;
    static constexpr answer_budget::limits check_limits_per_address{64ull * 1024 * 1024, 16ull * 1024 * 1024};
    static constexpr answer_budget::limits check_limits_total{128ull * 1024 * 1024, 32ull * 1024 * 1024};

    explicit server(server_settings settings,
                    std::shared_ptr<transfer_clock> clock = transfer_clock::system());
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Opens both sockets (only while stopped, once); false, with both closed, on any failure.
    bool open();
    // The I/O thread: starts everything and returns once stop() has been called.
    void run();
    // Waits until run() has made the server running, or it stopped.
    void wait_until_started();
    bool is_running() const;
    // Ends run() and closes the sockets; LAN downloads stay until the server is deleted.
    void stop();

    // The LAN download of a file (cut to the low 32 bits of its identifier); see
    // lan_block_source.h for what each answers.
    bool start_file_transfer(std::int64_t file_id, const std::vector<lan_wish>& wishes, std::uint64_t size,
                             build_destination& destination, transfertimer* progress);
    bool request_chunk(std::int64_t file_id, std::optional<std::vector<lan_chunk>>& given_up);
    bool take_chunk(std::int64_t file_id, const std::vector<lan_chunk>& chunks);
    void stop_file_transfer(std::int64_t file_id);

    const header& own_header() const { return own_; }
    bool serves() const { return settings_.serve; }

    // Test knobs: what the LAN tests read to see the server's bounds hold; answer_bytes counts
    // the block data sent in answer to requests so far, checked_bytes the bytes read so far to
    // check requests.
    std::size_t peer_count() const { return peers_.size(); }
    bool knows_peer(std::uint32_t peer_id) const { return peers_.knows(peer_id); }
    std::uint64_t queued_bytes() const { return queue_.queued_bytes(); }
    std::uint64_t queue_high_water() const { return queue_.high_water(); }
    std::uint64_t queue_capacity() const { return receive_queue::default_capacity; }
    std::uint64_t datagrams_handled() const { return handled_.load(); }
    std::uint64_t answer_bytes() const { return answer_bytes_.load(); }
    std::uint64_t checked_bytes() const { return checked_bytes_.load(); }
    std::size_t download_count() const;

private:
    using udp = boost::asio::ip::udp;
    using work_guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    struct download {
        std::int64_t file_id = 0;
        std::unique_ptr<file_transfer> transfer;
        std::unique_ptr<boost::asio::steady_timer> request_timer;
        std::uint64_t serial = 0;  // tells a restarted download of the same file from the old one
    };

    bool open_sockets();
    void close_sockets();
    std::int64_t now_us() const { return clock_->steady_microseconds(); }
    bool running_now() const;
    template <typename Handler>
    void arm(boost::asio::steady_timer& timer, std::int64_t delay_us, Handler handler);

    // I/O thread.
    void receive_next();

    // Worker thread.
    void schedule_queue();
    void handle_queue();
    void dispatch(const queued_datagram& datagram);
    void handle_hello(std::uint32_t sender, const std::string& address);
    // Hello lock held.
    void say_hello(std::int64_t now);
    void hello_tick();
    void hello_before_download();
    void expiry_tick();
    void answer(std::uint32_t requester, const std::string& address, const block_request& request);
    void deliver(const block_data& data);
    void send(datagram bytes);
    void send_next_request(std::uint32_t file_id, std::uint64_t serial);
    void request_tick(std::uint32_t file_id, std::uint64_t serial);

    // Transfers lock held: the download of that serial; the download of that whole identifier.
    download* find_download(std::uint32_t file_id, std::uint64_t serial);
    download* own_download(std::int64_t file_id);

    const server_settings settings_;
    const std::shared_ptr<transfer_clock> clock_;
    const header own_;

    boost::asio::io_context receive_loop_;
    boost::asio::io_context send_loop_;
    std::optional<work_guard> receive_work_;
    std::optional<work_guard> send_work_;
    udp::socket receive_socket_;
    udp::socket send_socket_;
    udp::endpoint group_destination_;
    std::array<std::uint8_t, receive_buffer_size> receive_buffer_{};
    udp::endpoint sender_;
    boost::asio::steady_timer hello_timer_;
    boost::asio::steady_timer expiry_timer_;
    std::thread worker_;

    mutable std::mutex state_mutex_;
    std::condition_variable state_changed_;
    server_state state_ = stopped;
    bool opened_ = false;
    bool ran_ = false;
    bool stop_requested_ = false;

    std::mutex hello_mutex_;
    std::int64_t last_hello_us_;      // a hello sent or handled: the quiet period of replies
    std::int64_t last_own_hello_us_;  // a hello sent

    peer_table peers_;
    answer_counts answer_counts_;
    answer_budget budget_;
    // The reads that checking requests costs, per sender address and in all.
    answer_budget check_budget_{check_limits_per_address, check_limits_total};
    std::atomic<std::uint64_t> answer_bytes_{0};
    std::atomic<std::uint64_t> checked_bytes_{0};
    receive_queue queue_;
    std::atomic<bool> queue_scheduled_{false};
    std::atomic<std::uint64_t> handled_{0};

    mutable std::mutex transfers_mutex_;
    std::unordered_map<std::uint32_t, download> downloads_;
    std::uint64_t next_serial_ = 0;

    std::atomic<std::uint64_t> waiting_send_bytes_{0};
};

}  // namespace lan
