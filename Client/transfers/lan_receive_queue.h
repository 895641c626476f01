#pragma once

// The datagrams received and not yet handled, oldest first. Anyone on the network can send to
// the sharing port, so the queue is bounded: it holds at most `capacity` bytes in all and at
// most a quarter of that from one sender address, so a single flooding host cannot crowd out
// the others. Each datagram is charged its length plus the bookkeeping it costs, so floods of
// tiny datagrams are bounded too. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace lan {

struct queued_datagram {
    std::vector<std::uint8_t> bytes;
    std::string sender;  // the sender's address
};

class receive_queue {
public:
    static constexpr std::uint64_t default_capacity = 32ull * 1024 * 1024;
    static constexpr std::uint64_t entry_overhead = 128;

    explicit receive_queue(std::uint64_t capacity = default_capacity);

    // False, and nothing queued, when the datagram would take the queue or its sender's share
    // to or beyond its limit.
    bool push(const std::uint8_t* bytes, std::size_t length, const std::string& sender);
    // The oldest datagram; false when the queue is empty.
    bool pop(queued_datagram& out);
    void clear();

    std::uint64_t queued_bytes() const;
    // The most bytes ever queued at once.
    std::uint64_t high_water() const;
    std::size_t size() const;

private:
    static std::uint64_t charge(std::size_t length) { return length + entry_overhead; }

    const std::uint64_t capacity_;
    const std::uint64_t sender_share_;
    mutable std::mutex mutex_;
    std::deque<queued_datagram> queue_;
    std::unordered_map<std::string, std::uint64_t> per_sender_;
    std::uint64_t queued_ = 0;
    std::uint64_t high_water_ = 0;
};

}  // namespace lan
