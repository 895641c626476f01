#include "transfers/settled_content.h"

#include "database/threadcanceller.h"

#include <algorithm>
#include <thread>

namespace settled_content {

namespace {

constexpr std::chrono::milliseconds step{200};

// How long ago the file last changed by its own times; negative when they lie ahead.
std::chrono::nanoseconds age_of(const file_identity& identity) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return std::chrono::nanoseconds(now - std::max(identity.modified_ns, identity.changed_ns));
}

}  // namespace

std::optional<file_identity> wait_until_settled(const std::string& path, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const clock::time_point give_up = clock::now() + limit;
    std::optional<file_identity> seen = identity_of_file(path);
    clock::time_point seen_since = clock::now();
    for (;;) {
        if (!seen) return std::nullopt;
        const std::chrono::nanoseconds age = age_of(*seen);
        if (age >= settle_time || (age.count() < 0 && clock::now() - seen_since >= settle_time)) return seen;
        if (clock::now() >= give_up) return std::nullopt;
        std::this_thread::sleep_for(step);
        threadcanceller::instance()->throw_if_cancelled();
        std::optional<file_identity> now = identity_of_file(path);
        if (!now || *now != *seen) seen_since = clock::now();
        seen = now;
    }
}

}  // namespace settled_content
