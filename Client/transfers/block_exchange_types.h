#pragma once

// What the platform tells about a remote file's blocks and what it sends of them.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Owned bytes: the records of an upload stream, the body of a ranged reply.
using byte_buffer = std::vector<std::uint8_t>;

// Bytes `first` to `last` of a file, both inclusive.
struct byte_range {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t length() const { return last - first + 1; }
    bool operator==(const byte_range& other) const { return first == other.first && last == other.last; }
};

// One piece of a ranged reply: its bytes and the file offset of its first byte.
struct file_part {
    std::vector<char> data;
    std::uint64_t offset = 0;
};
using file_parts = std::vector<file_part>;

// One sub-block of the remote file, as the platform describes it; the search marks the entries
// it finds in the local file.
struct subblock_signature {
    std::string md5;
    std::uint64_t found_position = 0;  // offset in the searched local file, once matched
    bool matched = false;              // an entry is matched at most once
    std::uint32_t subblock_number = 0;
};

// The sub-blocks of some remote blocks, by xor signature. A sub-block whose xor is 0 cannot be
// told apart by it (any window starting with 32 equal words has it), so it is kept aside: the
// search never looks for it, and a download plan still gets its MD5 to fetch it.
class subblock_signature_table {
public:
    using entries = std::vector<subblock_signature>;

    void add(std::uint32_t xor_value, subblock_signature entry);

    // The searchable entries of that xor, in arrival order; null when there is none.
    entries* find(std::uint32_t xor_value);
    // A quick answer for the search: false when no searchable entry has that xor.
    bool may_hold(std::uint32_t xor_value) const {
        return (filter_[(xor_value & filter_mask) >> 6] >> (xor_value & 63)) & 1u;
    }
    bool has_searchable() const { return !by_xor_.empty(); }

    const std::unordered_map<std::uint32_t, entries>& searchable() const { return by_xor_; }
    const entries& without_xor() const { return without_xor_; }

private:
    static constexpr std::uint32_t filter_mask = (1u << 20) - 1;

    std::unordered_map<std::uint32_t, entries> by_xor_;
    entries without_xor_;
    std::vector<std::uint64_t> filter_ = std::vector<std::uint64_t>((filter_mask + 1) / 64, 0);
};
