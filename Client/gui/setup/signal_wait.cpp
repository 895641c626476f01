#include "gui/setup/signal_wait.h"

bool signal_wait::wait(std::chrono::milliseconds limit, const std::atomic<bool>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // In short slices, so that `stop` is seen soon.
    while (!stop && std::chrono::steady_clock::now() < deadline) {
        if (released_->tryAcquire(1, 50)) return true;
    }
    return false;
}
