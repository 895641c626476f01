/*
 * Supplies the wall clock and a monotonic clock, each adjustable by a test knob: a valid fake
 * date-time replaces the system's, and an offset is added to the steady clock. One mutex guards
 * both knobs and is held only while they are read or changed.
 */
#include "platform/clock.h"

#include "platform/wall_clock_wait.h"

#include <mutex>

namespace plat {
namespace {
std::mutex knobs_mutex;
QDateTime fake_now;
std::chrono::milliseconds monotonic_offset{0};
}  // namespace

QDateTime current_local_date_time() {
    {
        std::lock_guard<std::mutex> lock(knobs_mutex);
        if (fake_now.isValid()) return fake_now;
    }
    return QDateTime::currentDateTime();
}

std::int64_t current_msecs_since_epoch() {
    {
        std::lock_guard<std::mutex> lock(knobs_mutex);
        if (fake_now.isValid()) return fake_now.toMSecsSinceEpoch();
    }
    return QDateTime::currentMSecsSinceEpoch();
}

void set_fake_now(const QDateTime& now) {
    {
        // The inner scope releases the mutex before the waits are ended: it is not recursive, so
        // reading the time from inside that call would deadlock.
        std::lock_guard<std::mutex> lock(knobs_mutex);
        fake_now = now;
    }
    // As a set system clock would.
    wall_clock_was_set();
}


std::chrono::steady_clock::time_point monotonic_now() {
    std::chrono::milliseconds offset;
    {
        std::lock_guard<std::mutex> lock(knobs_mutex);
        offset = monotonic_offset;
    }
    return std::chrono::steady_clock::now() + offset;
}

void advance_monotonic_clock(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    monotonic_offset += by;
}

void reset_monotonic_clock() {
    std::lock_guard<std::mutex> lock(knobs_mutex);
    monotonic_offset = std::chrono::milliseconds{0};
}

}  // namespace plat
