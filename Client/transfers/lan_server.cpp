/*
 * Shares file sub-blocks with other clients through datagrams sent to a group. What the receiving
 * socket accepts goes into the bounded queue, and the worker thread takes it out one datagram at a
 * time, to reply to a hello, answer a request or feed a download. The owner calls open, then run
 * on a thread of its own, then stop. Calls about downloads come from other threads and meet the
 * worker in downloads_, guarded by transfers_mutex_; from its start each download drives itself by
 * a timer on the send loop.
 */
#include "transfers/lan_server.h"

#include "core/digests.h"
#include "core/random_data.h"
#include "core/seam.h"
#include "core/text_utils.h"
#include "core/win32file.h"
#include "platform/lan_interface.h"
#include "transfers/block_geometry.h"
#include "transfers/blocks_io.h"
#include "transfers/lan_shared_files.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>

namespace lan {

namespace {

using blockshandler::subblock_size;
using blockshandler::subblocks_per_block;
using error_code = boost::system::error_code;

using blockshandler::detail::tr;

void log_debug_line(const std::string& text) { blockshandler::detail::log_line(text, loglevel::debug); }

// The sub-blocks of a local file of `size` bytes among those a request asks for.
std::vector<lan_chunk> offered_from_file(std::uint64_t size, std::uint32_t block_index, std::uint16_t mask) {
    // Sub-blocks that start at or past the end of the file are left out, and the last one is cut
    // to what remains. For a file half a sub-block long, mask 0b11 of block 0 gives sub-block 0
    // alone, at half length.
    std::vector<lan_chunk> offers;
    for (std::uint32_t bit = 0; bit < subblocks_per_block; ++bit) {
        // Computed in 64 bits because block_index may be any 32-bit value: a wrapped product would
        // name a different sub-block.
        const std::uint64_t subblock = std::uint64_t{block_index} * subblocks_per_block + bit;
        const std::uint64_t position = subblock * subblock_size;
        if (!(mask >> bit & 1u) || subblock > std::numeric_limits<std::uint32_t>::max() || position >= size)
            continue;
        offers.push_back({static_cast<std::uint32_t>(subblock),
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(subblock_size, size - position))});
    }
    return offers;
}

// The numbers of the sub-blocks a request asks for, in increasing order.
std::vector<std::uint64_t> asked_subblocks(const block_request& request) {
    // Nothing is dropped here for the file's size or for numbers beyond 32 bits, so answer() can
    // tell from the count that a request names sub-blocks this client does not have.
    std::vector<std::uint64_t> numbers;
    for (std::uint32_t bit = 0; bit < subblocks_per_block; ++bit)
        if (request.subblock_mask >> bit & 1u)
            numbers.push_back(std::uint64_t{request.block_index} * subblocks_per_block + bit);
    return numbers;
}

// The same call send_next_request makes for its own requests, here with the requester's identifier
// and the fields it sent. Both sides must pass the same MD5s for the nonces to agree.
nonce encode_proof(std::uint32_t requester, const block_request& request, const std::vector<std::string>& md5s) {
    return request_proof(requester, request.file_id, request.block_index, request.subblock_mask, md5s);
}

}  // namespace

// The initialisers read settings_ and clock_, as the parameters are already moved from; that works
// because these two members are declared first. Both hello times start at construction, so replies
// to others are held back for the first quiet period.
server::server(server_settings settings, std::shared_ptr<transfer_clock> clock)
    : settings_(std::move(settings)),
      clock_(std::move(clock)),
      own_{identifier_of(settings_.group_key), identifier_of(settings_.peer_key)},
      receive_socket_(receive_loop_),
      send_socket_(send_loop_),
      hello_timer_(send_loop_),
      expiry_timer_(send_loop_),
      last_hello_us_(clock_->steady_microseconds()),
      last_own_hello_us_(last_hello_us_),
      peers_(settings_.timing.peer_lifetime_us) {}

server::~server() {
    stop();
    // The LAN downloads and their timers go before the loops they were made with.
    std::lock_guard<std::mutex> lock(transfers_mutex_);
    downloads_.clear();
}

bool server::running_now() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_ == running;
}

bool server::is_running() const { return running_now(); }

bool server::open() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // opened_ is set on success alone and stop() leaves it set: a failed open may be tried again,
    // a successful one cannot be repeated.
    if (state_ != stopped || opened_) return false;
    close_sockets();
    queue_.clear();
    peers_.clear();
    if (!open_sockets()) {
        close_sockets();
        return false;
    }
    opened_ = true;
    return true;
}

bool server::open_sockets() {
    namespace ip = boost::asio::ip;
    // From here on each step runs only while error is clear, so the first failure is carried to
    // the next return. Sockets opened by then are left to open(), which closes them.
    if (settings_.port <= 0 || settings_.port > 65535) return false;
    const auto port = static_cast<unsigned short>(settings_.port);
    error_code error;
    const std::string interface_text = plat::lan_interface_address();
    ip::address_v4 interface_address = ip::address_v4::any();
    if (!interface_text.empty()) {
        interface_address = ip::make_address_v4(interface_text, error);
        if (error) return false;
    }

    ip::address group;
    if (settings_.multicast) {
        group = ip::make_address(settings_.multicast_address, error);
        if (error) return false;
        group_destination_ = udp::endpoint(group, port);
        send_socket_.open(group.is_v4() ? udp::v4() : udp::v6(), error);
        // Linux lets the sending socket decide whether its datagrams loop back to this host.
        if (!error) send_socket_.set_option(ip::multicast::enable_loopback(true), error);
        if (!error && !interface_text.empty() && group.is_v4())
            send_socket_.set_option(ip::multicast::outbound_interface(interface_address), error);
    } else {
        group_destination_ = udp::endpoint(ip::address_v4::broadcast(), port);
        send_socket_.open(udp::v4(), error);
        // Port 0 lets the system pick the source port; the sharing port is bound by the receiving
        // socket alone.
        if (!error) send_socket_.bind(udp::endpoint(interface_address, 0), error);
        if (!error) send_socket_.set_option(boost::asio::socket_base::broadcast(true), error);
    }
    if (error) return false;

    receive_socket_.open(udp::v4(), error);
    // Has to come before bind, which is where the system decides whether the port may be shared
    // with another socket of this host.
    if (!error) receive_socket_.set_option(boost::asio::socket_base::reuse_address(true), error);
    if (!error && settings_.multicast) receive_socket_.set_option(ip::multicast::enable_loopback(true), error);
    if (!error) receive_socket_.bind(udp::endpoint(ip::address_v4::any(), port), error);
    // An IPv6 group cannot be joined by the IPv4 receiving socket: opening fails.
    if (!error && settings_.multicast)
        receive_socket_.set_option(
            group.is_v4() ? ip::multicast::join_group(group.to_v4(), interface_address) : ip::multicast::join_group(group),
            error);
    if (!error)
        receive_socket_.set_option(boost::asio::socket_base::receive_buffer_size(socket_receive_buffer), error);
    return !error;
}

void server::close_sockets() {
    error_code ignored;
    receive_socket_.close(ignored);
    send_socket_.close(ignored);
}

void server::run() {
    bool can_run = false;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        can_run = state_ == stopped && opened_ && !ran_ && !stop_requested_;
        // Set even when the call is refused: a run() before open() uses up the server, and later
        // calls return at once. It also releases wait_until_started().
        ran_ = true;
        if (can_run) {
            state_ = running;
            // Receive-only clients say hello too: holders answer only the peers they know. Queued
            // before anyone sees the server run, it leaves before the first request.
            boost::asio::post(send_loop_, [this] {
                std::lock_guard<std::mutex> hello(hello_mutex_);
                say_hello(now_us());
            });
        }
    }
    state_changed_.notify_all();
    if (!can_run) return;
    log_debug_line(tr("TL_LAN_SYNC_STARTED"));

    // The work guards keep both loops from returning when they have nothing to do, so they end
    // through stop(). If stop() comes before a loop has begun, that loop's run() returns
    // immediately.
    receive_work_.emplace(receive_loop_.get_executor());
    send_work_.emplace(send_loop_.get_executor());
    receive_next();
    // The timers are armed before the worker exists, so no handler can touch them from another
    // thread meanwhile.
    arm(hello_timer_, settings_.timing.hello_interval_us, [this] { hello_tick(); });
    arm(expiry_timer_, settings_.timing.peer_expiry_interval_us, [this] { expiry_tick(); });
    worker_ = std::thread([this] { send_loop_.run(); });
    receive_loop_.run();
    // The state becomes stopped only after the worker has ended. stop() waits for that state
    // before it closes the sockets and clears the queue, so no handler is still using them.
    worker_.join();
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_ = stopped;
    }
    state_changed_.notify_all();
}

// Also returns when run() was refused or the server was stopped before it ran, so the caller has
// to check is_running() afterwards.
void server::wait_until_started() {
    std::unique_lock<std::mutex> lock(state_mutex_);
    state_changed_.wait(lock, [this] { return ran_ || stop_requested_; });
}

// Must not be called from a handler of either loop: it waits for run() to finish, which in turn
// waits for the worker, and the thread would wait for itself.
void server::stop() {
    {
        std::unique_lock<std::mutex> lock(state_mutex_);
        // A second call while another is still stopping leaves here too, without waiting for the
        // first to finish.
        if (state_ != running) {
            // Not started yet: it never will be.
            if (!ran_) stop_requested_ = true;
            state_changed_.notify_all();
            return;
        }
        state_ = stopping;
    }
    receive_loop_.stop();
    send_loop_.stop();
    {
        std::unique_lock<std::mutex> lock(state_mutex_);
        state_changed_.wait(lock, [this] { return state_ == stopped; });
    }
    close_sockets();
    queue_.clear();
    peers_.clear();
    log_debug_line(tr("TL_LAN_SYNC_STOPPED"));
}

// Runs the handler once; the periodic ones arm their timer again themselves. Arming a timer that
// is still waiting cancels the earlier wait, whose callback then gets an error and does nothing,
// as it does when the timer is destroyed.
template <typename Handler>
void server::arm(boost::asio::steady_timer& timer, std::int64_t delay_us, Handler handler) {
    timer.expires_after(std::chrono::microseconds(delay_us));
    timer.async_wait([this, handler](const error_code& error) {
        if (!error && running_now()) handler();
    });
}

// --- I/O thread ---

void server::receive_next() {
    // One receive is outstanding at a time, as receive_buffer_ and sender_ are shared by all of
    // them. The queue copies the bytes before the next receive may overwrite them. An error other
    // than cancellation loses that datagram but the chain goes on.
    receive_socket_.async_receive_from(
        boost::asio::buffer(receive_buffer_), sender_, [this](const error_code& error, std::size_t length) {
            if (error == boost::asio::error::operation_aborted || !running_now()) return;
            if (!error && passes_header_rules(receive_buffer_.data(), length, own_) &&
                queue_.push(receive_buffer_.data(), length, sender_.address().to_string()))
                schedule_queue();
            receive_next();
        });
}

// --- Worker thread ---

void server::schedule_queue() {
    // The flag is raised by whoever finds it down, so at most one chain of handle_queue() calls is
    // posted however many datagrams arrive.
    if (!queue_scheduled_.exchange(true)) boost::asio::post(send_loop_, [this] { handle_queue(); });
}

void server::handle_queue() {
    queued_datagram datagram;
    if (!running_now() || !queue_.pop(datagram)) {
        queue_scheduled_ = false;
        // A datagram queued between the pop and the flag would otherwise wait for the next one.
        if (running_now() && queue_.size() > 0) schedule_queue();
        return;
    }
    dispatch(datagram);
    ++handled_;
    // Posted again rather than looped, which gives the timers, sends and downloads on the same
    // loop their turn between two datagrams.
    boost::asio::post(send_loop_, [this] { handle_queue(); });
}

void server::dispatch(const queued_datagram& datagram) {
    const received message = classify(datagram.bytes.data(), datagram.bytes.size(), own_);
    switch (message.what) {
        case kind::hello: handle_hello(message.sender, datagram.sender); break;
        case kind::hello_reply: peers_.register_peer(message.sender, datagram.sender, now_us()); break;
        case kind::block_request:
            // Only a peer that said hello in the group, and from where it said it, is answered.
            if (settings_.serve && message.request.nonces_agree() && peers_.knows(message.sender, datagram.sender))
                answer(message.sender, datagram.sender, message.request);
            break;
        case kind::block_data:
            // Counted whether or not a download here wants the data: answer() asks these counts
            // how many sub-blocks to send.
            answer_counts_.seen_data(message.data.file_id);
            deliver(message.data);
            break;
        case kind::discarded: break;
    }
}

void server::handle_hello(std::uint32_t sender, const std::string& address) {
    std::lock_guard<std::mutex> lock(hello_mutex_);
    const std::int64_t now = now_us();
    // Every hello registers its sender, whose requests are answered only then; what the quiet
    // period holds back is the reply to the whole group. A known identifier said from another
    // address is somebody else's word: it changes nothing.
    if (!peers_.register_peer(sender, address, now)) return;
    // With a 10 s quiet period and the last hello at 0 s, one heard at 5 s registers its sender
    // but gets no reply; one at 12 s is replied to, and the next reply can come at 22 s.
    if (now - last_hello_us_ < settings_.timing.hello_quiet_us) return;
    if (settings_.serve) {
        send(encode_hello_reply(own_));
        // A reply makes the others register this client just as a hello does, so it puts off the
        // next hello too.
        last_own_hello_us_ = now;
    }
    last_hello_us_ = now;
}

void server::say_hello(std::int64_t now) {
    send(encode_hello(own_));
    last_own_hello_us_ = now;
}

void server::hello_tick() {
    {
        std::lock_guard<std::mutex> lock(hello_mutex_);
        const std::int64_t now = now_us();
        // Only what this client itself sent makes it known: a receive-only client that merely
        // heard the others' hellos must still say its own.
        if (now - last_own_hello_us_ >= settings_.timing.hello_interval_us) {
            say_hello(now);
            // The regular hello also starts a quiet period for replies; those said by run() and
            // hello_before_download() do not.
            last_hello_us_ = now;
        }
    }
    // The time is looked at only when the timer fires. If a reply left at 55 s, the tick at 60 s
    // finds 5 s gone and says nothing, and the hello goes out at 120 s.
    arm(hello_timer_, settings_.timing.hello_interval_us, [this] { hello_tick(); });
}

void server::hello_before_download() {
    // A holder that started after this client's last hello does not know it yet.
    std::lock_guard<std::mutex> lock(hello_mutex_);
    const std::int64_t now = now_us();
    if (now - last_own_hello_us_ >= settings_.timing.hello_quiet_us) say_hello(now);
}

void server::expiry_tick() {
    peers_.expire(now_us());
    arm(expiry_timer_, settings_.timing.peer_expiry_interval_us, [this] { expiry_tick(); });
}

// Gathers the MD5 of each asked sub-block in mask order, builds the proof from them and sends data
// only if it equals the request's nonce. The MD5s come from a download in progress when there is
// one for the file, otherwise from a shared local file. One sub-block without an MD5 ends the
// answer.
void server::answer(std::uint32_t requester, const std::string& address, const block_request& request) {
    // Answers that cannot leave fast enough are not answered: the requester asks again.
    if (waiting_send_bytes_.load() > max_waiting_sends) return;
    // Asking for nothing proves nothing: its proof is made of public values only.
    if (request.subblock_mask == 0) return;
    const std::uint32_t file_id = request.file_id;

    // Every asked sub-block must be one this client can vouch for: its digest is what the
    // request has to prove knowledge of, and a request naming one it lacks cannot be checked.
    struct asked_subblock {
        lan_chunk chunk;
        std::vector<std::uint8_t> bytes;  // empty when it is not offered
    };
    std::vector<asked_subblock> asked;
    std::vector<std::string> md5s;
    // Reads are charged to the address, not to the identifier, which is just a number the datagram
    // states.
    const std::uint32_t checker = murmur3_32(address.data(), address.size(), identifier_seed);
    const auto read_chunk = [&](win32file& file, const lan_chunk& chunk, std::vector<std::uint8_t>& bytes) {
        // Digesting costs reads: a sender may not make this client read without bound.
        if (!check_budget_.take(checker, chunk.length, now_us())) return false;
        // Counted before the read, like the budget taken above: a read that fails costs as much as
        // one that succeeds.
        checked_bytes_ += chunk.length;
        bytes.resize(chunk.length);
        std::uint32_t count = chunk.length;
        // A short read is a failure, as when the file has shrunk: the digest of part of a
        // sub-block could not match the requester's.
        return blockshandler::detail::read_at(file, chunk.subblock_number * std::uint64_t{subblock_size},
                                              bytes.data(), &count) == blockshandler::detail::read_outcome::data &&
               count == chunk.length;
    };
    const auto add_read = [&](win32file& file, const lan_chunk& chunk) {
        asked_subblock subblock{chunk, {}};
        if (!read_chunk(file, chunk, subblock.bytes)) return false;
        md5s.push_back(md5_hex(subblock.bytes.data(), subblock.bytes.size()));
        asked.push_back(std::move(subblock));
        return true;
    };

    // Sends the sub-blocks the answer count allows, picked at random among the offers.
    const auto send_picked = [&] {
        // Nothing is sent and nobody is vouched for before this comparison succeeds.
        if (encode_proof(requester, request, md5s) != request.once) return;
        peers_.vouch(requester, address, now_us());
        std::vector<const asked_subblock*> offers;
        for (const asked_subblock& subblock : asked)
            if (!subblock.bytes.empty()) offers.push_back(&subblock);
        // Happens when all the asked sub-blocks are still wanted here. Without this return, size()
        // - 1 below would wrap to a huge number.
        if (offers.empty()) return;
        const auto count = std::min<std::size_t>(answer_counts_.next_answer(file_id), offers.size());
        std::vector<unsigned> picks;
        random_sample(0, static_cast<unsigned>(offers.size() - 1), static_cast<unsigned>(count), picks);
        for (const unsigned pick : picks) {
            const asked_subblock& subblock = *offers[pick];
            // The whole sub-block is charged before its first piece is sent, so the budget never
            // cuts one in the middle, which would leave receivers with pieces they cannot
            // complete.
            const std::size_t weight = split_subblock_size(subblock.chunk.length);
            // Beyond its budget the requester gets nothing more for now; it asks again.
            if (!budget_.take(requester, weight, now_us())) break;
            for (datagram& piece : split_subblock(own_, file_id, subblock.chunk.subblock_number, subblock.bytes.data(),
                                                  subblock.chunk.length))
                send(std::move(piece));
            answer_bytes_ += weight;
        }
    };

    // Held until the answer is sent when the file is being downloaded: stop_file_transfer(), on
    // another thread, would otherwise destroy the transfer during the reads.
    std::unique_lock<std::mutex> transfers(transfers_mutex_);
    const auto own = downloads_.find(file_id);
    if (own != downloads_.end()) {
        file_transfer& transfer = *own->second.transfer;
        const std::vector<lan_chunk> offers = transfer.offered(request.block_index, request.subblock_mask);
        for (const std::uint64_t subblock : asked_subblocks(request)) {
            if (subblock > std::numeric_limits<std::uint32_t>::max()) return;
            const auto number = static_cast<std::uint32_t>(subblock);
            // Still wanted here: the platform's digest is known, the bytes are not there yet.
            if (const std::optional<std::string> md5 = transfer.wanted_md5(number)) {
                // Length 0 and no bytes: the entry adds its MD5 to the proof in the right place
                // and is passed over when offers are picked.
                asked.push_back({{number, 0}, {}});
                md5s.push_back(*md5);
                continue;
            }
            const auto offer = std::find_if(offers.begin(), offers.end(),
                                            [&](const lan_chunk& c) { return c.subblock_number == number; });
            // Neither wanted nor offered: its MD5 is unknown, so the proof cannot be rebuilt and
            // the whole request goes unanswered.
            if (offer == offers.end()) return;
            // Taken inside transfers_mutex_ and let go after each sub-block; code that took the
            // two in the other order could deadlock with this.
            std::lock_guard<std::mutex> lock(transfer.destination().mutex);
            if (!add_read(transfer.destination().file, *offer)) return;
        }
        send_picked();
        return;
    }
    // Reading a shared file needs nothing from downloads_, and holding the lock through the disk
    // reads would block the threads that poll their downloads.
    transfers.unlock();

    const auto shared = seam<lan_shared_files>::get();
    std::string path;
    std::uint64_t size = 0;
    if (!shared || !shared->local_file_by_id(file_id, path, size)) return;
    const std::vector<lan_chunk> offers = offered_from_file(size, request.block_index, request.subblock_mask);
    win32file file;
    // Fewer offers than asked sub-blocks means that some lie past the end of the file. With one
    // offered of two asked, one MD5 is missing and the proof cannot be checked.
    if (offers.empty() || offers.size() != asked_subblocks(request).size() ||
        !blockshandler::detail::open_shared_for_reading(file, path))
        return;
    bool all_read = true;
    for (const lan_chunk& chunk : offers)
        if (!(all_read = add_read(file, chunk))) break;
    file.close();
    if (all_read) send_picked();
}

void server::deliver(const block_data& data) {
    std::lock_guard<std::mutex> lock(transfers_mutex_);
    const auto found = downloads_.find(data.file_id);
    if (found != downloads_.end()) found->second.transfer->receive(data);
}

void server::send(datagram bytes) {
    // The socket does not copy the bytes, so the completion handler shares ownership and keeps
    // them alive until the send ends. It also lowers the waiting count, after a failure as well,
    // or answer() would in time refuse everything.
    auto buffer = std::make_shared<datagram>(std::move(bytes));
    waiting_send_bytes_ += buffer->size();
    // Send errors are not reported: a lost datagram is asked for again.
    send_socket_.async_send_to(boost::asio::buffer(*buffer), group_destination_,
                               [this, buffer](const error_code&, std::size_t) {
                                   waiting_send_bytes_ -= buffer->size();
                               });
}

// --- LAN downloads ---

server::download* server::find_download(std::uint32_t file_id, std::uint64_t serial) {
    // The serial shuts out handlers left over from an earlier download of the same file: if serial
    // 4 was stopped and 5 started, a late tick carrying 4 gets null and its chain ends.
    const auto found = downloads_.find(file_id);
    return found != downloads_.end() && found->second.serial == serial ? &found->second : nullptr;
}

bool server::start_file_transfer(std::int64_t file_id, const std::vector<lan_wish>& wishes, std::uint64_t size,
                                 build_destination& destination, transfertimer* progress) {
    // The datagrams carry 32 bits: 4294967301 becomes 5, and 4294967296 becomes 0 and is refused
    // below. Two files with the same low 32 bits cannot be downloaded at once; the second start
    // returns false.
    const auto wire_id = static_cast<std::uint32_t>(file_id);
    // Every peer discards a request for file 0.
    if (wire_id == 0) return false;
    std::uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(transfers_mutex_);
        if (!running_now() || downloads_.count(wire_id) != 0) return false;
        download entry;
        entry.file_id = file_id;
        entry.transfer = std::make_unique<file_transfer>(size, destination, progress);
        entry.transfer->add_wishes(wishes);
        entry.request_timer = std::make_unique<boost::asio::steady_timer>(send_loop_);
        entry.serial = serial = ++next_serial_;
        downloads_.emplace(wire_id, std::move(entry));
        log_debug_line(tr("TL_LAN_SYNC_FILE_TRANSFER_STARTED", std::to_string(file_id)));
    }
    // Posted because sending belongs to the worker thread. The hello goes first, as holders ignore
    // requests from peers they do not know.
    boost::asio::post(send_loop_, [this, wire_id, serial] {
        hello_before_download();
        send_next_request(wire_id, serial);
    });
    return true;
}

void server::send_next_request(std::uint32_t file_id, std::uint64_t serial) {
    if (!running_now()) return;
    datagram request;
    {
        std::lock_guard<std::mutex> lock(transfers_mutex_);
        download* entry = find_download(file_id, serial);
        if (!entry) return;
        const std::optional<block_choice> choice = entry->transfer->start_next_request(now_us());
        // With no request to make the chain ends here, since no timer is armed.
        if (!choice) return;
        request = encode_block_request(
            own_, file_id,
            request_proof(own_.peer_id, file_id, choice->block_index, choice->subblock_mask, choice->md5s),
            choice->block_index, choice->subblock_mask);
        // Armed with the lock held, because stop_file_transfer() may destroy this timer from
        // another thread.
        arm(*entry->request_timer, request_check_us, [this, file_id, serial] { request_tick(file_id, serial); });
    }
    send(std::move(request));
}

void server::request_tick(std::uint32_t file_id, std::uint64_t serial) {
    {
        std::lock_guard<std::mutex> lock(transfers_mutex_);
        download* entry = find_download(file_id, serial);
        if (!entry) return;
        if (!entry->transfer->request_over(now_us())) {
            arm(*entry->request_timer, request_check_us, [this, file_id, serial] { request_tick(file_id, serial); });
            return;
        }
    }
    // The lock is released by now: send_next_request() takes it again, and a std::mutex cannot be
    // locked twice by one thread.
    send_next_request(file_id, serial);
}

server::download* server::own_download(std::int64_t file_id) {
    const auto found = downloads_.find(static_cast<std::uint32_t>(file_id));
    // The whole identifier is compared, as the key holds only its low half: with 4294967301 stored
    // under 5, a call for file 5 finds that entry but gets null.
    return found != downloads_.end() && found->second.file_id == file_id ? &found->second : nullptr;
}

bool server::request_chunk(std::int64_t file_id, std::optional<std::vector<lan_chunk>>& given_up) {
    std::lock_guard<std::mutex> lock(transfers_mutex_);
    download* entry = own_download(file_id);
    // False means that there is no such download, not that nothing has arrived yet.
    if (!entry) return false;
    entry->transfer->poll(given_up);
    if (given_up && !given_up->empty()) {
        std::string numbers;
        for (const lan_chunk& chunk : *given_up)
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(chunk.subblock_number);
        log_debug_line(tr("TL_LAN_SYNC_FAILED_BLOCKS", numbers, std::to_string(file_id)));
    }
    return true;
}

bool server::take_chunk(std::int64_t file_id, const std::vector<lan_chunk>& chunks) {
    std::lock_guard<std::mutex> lock(transfers_mutex_);
    download* entry = own_download(file_id);
    if (!entry) return false;
    for (const lan_chunk& chunk : chunks) entry->transfer->take(chunk);
    return true;
}

void server::stop_file_transfer(std::int64_t file_id) {
    // Waits for an answer or delivery that is using the transfer. Once this returns, the worker no
    // longer reaches the destination through it, so the caller should not destroy the destination
    // earlier.
    std::lock_guard<std::mutex> lock(transfers_mutex_);
    download* entry = own_download(file_id);
    if (!entry) return;
    log_debug_line(tr("TL_LAN_SYNC_FILE_TRANSFER_STOPPED", std::to_string(file_id),
                      size_to_text(entry->transfer->received_bytes())));
    // Erasing destroys the request timer and so cancels its wait. A tick already on its way finds
    // no entry and stops.
    downloads_.erase(static_cast<std::uint32_t>(file_id));
}

std::size_t server::download_count() const {
    std::lock_guard<std::mutex> lock(transfers_mutex_);
    return downloads_.size();
}

}  // namespace lan
