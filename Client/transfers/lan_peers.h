#pragma once

// The clients this one has heard from (their hellos and hello replies), at most 500. Nothing is
// ever sent to a peer of the table (every datagram goes to the group); it tells who is around,
// and only its peers' block requests, from the address the peer was first heard from, are
// answered. Hellos cost nothing to forge, so a hello never moves a known peer to another address,
// and a full table makes room for a newcomer by forgetting its stalest entry, one that never made
// a request this client could verify before one that did. Times are steady microseconds.
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lan {

class peer_table {
public:
    static constexpr std::size_t max_peers = 500;
    static constexpr std::int64_t default_lifetime_us = 300'000'000;

    explicit peer_table(std::int64_t lifetime_us = default_lifetime_us) : lifetime_us_(lifetime_us) {}

    // A known peer heard again from its own address stays known longer; heard from elsewhere it
    // is left as it is (false). A new peer is added, in place of the stalest entry when full.
    bool register_peer(std::uint32_t peer_id, const std::string& address, std::int64_t now_us);
    // The peer made a request that showed it holds the file: it is heard again, and kept before
    // the peers that never did when room must be made.
    void vouch(std::uint32_t peer_id, const std::string& address, std::int64_t now_us);
    // Forgets the peers not heard from for more than their lifetime (five minutes) before `now_us`.
    void expire(std::int64_t now_us);
    void clear();

    std::size_t size() const;
    bool knows(std::uint32_t peer_id) const;
    // Known, and at that address.
    bool knows(std::uint32_t peer_id, const std::string& address) const;

private:
    struct entry {
        std::string address;
        std::int64_t heard_us = 0;
        bool vouched = false;
    };

    // Mutex held.
    void make_room();

    const std::int64_t lifetime_us_;
    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, entry> peers_;
};

}  // namespace lan
