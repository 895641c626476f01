#pragma once

// The local date and time as the program reads it.
//
// Differences from Windows: none in what it answers; tests can set a fake "now", which every
// reader of this clock then sees until it is cleared.

#include <QDateTime>

namespace plat {

QDateTime current_local_date_time();

// Test knob: an invalid date-time restores the real clock.
void set_fake_now(const QDateTime& now);

}  // namespace plat
