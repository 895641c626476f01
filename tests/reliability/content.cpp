#include "content.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace reliability {

namespace {

std::string header(std::uint64_t id, std::size_t length) {
    char text[64];
    std::snprintf(text, sizeof text, "KR%016llx %08llx\n", static_cast<unsigned long long>(id),
                  static_cast<unsigned long long>(length & 0xffffffffu));
    return std::string(text, chunk_header_size);
}

std::string body(std::uint64_t id, std::size_t length) {
    std::mt19937_64 source(id);
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>('a' + source() % 26);
    return bytes;
}

// The length of the whole chunk at `offset`, 0 when there is none.
std::size_t chunk_at(const std::string& bytes, std::size_t offset) {
    if (bytes.size() - offset < chunk_header_size || bytes.compare(offset, 2, "KR") != 0) return 0;
    unsigned long long id = 0;
    unsigned long long length = 0;
    if (std::sscanf(bytes.c_str() + offset, "KR%16llx %8llx", &id, &length) != 2) return 0;
    if (length < chunk_header_size || length > bytes.size() - offset) return 0;
    const std::size_t size = static_cast<std::size_t>(length);
    if (bytes.compare(offset, size, make_chunk(id, size)) != 0) return 0;
    return size;
}

}  // namespace

std::string make_chunk(std::uint64_t id, std::size_t length) {
    length = std::max(length, chunk_header_size);
    return header(id, length) + body(id, length - chunk_header_size);
}

std::string make_content(std::uint64_t content_id, std::size_t length) {
    // Chunks of at most 64 KiB, so that a cut anywhere in a large file is seen near the cut.
    constexpr std::size_t most = 64 * 1024;
    std::string bytes;
    // Each content's chunks have ids of their own, so two contents never share a chunk.
    std::uint64_t id = content_id << 12;
    while (bytes.size() < length) {
        std::size_t left = length - bytes.size();
        std::size_t take = std::min(left, most);
        if (left - take != 0 && left - take < chunk_header_size) take -= chunk_header_size;
        if (take < chunk_header_size) take = chunk_header_size;
        bytes += make_chunk(id++, take);
    }
    return bytes;
}

bool is_whole(const std::string& bytes) { return whole_prefix(bytes, bytes.size()) == bytes.size(); }

std::size_t whole_prefix(const std::string& bytes, std::size_t limit) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t size = chunk_at(bytes, offset);
        if (size == 0 || offset + size > limit) break;
        offset += size;
    }
    return offset;
}

}  // namespace reliability
