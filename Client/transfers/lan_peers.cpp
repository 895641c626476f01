/*
 * Keeps one record per peer identifier: its address, when it was last heard and whether it was
 * vouched for. Registering and vouching both refresh the time, which expiry and the choice of an
 * entry to drop then read. Each public method here takes the mutex itself, while make_room counts
 * on its caller holding it; calling a public method from inside it would deadlock.
 */
#include "transfers/lan_peers.h"

#include <iterator>

namespace lan {

bool peer_table::register_peer(std::uint32_t peer_id, const std::string& address, std::int64_t now_us) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = peers_.find(peer_id);
    if (known != peers_.end()) {
        if (known->second.address != address) return false;
        // A peer that keeps saying hello stays known.
        known->second.heard_us = now_us;
        return true;
    }
    if (peers_.size() >= max_peers) make_room();
    peers_.emplace(peer_id, entry{address, now_us, false});
    return true;
}

void peer_table::vouch(std::uint32_t peer_id, const std::string& address, std::int64_t now_us) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = peers_.find(peer_id);
    if (known == peers_.end() || known->second.address != address) return;
    known->second.heard_us = now_us;
    known->second.vouched = true;
}

// Scans the whole table for one entry to drop: unvouched goes before vouched, and the time decides
// between equals. With A vouched at 10, B unvouched at 50 and C unvouched at 40, C is erased.
void peer_table::make_room() {
    auto stalest = peers_.end();
    for (auto it = peers_.begin(); it != peers_.end(); ++it) {
        if (stalest == peers_.end()) {
            stalest = it;
            continue;
        }
        const bool before = it->second.vouched != stalest->second.vouched ? !it->second.vouched
                                                                            : it->second.heard_us < stalest->second.heard_us;
        if (before) stalest = it;
    }
    if (stalest != peers_.end()) peers_.erase(stalest);
}

void peer_table::expire(std::int64_t now_us) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The limit itself still counts as known: with a lifetime of 300, a peer heard at 0 stays at
    // 300 and goes at 301.
    for (auto it = peers_.begin(); it != peers_.end();)
        it = now_us - it->second.heard_us > lifetime_us_ ? peers_.erase(it) : std::next(it);
}

void peer_table::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    peers_.clear();
}

std::size_t peer_table::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peers_.size();
}

bool peer_table::knows(std::uint32_t peer_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peers_.count(peer_id) != 0;
}

bool peer_table::knows(std::uint32_t peer_id, const std::string& address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = peers_.find(peer_id);
    return known != peers_.end() && known->second.address == address;
}

}  // namespace lan
