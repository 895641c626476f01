/*
 * Holds the one process-wide dispatcher, created on first use and reachable without a lock
 * afterwards, and makes each stored message ring the GUI's refresh bell.
 */
#include "core/msgdispatch.h"

#include "core/refresh_bell.h"

#include <atomic>

template class msgdispatcher<std::string, std::string>;

namespace {
std::atomic<msgdispatch*> current_instance{nullptr};
std::mutex instance_mutex;
}  // namespace

msgdispatch* msgdispatch::instance() {
    msgdispatch* existing = current_instance.load(std::memory_order_acquire);
    if (existing) return existing;
    std::lock_guard<std::mutex> lock(instance_mutex);
    // Looks again under the lock, since another thread may have created the dispatcher between the
    // first check and here.
    existing = current_instance.load(std::memory_order_relaxed);
    if (!existing) {
        existing = new msgdispatch();
        current_instance.store(existing, std::memory_order_release);
    }
    return existing;
}

void msgdispatch::stored() { refresh_bell::ring(); }

void msgdispatch::destroy_instance() {
    std::lock_guard<std::mutex> lock(instance_mutex);
    delete current_instance.exchange(nullptr, std::memory_order_acq_rel);
}
