#pragma once

// The clients this one has heard from (their hellos and hello replies), at most 500. Nothing is
// ever sent to a peer of the table (every datagram goes to the group); it tells who is around,
// and only its peers' block requests are answered. Times are steady microseconds. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lan {

class peer_table {
public:
    static constexpr std::size_t max_peers = 500;
    static constexpr std::int64_t lifetime_us = 300'000'000;

    // A known peer gets the new address and time; a new one is added while there is room.
    void register_peer(std::uint32_t peer_id, const std::string& address, std::int64_t now_us);
    // Forgets the peers not heard from for more than five minutes before `now_us`.
    void expire(std::int64_t now_us);
    void clear();

    std::size_t size() const;
    bool knows(std::uint32_t peer_id) const;
    // Known, and last heard from that address.
    bool knows(std::uint32_t peer_id, const std::string& address) const;

private:
    struct entry {
        std::string address;
        std::int64_t registered_us = 0;
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, entry> peers_;
};

}  // namespace lan
