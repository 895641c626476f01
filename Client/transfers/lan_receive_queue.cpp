/*
 * Holds copies of received datagrams in a deque under one mutex, with a byte total for the whole
 * queue and one per sender beside it. push adds a datagram's charge to both totals and pop takes
 * the same charge off, which keeps them in step with the deque.
 */
#include "transfers/lan_receive_queue.h"

#include <algorithm>

namespace lan {

receive_queue::receive_queue(std::uint64_t capacity) : capacity_(capacity), sender_share_(capacity / 4) {}

bool receive_queue::push(const std::uint8_t* bytes, std::size_t length, const std::string& sender) {
    const std::uint64_t cost = charge(length);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto share = per_sender_.find(sender);
    const std::uint64_t sender_bytes = share == per_sender_.end() ? 0 : share->second;
    // With the default 32 MiB a sender's share is 8 MiB: holding 8,388,000 bytes, its 480-byte
    // datagram costs 608, would reach 8,388,608 and is refused.
    if (queued_ + cost >= capacity_ || sender_bytes + cost >= sender_share_) return false;
    queue_.push_back({std::vector<std::uint8_t>(bytes, bytes + length), sender});
    per_sender_[sender] = sender_bytes + cost;
    queued_ += cost;
    high_water_ = std::max(high_water_, queued_);
    return true;
}

bool receive_queue::pop(queued_datagram& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    const std::uint64_t cost = charge(out.bytes.size());
    queued_ -= cost;
    const auto share = per_sender_.find(out.sender);
    // A sender with nothing left queued is dropped, or the map would grow with every address
    // heard.
    if (share != per_sender_.end() && (share->second -= cost) == 0) per_sender_.erase(share);
    return true;
}

void receive_queue::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    per_sender_.clear();
    queued_ = 0;
}

std::uint64_t receive_queue::queued_bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_;
}

std::uint64_t receive_queue::high_water() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return high_water_;
}

std::size_t receive_queue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

}  // namespace lan
