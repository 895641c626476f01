#pragma once

// Waiting in a test for what other threads do, without running the calling thread's event loop.

#include <chrono>
#include <functional>
#include <thread>

namespace kestro_test {

// True as soon as `done` holds, false once `limit` has passed; looks every 5 ms.
inline bool wait_unpumped(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace kestro_test
