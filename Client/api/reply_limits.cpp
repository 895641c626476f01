/*
 * Works out how large the reply to a ranged read may be, and changes a client's reply limit for
 * the length of a scope.
 */
#include "api/reply_limits.h"

#include "api/curl_client.h"
#include "transfers/block_exchange_types.h"

namespace reply_limits {

std::uint64_t ranged(const std::vector<byte_range>& ranges) {
    // A part's boundary, Content-Type and Content-Range lines take well under 1 KiB.
    constexpr std::uint64_t framing_per_part = 1024;
    constexpr std::uint64_t closing = 1024;
    // Two ranges of 100 bytes give 1024 + 2 * (100 + 1024) = 3272.
    std::uint64_t total = closing;
    for (const byte_range& range : ranges) total += range.length() + framing_per_part;
    return total;
}

}  // namespace reply_limits

reply_limit_scope::reply_limit_scope(curl_client& client, std::uint64_t bytes)
    : client_(client), saved_(client.get_reply_limit()) {
    client_.set_reply_limit(bytes);
}

reply_limit_scope::~reply_limit_scope() { client_.set_reply_limit(saved_); }
