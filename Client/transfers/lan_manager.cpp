/*
 * Owns the LAN server and the thread that runs it, and forwards download calls to the server under
 * one mutex. stopped_ and server_ change together under that mutex: the server pointer is set
 * exactly while stopped_ is false, so each forwarding call tests the flag before using it.
 * lan_manager_source adapts the block rebuilding's interface to these calls.
 */
#include "transfers/lan_manager.h"

#include "transfers/blocks_io.h"

namespace {

// Guards the pointer, not the use of the object: a caller keeps the pointer after the lock is
// released, so destroy_instance must not run while somebody still uses it.
std::mutex g_instance_mutex;
lan_manager* g_instance = nullptr;

}  // namespace

lan_manager* lan_manager::instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (!g_instance) g_instance = new lan_manager();
    return g_instance;
}

void lan_manager::destroy_instance() {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    // The destructor takes the front's own mutex while this one is held, so no code holding a
    // front's mutex may call instance() or destroy_instance().
    delete g_instance;
    g_instance = nullptr;
}

lan_manager::lan_manager(std::shared_ptr<transfer_clock> clock, lan::server_timing timing)
    : clock_(std::move(clock)), timing_(timing) {}

lan_manager::~lan_manager() {
    // Stopping here joins the thread; destroying a std::thread that is still joinable would end
    // the process.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_locked();
}

bool lan_manager::start(const std::string& group_key, const std::string& peer_key, bool serve, bool multicast,
                        const std::string& multicast_address, int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_) return false;
    auto server = std::make_unique<lan::server>(
        lan::server_settings{group_key, peer_key, serve, multicast, multicast_address, port, timing_}, clock_);
    // On failure the local pointer deletes the server and the front stays stopped, so start can be
    // tried again.
    if (!server->open()) return false;
    // The thread gets the raw pointer because ownership moves to server_ below; the move leaves
    // the server at the same address.
    lan::server* running = server.get();
    io_thread_ = std::thread([running] { running->run(); });
    running->wait_until_started();
    server_ = std::move(server);
    stopped_ = false;
    return true;
}

void lan_manager::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_locked();
}

// Expects mutex_ to be held. The mutex is not recursive, so stop and the destructor share this
// instead of calling each other.
void lan_manager::stop_locked() {
    if (stopped_) return;
    // A thread cannot join itself, so the call returns with the server still running and stopped_
    // unchanged.
    if (std::this_thread::get_id() == io_thread_.get_id()) {
        blockshandler::detail::log_line(
            "[DBG] lan_manager::stop() Arret refuse : appel depuis le thread du serveur local", loglevel::error);
        return;
    }
    // The order matters: stop lets run() return, join waits for it, and the server may be deleted
    // only then, since the thread works on it through a raw pointer.
    server_->stop();
    io_thread_.join();
    server_.reset();
    stopped_ = true;
}

bool lan_manager::is_running() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopped_;
}

bool lan_manager::start_file_transfer(std::int64_t file_id, const std::vector<lan_wish>& wishes,
                                      std::uint64_t size, build_destination& destination,
                                      transfertimer* progress) {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopped_ && server_->start_file_transfer(file_id, wishes, size, destination, progress);
}

bool lan_manager::request_chunk(std::int64_t file_id, std::optional<std::vector<lan_chunk>>& given_up) {
    std::lock_guard<std::mutex> lock(mutex_);
    // While stopped, given_up is left as the caller passed it, so the false result must be checked
    // before reading it.
    return !stopped_ && server_->request_chunk(file_id, given_up);
}

bool lan_manager::take_chunk(std::int64_t file_id, const std::vector<lan_chunk>& chunks) {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopped_ && server_->take_chunk(file_id, chunks);
}

void lan_manager::stop_file_transfer(std::int64_t file_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_) server_->stop_file_transfer(file_id);
}

lan::server* lan_manager::running_server() {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_.get();
}

bool lan_manager_source::is_running() { return manager().is_running(); }

bool lan_manager_source::start_file_transfer(std::int64_t file_id, const std::vector<lan_wish>& wishes,
                                             std::uint64_t file_size, build_destination& destination,
                                             transfertimer* timer) {
    return manager().start_file_transfer(file_id, wishes, file_size, destination, timer);
}

bool lan_manager_source::request_chunk(std::int64_t file_id, std::optional<std::vector<lan_chunk>>& given_up) {
    return manager().request_chunk(file_id, given_up);
}

void lan_manager_source::take_chunk(std::int64_t file_id, const lan_chunk& chunk) {
    // The interface returns nothing here, so the answer false of a stopped front is dropped.
    manager().take_chunk(file_id, {chunk});
}

void lan_manager_source::stop_file_transfer(std::int64_t file_id) { manager().stop_file_transfer(file_id); }
