#pragma once

// Contents written by the reliability runs. A content is a row of chunks; each chunk starts
// with a fixed-width header "KR<id> <length>\n" and goes on with bytes derived from its id, so
// a file cut short or made of two writes no longer reads as a row of whole chunks.

#include <cstddef>
#include <cstdint>
#include <string>

namespace reliability {

constexpr std::size_t chunk_header_size = 28;

// One chunk of exactly `length` bytes (at least the header's size).
std::string make_chunk(std::uint64_t id, std::size_t length);

// A content of exactly `length` bytes made of chunks of its own, below 2^52 for `content_id`.
std::string make_content(std::uint64_t content_id, std::size_t length);

// True when the bytes are a row of whole chunks (an empty file is one too).
bool is_whole(const std::string& bytes);

// The length of the leading whole chunks that fit in `limit` bytes.
std::size_t whole_prefix(const std::string& bytes, std::size_t limit);

}  // namespace reliability
