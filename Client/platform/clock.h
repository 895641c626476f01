#pragma once

// The local date and time as the program reads it, and a monotonic clock for ages and
// time-outs.
//
// Differences from Windows: none in what they answer; tests can set a fake "now", which every
// reader of the local time then sees until it is cleared (and which ends every wall-clock wait,
// wall_clock_wait.h, as setting the clock does), and move the monotonic clock forward.

#include <QDateTime>

#include <chrono>
#include <cstdint>

namespace plat {

QDateTime current_local_date_time();

// The same instant as milliseconds since 1970 UTC, without the time zone look-up a local date-time
// costs (glibc reads the zone file's state at every local conversion).
std::int64_t current_msecs_since_epoch();

// Test knob: an invalid date-time restores the real clock.
void set_fake_now(const QDateTime& now);

// Never goes back, whatever happens to the wall clock.
std::chrono::steady_clock::time_point monotonic_now();

// Test knob: every later reading of monotonic_now() is that much later (adds up; the reset of
// the knobs takes it back to 0).
void advance_monotonic_clock(std::chrono::milliseconds by);
void reset_monotonic_clock();

}  // namespace plat
