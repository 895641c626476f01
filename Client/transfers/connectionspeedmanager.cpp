/*
 * Tracks file transfers by id, takes byte reports from the threads that carry them out, and slows
 * or holds those threads by sleeping inside the report call. A record is queued or started
 * directly, gathers bytes through update_transfer_in_progress, is marked done or ended, and then
 * waits for remove_finished_transfers. Records sit in lists by path, with a second map from id to
 * path key; both change together under transfer_mutex_. Each direction's throttle has its own
 * mutex, and a report releases transfer_mutex_ before it sleeps, so a held-back transfer does not
 * block calls about the others.
 */
#include "transfers/connectionspeedmanager.h"

#include "api/model/tessalyexception.h"
#include "core/refresh_bell.h"
#include "filesystem/genericfilesystem.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <mutex>

namespace {

constexpr int unlimited_report_interval = 500;
// Waiting reporters poll instead of being woken, so a resume can go unnoticed for up to this long.
constexpr auto pause_poll = std::chrono::milliseconds(800);
// A waiting reporter looks again this often, so that a limit removed meanwhile frees it.
constexpr std::int64_t throttle_step_ms = 100;

// The part of a report's bytes sent since the limit took its value, the report's span taken as
// sent at an even pace: what went before was sent under the previous limit, or none.
double bytes_under_limit(std::uint64_t bytes, boost::posix_time::ptime reported_since,
                         boost::posix_time::ptime limited_since, boost::posix_time::ptime now) {
    // For example, 10 MB reported over 4 s with the limit set 1 s ago counts as 10 * 1 / 4 = 2.5
    // MB.
    const double all = static_cast<double>(bytes);
    if (reported_since.is_special() || limited_since.is_special() || reported_since >= limited_since) return all;
    const double span = static_cast<double>((now - reported_since).total_microseconds());
    // A clock that stood still or went back gives no usable span, so the whole report is charged
    // rather than divided by zero.
    if (!(span > 0)) return all;
    const double since_limit = static_cast<double>((now - limited_since).total_microseconds());
    return all * std::clamp(since_limit / span, 0.0, 1.0);
}

}  // namespace

ConnectionSpeedManager* ConnectionSpeedManager::instance() {
    static ConnectionSpeedManager* const manager = new ConnectionSpeedManager();
    return manager;
}

ConnectionSpeedManager::ConnectionSpeedManager(std::shared_ptr<transfer_clock> clock)
    : clock_(clock ? std::move(clock) : transfer_clock::system()) {}

// The pointer leads into a vector: it holds only under the lock, and only until a record is added
// to or removed from that path's list.
transfer_record* ConnectionSpeedManager::find_locked(int id) {
    const auto key = key_of_id_.find(id);
    if (key == key_of_id_.end()) return nullptr;
    auto& records = transfers_[key->second];
    const auto it =
        std::find_if(records.begin(), records.end(), [id](const transfer_record& r) { return r.id == id; });
    return it == records.end() ? nullptr : &*it;
}

// The caller holds transfer_mutex_. Ids count up from 0, so 0 is a valid id and not a sign of
// failure.
transfer_record& ConnectionSpeedManager::file_record_locked(int task, const std::string& path,
                                                            int direction) {
    const std::string key = genericfilesystem::generic_path_utf8(path);
    transfer_record record;
    record.id = next_id_++;
    record.task = task;
    record.path = path;
    record.direction = direction;
    key_of_id_[record.id] = key;
    auto& records = transfers_[key];
    records.push_back(std::move(record));
    return records.back();
}

int ConnectionSpeedManager::add_pending_transfer(int task, const std::string& path, int direction) {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    return file_record_locked(task, path, direction).id;
}

int ConnectionSpeedManager::start_transfer(int task, const std::string& path, std::uint64_t size,
                                           int direction) {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    transfer_record* record = nullptr;
    // find() is used because operator[] would leave an empty list behind for an unknown path.
    const auto listed = transfers_.find(genericfilesystem::generic_path_utf8(path));
    if (listed != transfers_.end()) {
        // The task is not compared: a reused record keeps the task it was queued with, and the
        // argument matters only when a new record is filed.
        const auto it =
            std::find_if(listed->second.begin(), listed->second.end(), [direction](const transfer_record& r) {
                return r.state == transfer_pending && r.direction == direction;
            });
        if (it != listed->second.end()) record = &*it;
    }
    if (!record) record = &file_record_locked(task, path, direction);
    const auto now = clock_->now();
    // The start time also serves as the beginning of the first report's span and of the first
    // speed sample.
    record->start_time = record->last_update = record->last_sample_time = now;
    record->size = size;
    record->state = paused_ ? transfer_paused : transfer_running;
    return record->id;
}

// The record stays in the map, only its state changes and its id is queued for removal. An unknown
// id queues nothing, but the bell still rings.
void ConnectionSpeedManager::finish_transfer(int id) {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    if (transfer_record* record = find_locked(id)) {
        record->state = transfer_done;
        finished_ids_.push_back(id);
    }
    // The GUI's refresher takes finished records out.
    refresh_bell::ring();
}

void ConnectionSpeedManager::end_transfer(int id) {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    if (transfer_record* record = find_locked(id)) {
        record->state = transfer_ended;
        finished_ids_.push_back(id);
    }
    refresh_bell::ring();
}

void ConnectionSpeedManager::remove_locked(int id) {
    const auto key = key_of_id_.find(id);
    if (key == key_of_id_.end()) return;
    const auto listed = transfers_.find(key->second);
    if (listed != transfers_.end()) {
        auto& records = listed->second;
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [id](const transfer_record& r) { return r.id == id; }),
                      records.end());
        // Dropping the empty list keeps the map from growing with each path ever transferred.
        if (records.empty()) transfers_.erase(listed);
    }
    // Erased last, because the lookup above reads the path key through this iterator.
    key_of_id_.erase(key);
}

void ConnectionSpeedManager::remove_transfers(const std::vector<int>& ids) {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    for (const int id : ids) remove_locked(id);
}

void ConnectionSpeedManager::remove_finished_transfers() {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    records_walked_ += finished_ids_.size();
    for (const int id : finished_ids_) {
        // Removed meanwhile by remove_transfers, or finished twice: nothing to do.
        const transfer_record* record = find_locked(id);
        if (record && (record->state == transfer_done || record->state == transfer_ended)) remove_locked(id);
    }
    // Cleared under the same lock as the loop, so an id finished by another thread cannot be lost
    // in between.
    finished_ids_.clear();
}

transfer_map ConnectionSpeedManager::get_transfers() {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    for (const auto& entry : transfers_) records_walked_ += entry.second.size();
    return transfers_;
}

bool ConnectionSpeedManager::is_paused() {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    return paused_;
}

void ConnectionSpeedManager::pause_all() {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    // Emitted before the flag changes and only on a real change, so a repeated call does not
    // signal again.
    if (!paused_) emit pauseToggled(true);
    paused_ = true;
    // Pending records are left alone; start_transfer gives them the paused state if the pause
    // still holds when they start.
    for (auto& [key, records] : transfers_)
        for (auto& record : records)
            if (record.state == transfer_running) record.state = transfer_paused;
}

void ConnectionSpeedManager::resume_all() {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    if (paused_) emit pauseToggled(false);
    paused_ = false;
    // This also resumes records paused singly, since the state does not tell the two kinds of
    // pause apart.
    for (auto& [key, records] : transfers_)
        for (auto& record : records)
            if (record.state == transfer_paused) record.state = transfer_running;
}

void ConnectionSpeedManager::pause_transfer(int id) {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    transfer_record* record = find_locked(id);
    if (record && record->state == transfer_running) record->state = transfer_paused;
}

void ConnectionSpeedManager::resume_transfer(int id) {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    transfer_record* record = find_locked(id);
    // Tested before the general pause is touched: an id that is unknown or not paused must not end
    // it.
    if (!record || record->state != transfer_paused) return;
    record->state = transfer_running;
    // The flag has to go, because a blocking report waits on it before looking at its own record.
    // The other records keep their paused state until they are resumed singly or by resume_all.
    if (paused_) {
        emit pauseToggled(false);
        paused_ = false;
    }
}

bool ConnectionSpeedManager::is_transfer_paused(int id) {
    std::lock_guard<std::mutex> lock(transfer_mutex_);
    const transfer_record* record = find_locked(id);
    return record && record->state == transfer_paused;
}

void ConnectionSpeedManager::count_locked(transfer_record& record, std::uint64_t bytes) {
    record.transferred += bytes;
    record.bytes_since_sample += bytes;
    const auto now = clock_->now();
    record.last_update = now;
    // A record that was never started has no sample time yet; its bytes stay in bytes_since_sample
    // for the first sample.
    if (record.last_sample_time.is_special()) {
        record.last_sample_time = now;
        return;
    }
    const double elapsed = (now - record.last_sample_time).total_microseconds() / 1e6;
    // Under a second the bytes carry over to a later report, so a sample spans at least one
    // second: 3,000,000 bytes over 1.5 s are stored as 2,000,000 per second.
    if (elapsed < 1.0) return;
    record.speed_samples[record.sample_position] = record.bytes_since_sample / elapsed;
    if (++record.sample_position == record.speed_samples.size()) {
        record.sample_position = 0;
        record.first_round = false;
    }
    record.last_sample_time = now;
    record.bytes_since_sample = 0;
}

void ConnectionSpeedManager::wait_for_resume_of_all() {
    for (;;) {
        // The sleep comes before the lock in each round, so other threads can reach the flag to
        // clear it.
        clock_->sleep_for(pause_poll);
        std::lock_guard<std::mutex> lock(transfer_mutex_);
        if (!paused_) return;
    }
}

void ConnectionSpeedManager::wait_for_resume_of(int id) {
    for (;;) {
        clock_->sleep_for(pause_poll);
        std::lock_guard<std::mutex> lock(transfer_mutex_);
        const transfer_record* record = find_locked(id);
        // A removed or finished record ends the wait too, or its reporter would never return.
        if (!record || record->state != transfer_paused) return;
    }
}

int ConnectionSpeedManager::update_transfer_in_progress(int id, std::uint64_t bytes, bool blocking) {
    // Each pass reads the state afresh, as it may have changed during a wait. The bytes are
    // counted once at most: a pass that counts them returns or throws, and a pass that waits has
    // not counted them.
    for (;;) {
        bool all_paused = false;
        bool record_paused = false;
        bool counted = false;
        int direction = transfer_download;
        boost::posix_time::ptime reported_since;
        {
            std::lock_guard<std::mutex> lock(transfer_mutex_);
            all_paused = paused_;
            // During a general pause a blocking report does not look up its record, so even an
            // unknown id waits for the resume before it gets 0.
            if (!(all_paused && blocking)) {
                transfer_record* record = find_locked(id);
                if (!record) return 0;
                record_paused = record->state == transfer_paused;
                direction = record->direction;
                // A non-blocking report during a pause is counted before the exception below, so
                // the record's total includes its bytes although the call throws.
                counted = (record->state == transfer_running && !all_paused) ||
                          (!blocking && (all_paused || record_paused));
                // Read before count_locked sets last_update to now; otherwise a report that spans
                // a change of limit would be charged in full.
                reported_since = record->last_update;
                if (counted) count_locked(*record, bytes);
            }
        }
        if (!blocking && (all_paused || record_paused))
            throw tessalyexception(14, "", "apifunctions::update_transfer_in_progress()");
        // If the general pause ended because another transfer was resumed, the next pass finds
        // this record still paused and waits for it alone.
        if (all_paused) {
            wait_for_resume_of_all();
            continue;
        }
        if (record_paused) {
            wait_for_resume_of(id);
            continue;
        }
        // Non-blocking reports are counted but never charged to the throttle, and neither are
        // reports for a record that is not running.
        if (!blocking || !counted) return unlimited_report_interval;
        return run_throttle(direction == transfer_upload ? upload_ : download_, bytes, reported_since);
    }
}

void ConnectionSpeedManager::refill_locked(throttle& direction) {
    const std::int64_t now = clock_->steady_microseconds();
    // set_limit puts refilled_at one second ahead, so nothing is earned during the second already
    // granted.
    if (now <= direction.refilled_at) return;
    const double earned = direction.limit * static_cast<double>(now - direction.refilled_at) / 1e6;
    // The cap keeps an idle direction from saving up more than one second's bytes. At 1,000,000
    // bytes per second, 250 ms earn 250,000.
    direction.allowance = std::min(direction.limit, direction.allowance + earned);
    direction.refilled_at = now;
}

// Charges the report first, then sleeps until the allowance is no longer negative. The mutex is
// held for the arithmetic only, so other reports and set_limit can get in during the sleep.
int ConnectionSpeedManager::run_throttle(throttle& direction, std::uint64_t bytes,
                                         boost::posix_time::ptime reported_since) {
    {
        std::lock_guard<std::mutex> lock(direction.mutex);
        // A limit that is not positive could never be met: it counts as no limit.
        if (!(direction.limit > 0)) return unlimited_report_interval;
        refill_locked(direction);
        // Every byte sent under the limit counts, however large the report: what goes beyond the
        // allowance is paid for by waiting, and the other transfers of that direction wait for it too.
        direction.allowance -= bytes_under_limit(bytes, reported_since, direction.limited_since, clock_->now());
    }
    for (;;) {
        std::int64_t wait_ms = 0;
        {
            std::lock_guard<std::mutex> lock(direction.mutex);
            // Checked again each round, since the limit may be removed during a sleep. A changed
            // positive limit frees the reporter too, as set_limit replaces the debt with a fresh
            // allowance.
            if (!(direction.limit > 0)) return 0;
            refill_locked(direction);
            if (direction.allowance >= 0) return 0;
            // Owing 50,000 bytes at 100,000 per second gives 500 + 1 = 501 ms, slept in steps. The
            // added millisecond makes up for the truncation and rules out a wait of 0.
            wait_ms = static_cast<std::int64_t>(-direction.allowance * 1000.0 / direction.limit) + 1;
        }
        clock_->sleep_for(std::chrono::milliseconds(std::min(wait_ms, throttle_step_ms)));
    }
}

void ConnectionSpeedManager::set_limit(throttle& direction, double bytes_per_second) {
    std::lock_guard<std::mutex> lock(direction.mutex);
    // Setting the same value again must not grant another second's bytes in advance.
    if (bytes_per_second == direction.limit) return;
    // A new limit starts with its first second's bytes, earned in advance.
    direction.limit = bytes_per_second;
    direction.allowance = bytes_per_second > 0 ? bytes_per_second : 0;
    // With a limit of 1,000,000, an immediate report of 1,500,000 leaves 500,000 owed; earning
    // starts after 1 s, so the reporter is free after about 1.5 s.
    direction.refilled_at = clock_->steady_microseconds() + 1000000;
    // Taken from the same clock as last_update, with which bytes_under_limit compares it; the
    // steady clock serves only the refill.
    direction.limited_since = clock_->now();
    ++limit_changes_;
}

void ConnectionSpeedManager::set_max_upload_speed(double bytes_per_second) {
    set_limit(upload_, bytes_per_second);
}

void ConnectionSpeedManager::set_max_download_speed(double bytes_per_second) {
    set_limit(download_, bytes_per_second);
}

// The flag is stored before the signal, so a receiver reads the new value. No lock is held, and
// the signal goes out even when the value is unchanged.
void ConnectionSpeedManager::set_init_stage2_running(bool running) {
    stage2_running_ = running;
    emit initProgressed();
}

void ConnectionSpeedManager::set_init_stage3_running(bool running) {
    stage3_running_ = running;
    emit initProgressed();
}

// Uses a mutex of its own, so it does not wait for work on the records; unlike the stage setters
// it emits nothing.
void ConnectionSpeedManager::set_generating_events(bool generating) {
    std::lock_guard<std::mutex> lock(statistics_mutex_);
    generating_events_ = generating;
}

bool ConnectionSpeedManager::is_generating_events() {
    std::lock_guard<std::mutex> lock(statistics_mutex_);
    return generating_events_;
}

// The argument is left unwritten, so a caller must test the answer before reading it.
bool ConnectionSpeedManager::get_remaining_time(double&) const { return false; }
