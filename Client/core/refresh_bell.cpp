#include "core/refresh_bell.h"

#include <atomic>
#include <mutex>

namespace refresh_bell {

namespace {

std::atomic<bool> rung{false};
// Also held while the listener runs, so that a listener set to empty is never called after.
std::mutex listener_mutex;
std::function<void()> current_listener;

}  // namespace

void ring() {
    if (rung.exchange(true)) return;
    std::lock_guard<std::mutex> lock(listener_mutex);
    if (current_listener) current_listener();
}

void set_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(listener_mutex);
    current_listener = std::move(listener);
}

bool take_ring() { return rung.exchange(false); }

}  // namespace refresh_bell
