/*
 * Turns a block plan and a file's identity into the binary records of an upload stream. Copies
 * become fixed 13-byte records, while adds are returned only as byte ranges whose contents are not
 * read here. The plan must be sorted before its copies are encoded.
 */
#include "core/text_utils.h"
#include "transfers/blockshandler.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace blockshandler {

namespace {

constexpr std::size_t md5_length = 16;
constexpr std::size_t copy_record_length = 13;
constexpr std::uint8_t record_copy_subblock = 1;
constexpr std::uint8_t record_copy_block = 2;

// The 16 bytes of an MD5 text; false unless it is exactly 32 hex digits.
bool md5_bytes(const std::string& md5, std::uint8_t* out) {
    // The length is checked first because the callers leave room for exactly 16 bytes.
    if (md5.size() != 2 * md5_length) return false;
    if (!std::all_of(md5.begin(), md5.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
        return false;
    hex_to_bytes(md5, out);
    return true;
}

// Wire ids keep 32 bits; pseudo folders (negative ids) go out as 0.
std::uint32_t wire_id(std::int64_t id) { return id < 0 ? 0 : static_cast<std::uint32_t>(id); }

}  // namespace

std::vector<byte_range> get_add_ranges(const block_plan& plan) {
    std::vector<byte_range> ranges;
    for (const auto& action : plan) {
        if (action->kind() != blockactionbase::add_block) continue;
        const auto& add = static_cast<const baaddblock&>(*action);
        // A zero length at position 0 would make last wrap to the largest offset.
        if (add.length == 0) continue;
        const std::uint64_t last = add.position + add.length - 1;
        // An add of 25000000 bytes at 0 gives 0 to 10485759, 10485760 to 20971519 and 20971520 to
        // 24999999.
        for (std::uint64_t first = add.position; first <= last;) {
            const std::uint64_t piece_last = std::min(last, first + max_range_length - 1);
            ranges.push_back({first, piece_last});
            first = piece_last + 1;
        }
    }
    return ranges;
}

std::optional<byte_buffer> encode_upload_header(std::int64_t parent_id, const std::string& name,
                                                const std::string& md5, std::uint64_t size) {
    if (name.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const std::size_t n = name.size();
    // The 33 fixed bytes are the type (1), parent id (4), name length (4), MD5 (16) and size (8);
    // the MD5 and size shift by the n bytes of the name.
    byte_buffer record(33 + n);
    record[0] = 0;
    write_u32_be(wire_id(parent_id), &record[1]);
    write_u32_be(static_cast<std::uint32_t>(n), &record[5]);
    if (n > 0) std::memcpy(&record[9], name.data(), n);
    if (!md5_bytes(md5, &record[9 + n])) return std::nullopt;
    write_u64_be(size, &record[25 + n]);
    return record;
}

std::optional<byte_buffer> encode_upload_md5(std::int64_t file_id, const std::string& md5,
                                             std::uint64_t size) {
    // Type (1), file id (4), MD5 (16) and size (8), with no name.
    byte_buffer record(29);
    record[0] = 1;
    write_u32_be(wire_id(file_id), &record[1]);
    if (!md5_bytes(md5, &record[5])) return std::nullopt;
    write_u64_be(size, &record[21]);
    return record;
}

std::optional<byte_buffer> encode_copy_actions(const block_plan& plan) {
    byte_buffer records;
    for (const auto& action : plan) {
        std::uint8_t record[copy_record_length];
        if (action->kind() == blockactionbase::copy_subblock) {
            record[0] = record_copy_subblock;
            write_u32_be(static_cast<const bacopysubblock&>(*action).subblock_number, &record[1]);
        } else if (action->kind() == blockactionbase::copy_master_block) {
            record[0] = record_copy_block;
            write_u32_be(static_cast<const bacopymasterblock&>(*action).block_index, &record[1]);
        } else {
            // In a sorted plan only adds follow the first add; in an unsorted one, later copies
            // would be lost here.
            break;
        }
        write_u64_be(action->position, &record[5]);
        records.insert(records.end(), record, record + copy_record_length);
    }
    // No value here means that the plan does not start with a copy, as when it holds only adds; it
    // is not an encoding failure.
    if (records.empty()) return std::nullopt;
    return records;
}

}  // namespace blockshandler
