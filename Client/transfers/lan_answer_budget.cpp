/*
 * Decides whether an answer may be sent by charging its bytes to the peer's bucket and to the
 * common one. Buckets have no timer: take refills both from the time passed since their last
 * refill, under one mutex, and about once a second drops the peers whose bucket would be full.
 */
#include "transfers/lan_answer_budget.h"

#include <algorithm>
#include <iterator>

namespace lan {

namespace {

constexpr std::int64_t sweep_interval_us = 1'000'000;

}  // namespace

answer_budget::answer_budget(limits per_peer, limits total) : per_peer_(per_peer), total_limits_(total) {}

bool answer_budget::bucket::full_at(const limits& of, std::int64_t now_us) const {
    return bytes + static_cast<double>(of.rate) * static_cast<double>(now_us - filled_us) / 1e6 >=
           static_cast<double>(of.burst);
}

void answer_budget::bucket::refill(const limits& of, std::int64_t now_us) {
    if (!started) {
        started = true;
        bytes = static_cast<double>(of.burst);
    } else if (now_us > filled_us) {
        bytes = std::min<double>(static_cast<double>(of.burst),
                                 bytes + static_cast<double>(of.rate) * static_cast<double>(now_us - filled_us) / 1e6);
    }
    // Never moves back: an earlier time from another thread adds nothing, and no interval is
    // credited twice.
    filled_us = std::max(filled_us, now_us);
}

bool answer_budget::take(std::uint32_t peer_id, std::uint64_t bytes, std::int64_t now_us) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A full budget is what a peer never seen starts with: it need not be kept.
    if (now_us - swept_us_ >= sweep_interval_us) {
        swept_us_ = now_us;
        for (auto it = peers_.begin(); it != peers_.end();)
            it = it->second.full_at(per_peer_, now_us) ? peers_.erase(it) : std::next(it);
    }
    bucket& peer = peers_[peer_id];
    peer.refill(per_peer_, now_us);
    total_.refill(total_limits_, now_us);
    const auto wanted = static_cast<double>(bytes);
    // Both are tested before either is charged, so a refusal costs nothing. More bytes than a
    // burst are refused however long the peer waits.
    if (peer.bytes < wanted || total_.bytes < wanted) return false;
    peer.bytes -= wanted;
    total_.bytes -= wanted;
    return true;
}

}  // namespace lan
