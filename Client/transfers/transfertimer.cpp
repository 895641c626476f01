/*
 * Counts one transfer's bytes and passes them on in two ways: to the broadcast at each report, and
 * to the speed manager in sums, at the interval the manager last returned. start() has to come
 * first, as it obtains the transfer id the manager's calls use. safe_transfer_timer runs the same
 * steps under a mutex, so that threads can share one transfer.
 */
#include "transfers/transfertimer.h"

#include "api/model/tessalyexception.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/transferbroadcast.h"

#include <mutex>

#include <utility>

namespace {
constexpr auto pause_poll = std::chrono::milliseconds(500);
}

transfertimer::transfertimer(int task, std::string path, std::uint64_t size, int direction)
    : transfertimer(task, std::move(path), size, direction, *ConnectionSpeedManager::instance(),
                    *TransferBroadcast::instance()) {}

transfertimer::transfertimer(int task, std::string path, std::uint64_t size, int direction,
                             ConnectionSpeedManager& speeds, TransferBroadcast& broadcast)
    : speeds_(speeds),
      broadcast_(broadcast),
      task_(task),
      path_(std::move(path)),
      broadcast_path_(QString::fromStdString(path_)),
      size_(size),
      last_report_(speeds.clock().steady_microseconds()),
      direction_(direction),
      limit_changes_seen_(speeds.limit_changes()) {}

void transfertimer::start() { transfer_id_ = speeds_.start_transfer(task_, path_, size_, direction_); }

void transfertimer::add_progress(std::uint64_t bytes, bool blocking) { report_progress(bytes, blocking); }

void transfertimer::finish() {}

bool transfertimer::is_paused() { return speeds_.is_paused() || speeds_.is_transfer_paused(transfer_id_); }

void transfertimer::report_progress(std::uint64_t bytes, bool blocking) {
    accumulated_ += bytes;
    broadcast_.add_bytes(broadcast_path_, bytes);
    const std::uint64_t interval = report_interval_ms_;
    const std::uint64_t limit_changes = speeds_.limit_changes();
    // With an interval of 500, calls within 500,000 microseconds of the last report only add to
    // accumulated_. An interval of 0 or a changed limit reports at once.
    if (interval != 0 && limit_changes == limit_changes_seen_ &&
        speeds_.clock().steady_microseconds() - last_report_ < static_cast<std::int64_t>(interval * 1000))
        return;
    // Stores the count read before the manager is called, so a limit changed during that call
    // still cuts the next interval short.
    limit_changes_seen_ = limit_changes;
    report_interval_ms_ =
        static_cast<std::uint64_t>(speeds_.update_transfer_in_progress(transfer_id_, accumulated_, blocking));
    if (interval != 0) last_report_ = speeds_.clock().steady_microseconds();
    accumulated_ = 0;
}

void safe_transfer_timer::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    transfertimer::start();
}

void safe_transfer_timer::add_progress(std::uint64_t bytes, bool blocking) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!blocking) {
            report_progress(bytes, blocking);
            return;
        }
        // An exception from a blocking report is dropped here, and the mutex is released before
        // the waiting below begins.
        try {
            report_progress(bytes, blocking);
            return;
        } catch (const tessalyexception&) {
        }
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!transfertimer::is_paused()) return;
        }
        // Slept without the mutex, so other threads can still use the timer during a pause.
        speeds().clock().sleep_for(pause_poll);
    }
}

// Taking the mutex waits until a report running on another thread has left it.
void safe_transfer_timer::finish() { std::lock_guard<std::mutex> lock(mutex_); }

bool safe_transfer_timer::is_paused() {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfertimer::is_paused();
}
