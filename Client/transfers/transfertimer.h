#pragma once

// The reporter of one running upload or download: it registers the transfer with the speed
// manager when it starts, passes every chunk of progress to the transfer broadcast at once and
// to the speed manager at the pace the manager asks for, and at once after a limit changed
// (which is how limits and pauses reach the transfer), and tells whether the transfer is paused.
//
// A transfertimer is used by one thread at a time; safe_transfer_timer takes a mutex around
// each operation, for a download that the transfer thread and the LAN thread report to.

#include "transfers/transfer_progress.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <string>

class ConnectionSpeedManager;
class TransferBroadcast;

class transfertimer : public transfer_progress {
public:
    // Reports to the process's speed manager and broadcast.
    transfertimer(int task, std::string path, std::uint64_t size, int direction);
    transfertimer(int task, std::string path, std::uint64_t size, int direction,
                  ConnectionSpeedManager& speeds, TransferBroadcast& broadcast);
    ~transfertimer() override = default;

    transfertimer(const transfertimer&) = delete;
    transfertimer& operator=(const transfertimer&) = delete;

    // Registers the transfer (ConnectionSpeedManager::start_transfer) and keeps its id.
    virtual void start();
    // May wait (limit, pause while blocking) or throw tessalyexception code 14 (pause while
    // not blocking).
    void add_progress(std::uint64_t bytes, bool blocking) override;
    virtual void finish();
    virtual bool is_paused();

    int transfer_id() const { return transfer_id_; }
    const std::string& path() const { return path_; }

protected:
    void report_progress(std::uint64_t bytes, bool blocking);
    ConnectionSpeedManager& speeds() { return speeds_; }

private:
    ConnectionSpeedManager& speeds_;
    TransferBroadcast& broadcast_;
    int transfer_id_ = 0;
    int task_;
    std::string path_;
    QString broadcast_path_;
    std::uint64_t accumulated_ = 0;  // bytes not yet reported to the speed manager
    std::uint64_t size_;
    std::int64_t last_report_;  // steady microseconds
    int direction_;
    std::uint64_t report_interval_ms_ = 0;
    std::uint64_t limit_changes_seen_;
};

class safe_transfer_timer : public transfertimer {
public:
    using transfertimer::transfertimer;

    void start() override;
    // Blocking: a tessalyexception of the report is swallowed, then the call waits while the
    // transfer is paused.
    void add_progress(std::uint64_t bytes, bool blocking) override;
    void finish() override;
    bool is_paused() override;

private:
    std::mutex mutex_;
};
