#pragma once

// Pauses of a wait that is tried again and again (looks at a platform that stopped answering,
// catch-ups of changes given up): from the first pause, doubling up to the longest, back to the
// first once the wait is over. Whether one is under way may be read from any thread (the tray
// reads the outage's); the rest belongs to the thread that waits.

#include <algorithm>
#include <atomic>
#include <chrono>

class doubling_pause {
public:
    doubling_pause(std::chrono::milliseconds first, std::chrono::milliseconds longest)
        : first_(first), longest_(longest), next_(first) {}

    bool active() const { return active_.load(); }
    // True when the outage starts now (it was not active).
    bool begin() {
        if (active_.exchange(true)) return false;
        next_ = first_;
        return true;
    }
    // The pause before the next look; the one after it is twice as long, up to the longest.
    std::chrono::milliseconds next_pause() {
        const std::chrono::milliseconds pause = next_;
        next_ = std::min(longest_, next_ * 2);
        return pause;
    }
    // True when an outage ends now.
    bool end() {
        const bool was = active_.exchange(false);
        next_ = first_;
        return was;
    }
    void set_pauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
        first_ = first;
        longest_ = longest;
        next_ = first;
    }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds next_;
    std::atomic<bool> active_{false};
};
