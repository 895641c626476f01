#pragma once

// A platform call that failed with a server error (a 5xx, usually passing) is made again a few
// times, a short pause apart, before the failure counts.

#include <chrono>
#include <thread>

namespace server_error_retry {

constexpr int attempts = 3;
constexpr std::chrono::milliseconds pause{250};

// The outcome a remote handler leaves on an event whose platform call still failed with a server
// error: the event goes back to the queue at once while its attempts last, instead of waiting
// minutes for the reload of the delayed events.
constexpr int event_outcome = 32;

// Calls `call` until `failed_on_server` says no about its result or the attempts are used up;
// the last result is returned.
template <class Call, class FailedOnServer>
auto retried(Call&& call, FailedOnServer&& failed_on_server) {
    for (int attempt = 1;; ++attempt) {
        auto result = call();
        if (!failed_on_server(result) || attempt == attempts) return result;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace server_error_retry
