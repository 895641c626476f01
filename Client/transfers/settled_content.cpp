/*
 * Decides whether a file is at rest by polling its identity. Each round compares the age given by
 * the file's own times with the settle time, then sleeps, checks for cancellation and looks again.
 * The settle time is one atomic value for the whole process, read when a wait begins.
 */
#include "transfers/settled_content.h"

#include "database/threadcanceller.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace settled_content {

namespace {

constexpr std::chrono::milliseconds step{200};

std::atomic<std::int64_t> settle_ms{default_settle_time.count()};

// How long ago the file last changed by its own times; negative when they lie ahead.
std::chrono::nanoseconds age_of(const file_identity& identity) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return std::chrono::nanoseconds(now - std::max(identity.modified_ns, identity.changed_ns));
}

}  // namespace

std::chrono::milliseconds settle_time() { return std::chrono::milliseconds(settle_ms.load()); }

void set_settle_time(std::chrono::milliseconds time) { settle_ms = time.count(); }

std::optional<file_identity> wait_until_settled(const std::string& path, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const clock::time_point give_up = clock::now() + limit;
    std::optional<file_identity> seen = identity_of_file(path);
    clock::time_point seen_since = clock::now();
    const std::chrono::nanoseconds still = settle_time();
    // A settle time below 200 ms shortens the pause too, so a short wait is not rounded up to a
    // full step.
    const std::chrono::milliseconds pause = std::min(step, settle_time());
    for (;;) {
        if (!seen) return std::nullopt;
        const std::chrono::nanoseconds age = age_of(*seen);
        // Tested before the limit, so a file last changed 3 s ago passes a 2 s settle time at
        // once, even with a limit of 0.
        if (age >= still || (age.count() < 0 && clock::now() - seen_since >= still)) return seen;
        if (clock::now() >= give_up) return std::nullopt;
        std::this_thread::sleep_for(pause);
        threadcanceller::instance()->throw_if_cancelled();
        std::optional<file_identity> now = identity_of_file(path);
        // Any difference restarts the count used for times in the future.
        if (!now || *now != *seen) seen_since = clock::now();
        seen = now;
    }
}

}  // namespace settled_content
