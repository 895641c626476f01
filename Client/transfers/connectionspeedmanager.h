#pragma once

// The process-wide register of file transfers: an id and a record per queued or running
// transfer, their state, bytes and speed, the upload and download speed limits (the reporting
// thread sleeps until its direction's rate is back under the limit), the pause of all transfers
// and of single ones, and the progress values of the first synchronisation that the GUI shows.
// A limit lets one second of its bytes pass at once and the rest at its pace, whatever the size
// of each report (a download may report a megabyte and more at a time). A new limit holds for
// the transfers already running as well: their next chunk is reported at once, and of the bytes
// a report carries only those sent since the limit took its value are paid for.
//
// Any thread may call it. `pauseToggled` is emitted while the register's lock is held, so its
// receivers must not call back into the manager.

#include "transfers/transfer_clock.h"

#include <QObject>

#include <boost/date_time/posix_time/ptime.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

enum transfer_direction { transfer_download = 0, transfer_upload = 1 };

enum transfer_state {
    transfer_pending = 0,  // queued, not yet running
    transfer_running = 1,
    transfer_ended = 2,  // stopped without success
    transfer_paused = 3,
    transfer_done = 4,  // finished with success
};

struct transfer_record {
    std::uint32_t sample_position = 0;      // next speed sample to write, 0 to 4
    bool first_round = true;                // until the samples have wrapped once
    std::array<double, 5> speed_samples{};  // bytes per second, one per second or more of activity
    boost::posix_time::ptime start_time;    // not-a-date-time until the transfer starts
    int id = 0;
    int task = 0;
    std::string path;  // as the caller gave it
    std::uint64_t transferred = 0;
    std::uint64_t size = 0;
    int direction = transfer_download;
    boost::posix_time::ptime last_update;
    int state = transfer_pending;
    boost::posix_time::ptime last_sample_time;
    std::uint64_t bytes_since_sample = 0;
};

// Generic form of the local path -> the records of that path, in the order they were filed.
using transfer_map = std::unordered_map<std::string, std::vector<transfer_record>>;

class ConnectionSpeedManager : public QObject {
    Q_OBJECT

public:
    // Created on first use, never destroyed.
    static ConnectionSpeedManager* instance();

    // A register of its own, reading the given clock (the machine's when null).
    explicit ConnectionSpeedManager(std::shared_ptr<transfer_clock> clock = nullptr);

    // A new pending record; returns its id.
    int add_pending_transfer(int task, const std::string& path, int direction);
    // Runs the first pending record of that path and direction, or a new one; returns its id.
    // The record is paused from the start while all transfers are paused.
    int start_transfer(int task, const std::string& path, std::uint64_t size, int direction);
    // Both ring the GUI's refresh bell: its refresher removes finished records.
    void finish_transfer(int id);  // done
    void end_transfer(int id);     // ended
    // Removes the records finished (done or ended) since the last call, each looked at once:
    // the queued ones, a record each, are not gone over at every refresh.
    void remove_finished_transfers();
    // Test knob: a copy of every record, and the removal of records by id.
    transfer_map get_transfers();
    void remove_transfers(const std::vector<int>& ids);
    // Test knob: the records copied or looked at for the callers of get_transfers and
    // remove_finished_transfers since the register was made.
    std::uint64_t records_walked() const { return records_walked_.load(); }

    bool is_paused();
    void pause_all();
    void resume_all();
    void pause_transfer(int id);
    // Resuming one transfer during a pause of all ends that pause.
    void resume_transfer(int id);
    bool is_transfer_paused(int id);

    // Counts the bytes of a running transfer and returns how many milliseconds its reporter
    // waits before its next report: 500 without a limit, 0 with one (after sleeping as long as
    // the limit asks). While paused a blocking report waits for the resume; a non-blocking one
    // throws tessalyexception code 14. An unknown id answers 0.
    int update_transfer_in_progress(int id, std::uint64_t bytes, bool blocking);

    // Bytes per second; 0 removes the limit.
    void set_max_upload_speed(double bytes_per_second);
    void set_max_download_speed(double bytes_per_second);
    // Counts the changes of either limit: a reporter that sees it move reports at once.
    std::uint64_t limit_changes() const { return limit_changes_.load(std::memory_order_relaxed); }

    void set_init_stage2_running(bool running);
    void set_init_stage3_running(bool running);
    bool is_init_stage2_running() const { return stage2_running_; }
    bool is_init_stage3_running() const { return stage3_running_; }
    void set_generating_events(bool generating);
    bool is_generating_events();
    // No speed series and no remaining-time estimate are kept: both always answer false.
    bool is_counting() const { return false; }
    bool get_remaining_time(double& seconds) const;

    transfer_clock& clock() { return *clock_; }

    // Shown with TL_GUI_NEW_SYNC_STAGE_1 and TL_GUI_GENERATING_EVENTS; written by the engine,
    // which then emits initProgressed.
    std::atomic<std::uint32_t> stage1_count{0};
    std::atomic<std::uint32_t> generated_events_count{0};

signals:
    void initProgressed();
    void pauseToggled(bool paused);

private:
    // The bytes of one direction that may pass at once: one second of the limit at most, spent
    // by every report and earned back at the limit's pace.
    struct throttle {
        std::mutex mutex;
        double limit = 0;
        double allowance = 0;  // negative: owed, the reporters wait
        std::int64_t refilled_at = 0;  // steady microseconds
        boost::posix_time::ptime limited_since;  // when the limit took its value
    };

    // The record of that id; the caller holds transfer_mutex_.
    transfer_record* find_locked(int id);
    transfer_record& file_record_locked(int task, const std::string& path, int direction);
    void remove_locked(int id);
    void count_locked(transfer_record& record, std::uint64_t bytes);
    void wait_for_resume_of_all();
    void wait_for_resume_of(int id);
    // `reported_since`: when the bytes' transfer last reported, before them.
    int run_throttle(throttle& direction, std::uint64_t bytes, boost::posix_time::ptime reported_since);
    void refill_locked(throttle& direction);
    void set_limit(throttle& direction, double bytes_per_second);

    std::shared_ptr<transfer_clock> clock_;

    std::mutex transfer_mutex_;
    transfer_map transfers_;
    std::unordered_map<int, std::string> key_of_id_;
    // The records finished and not removed yet, by id, in the order they finished.
    std::vector<int> finished_ids_;
    std::atomic<std::uint64_t> records_walked_{0};
    int next_id_ = 0;
    bool paused_ = false;

    throttle download_;
    throttle upload_;
    std::atomic<std::uint64_t> limit_changes_{0};

    std::mutex statistics_mutex_;
    bool generating_events_ = false;
    std::atomic<bool> stage2_running_{false};
    std::atomic<bool> stage3_running_{false};
};
