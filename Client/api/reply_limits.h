#pragma once

// The most bytes of a reply body the client reads into memory, by kind of reply. A platform (or
// whatever answers in its place) that sends more gets its reply refused, not read whole.

#include <cstdint>
#include <vector>

struct byte_range;
class curl_client;

namespace reply_limits {

constexpr std::uint64_t mib = 1024 * 1024;
// Any reply without a limit of its own: JSON bodies, error texts, HEAD header blocks.
constexpr std::uint64_t json = 64 * mib;
// One page of the event stream.
constexpr std::uint64_t events = 16 * mib;
// A folder listing with its subtree.
constexpr std::uint64_t listing = 256 * mib;

// A ranged read: the bytes asked for, with room for the multipart framing of each part.
std::uint64_t ranged(const std::vector<byte_range>& ranges);

}  // namespace reply_limits

// Sets the client's reply limit for the requests queued during its life, and puts the old one
// back afterwards.
class reply_limit_scope {
public:
    reply_limit_scope(curl_client& client, std::uint64_t bytes);
    ~reply_limit_scope();
    reply_limit_scope(const reply_limit_scope&) = delete;
    reply_limit_scope& operator=(const reply_limit_scope&) = delete;

private:
    curl_client& client_;
    std::uint64_t saved_;
};
