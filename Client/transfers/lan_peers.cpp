#include "transfers/lan_peers.h"

#include <iterator>

namespace lan {

void peer_table::register_peer(std::uint32_t peer_id, const std::string& address, std::int64_t now_us) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = peers_.find(peer_id);
    if (known != peers_.end())
        // A peer that keeps saying hello stays known.
        known->second = entry{address, now_us};
    else if (peers_.size() < max_peers)
        peers_.emplace(peer_id, entry{address, now_us});
}

void peer_table::expire(std::int64_t now_us) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = peers_.begin(); it != peers_.end();)
        it = now_us - it->second.registered_us > lifetime_us ? peers_.erase(it) : std::next(it);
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
