#pragma once

// How many bytes of block data this client sends in answer to requests: every answer goes to
// the whole group, so a peer that asks too fast (or many peers at once) must not turn the
// client into a flood. Each requesting peer has a budget, and all of them together another; a
// budget refills at its rate and holds at most its burst, so within any one second a peer
// draws at most burst + rate bytes. Times are steady microseconds. Thread-safe.

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace lan {

class answer_budget {
public:
    struct limits {
        std::uint64_t rate = 0;   // bytes per second
        std::uint64_t burst = 0;  // bytes that may go at once
    };
    static constexpr limits per_peer_limits{4ull * 1024 * 1024, 1ull * 1024 * 1024};
    static constexpr limits total_limits{8ull * 1024 * 1024, 2ull * 1024 * 1024};

    explicit answer_budget(limits per_peer = per_peer_limits, limits total = total_limits);

    // True, and the bytes taken from the peer's budget and from the total, when both hold them.
    bool take(std::uint32_t peer_id, std::uint64_t bytes, std::int64_t now_us);

private:
    struct bucket {
        double bytes = 0;
        std::int64_t filled_us = 0;
        bool started = false;

        void refill(const limits& of, std::int64_t now_us);
        bool full_at(const limits& of, std::int64_t now_us) const;
    };

    const limits per_peer_;
    const limits total_limits_;
    std::mutex mutex_;
    std::unordered_map<std::uint32_t, bucket> peers_;
    bucket total_;
    std::int64_t swept_us_ = 0;
};

}  // namespace lan
