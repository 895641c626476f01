#pragma once

// A thread's wait for the local wall clock to move a given time on, which ends early when that
// clock is changed, so that a waiter whose due times are wall-clock times looks again at once
// instead of looking every second.
//
// Differences from Windows (a waitable timer with an absolute due time, which the system
// re-evaluates when its time is changed):
// - Built on a timerfd of the system clock armed with TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET:
//   the kernel ends the wait when the clock is set. A change of the local offset ends it too: a
//   summer-time change is foreseen (the wait never goes past the zone's next transition) and the
//   zone file replaced (inotify on /etc, `localtime` and `timezone`) is seen when it happens.
// - Without a timerfd (the system refused one) the wait looks at the clock once a second.
// - The test clock of clock.h counts: setting or clearing its fake "now" ends every wait as a
//   set clock would.

#include <chrono>
#include <memory>
#include <optional>

namespace plat {

class wall_clock_wait {
public:
    enum class outcome {
        reached,        // the time went by, or a change of the local offset came
        clock_changed,  // the clock or the local zone was changed
        woken,          // wake() was called
    };

    wall_clock_wait();
    ~wall_clock_wait();
    wall_clock_wait(const wall_clock_wait&) = delete;
    wall_clock_wait& operator=(const wall_clock_wait&) = delete;

    // Waits until the local clock has moved `left` on (without a limit when empty), or one of the
    // other outcomes comes. The caller reads the clock again whatever the outcome.
    outcome wait_for(std::optional<std::chrono::milliseconds> left);
    // From any thread: the current or next wait ends with `woken`.
    void wake();

    struct state;

private:
    std::unique_ptr<state> state_;
};

// Called by the test clock when its fake "now" changes.
void wall_clock_was_set();

}  // namespace plat
