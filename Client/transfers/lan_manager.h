#pragma once

// The process-wide front of LAN block sharing. It builds, starts and stops the LAN server (and
// its I/O thread) and passes the LAN downloads of the block rebuilding on to it. Every call
// holds the front's mutex for its whole length, so callers are served one at a time; while
// stopped, the download calls answer false and do nothing.
//
// LAN sharing is off until the settings turn it on (lan_settings.h): the engine's start-up
// starts it when the stored settings have it on, the settings saver when the user turns it on.

#include "transfers/lan_block_source.h"
#include "transfers/lan_server.h"
#include "transfers/transfer_clock.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class lan_manager {
public:
    static lan_manager* instance();
    // Deletes the front (stopping LAN sharing first).
    static void destroy_instance();

    // One more front, as another client on the same machine would have (tests, benchmarks).
    explicit lan_manager(std::shared_ptr<transfer_clock> clock = transfer_clock::system(),
                         lan::server_timing timing = {});
    ~lan_manager();
    lan_manager(const lan_manager&) = delete;
    lan_manager& operator=(const lan_manager&) = delete;

    // When stopped: builds and opens a server, runs it on a new I/O thread and answers true
    // once it runs. False when already started or when a socket cannot be set up.
    bool start(const std::string& group_key, const std::string& peer_key, bool serve, bool multicast,
               const std::string& multicast_address, int port);
    // When started: stops the server, ends its threads and deletes it. Refused (with an error
    // line) from the server's own I/O thread.
    void stop();
    bool is_running();

    bool start_file_transfer(std::int64_t file_id, const std::vector<lan_wish>& wishes, std::uint64_t size,
                             build_destination& destination, transfertimer* progress);
    bool request_chunk(std::int64_t file_id, std::optional<std::vector<lan_chunk>>& given_up);
    bool take_chunk(std::int64_t file_id, const std::vector<lan_chunk>& chunks);
    void stop_file_transfer(std::int64_t file_id);

    // The server while started (null while stopped), for what tests observe of it; valid until
    // stop.
    lan::server* running_server();

private:
    void stop_locked();

    std::mutex mutex_;
    bool stopped_ = true;
    std::unique_ptr<lan::server> server_;
    std::thread io_thread_;
    const std::shared_ptr<transfer_clock> clock_;
    const lan::server_timing timing_;
};

// The block rebuilding's view of a front (lan_block_source.h); without a front given, the
// process's own, looked up at every call.
class lan_manager_source : public lan_block_source {
public:
    explicit lan_manager_source(lan_manager* manager = nullptr) : manager_(manager) {}

    bool is_running() override;
    bool start_file_transfer(std::int64_t file_id, const std::vector<lan_wish>& wishes, std::uint64_t file_size,
                             build_destination& destination, transfertimer* timer) override;
    bool request_chunk(std::int64_t file_id, std::optional<std::vector<lan_chunk>>& given_up) override;
    void take_chunk(std::int64_t file_id, const lan_chunk& chunk) override;
    void stop_file_transfer(std::int64_t file_id) override;

private:
    lan_manager& manager() { return manager_ ? *manager_ : *lan_manager::instance(); }

    lan_manager* manager_;
};
