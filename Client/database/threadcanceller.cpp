/*
 * Lets one thread ask another to stop, through a shared list of thread ids and reasons. A request
 * stays in the list until its target either meets it in throw_if_cancelled, which removes it and
 * throws, or discards it with clear_current. Cancellation is therefore cooperative: a thread that
 * makes no check runs on.
 */
#include "database/threadcanceller.h"

#include "api/model/tessalyexception.h"

#include <algorithm>
#include <atomic>

namespace {
constexpr int CANCELLED_CODE = 5;
// Counting starts at 1, so 0 is not handed out as a thread id.
std::atomic<int> next_thread_id{1};
}  // namespace

threadcanceller* threadcanceller::instance() {
    static threadcanceller registry;
    return &registry;
}

int threadcanceller::current_thread_id() {
    // The initialiser runs once per thread, at its first call here; later calls return the stored
    // number.
    thread_local const int id = next_thread_id.fetch_add(1);
    return id;
}

void threadcanceller::cancel_thread(int thread_id, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(registrations_.begin(), registrations_.end(),
                                    [&](const registration& r) { return r.thread_id == thread_id; });
    if (found == registrations_.end())
        registrations_.push_back({thread_id, reason});
}

void threadcanceller::throw_if_cancelled() {
    const int self = current_thread_id();
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = std::find_if(registrations_.begin(), registrations_.end(),
                                        [&](const registration& r) { return r.thread_id == self; });
        if (found == registrations_.end())
            return;
        // The reason is copied before erase destroys it. Erasing makes the request fire once, and
        // the throw comes after the block has released the mutex.
        reason = found->reason;
        registrations_.erase(found);
    }
    throw tessalyexception(CANCELLED_CODE, reason, std::string());
}

void threadcanceller::clear_current() {
    const int self = current_thread_id();
    std::lock_guard<std::mutex> lock(mutex_);
    registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                        [&](const registration& r) { return r.thread_id == self; }),
                         registrations_.end());
}

bool threadcanceller::is_registered(int thread_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [&](const registration& r) { return r.thread_id == thread_id; });
}
