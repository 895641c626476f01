/*
 * Looks for known sub-blocks at any byte offset of a file, between two inclusive positions. The
 * file is read through one large buffer; scan_buffer slides a window over it with a cheap rolling
 * signature, and match_window confirms candidates by MD5. Matches are recorded in the caller's
 * table, and the position scan_buffer returns decides where the next read begins.
 */
#include "core/digests.h"
#include "transfers/blocks_io.h"
#include "transfers/blockshandler.h"
#include "transfers/xor_signature.h"

#include <boost/timer/timer.hpp>

#include <algorithm>
#include <memory>

namespace blockshandler {

using detail::read_outcome;

namespace {

constexpr std::uint32_t search_buffer_size = 524288;

// Marks the first unmatched entry with this window's MD5; true when there was one.
bool match_window(subblock_signature_table::entries& candidates, const std::uint8_t* window,
                  std::uint64_t file_position) {
    const std::string md5 = md5_hex(window, subblock_size);
    for (auto& entry : candidates) {
        // One window satisfies one entry: when two entries share an MD5, the second stays
        // unmatched until another such window is found further on.
        if (entry.matched || entry.md5 != md5) continue;
        entry.matched = true;
        entry.found_position = file_position;
        return true;
    }
    return false;
}

// Tests every window that lies wholly in the buffer, in order; after a match the search goes on
// behind it. Returns where the first window not tested starts.
std::uint32_t scan_buffer(const std::uint8_t* buffer, std::uint32_t length, std::uint64_t buffer_position,
                          subblock_signature_table& table) {
    std::uint32_t start = 0;
    if (length < subblock_size) return start;
    std::uint32_t signature = xor_signature(buffer);
    while (start + subblock_size <= length) {
        if (table.may_hold(signature)) {
            auto* candidates = table.find(signature);
            if (candidates && match_window(*candidates, buffer + start, buffer_position + start)) {
                start += subblock_size;
                // The window jumped by a whole sub-block, so the signature cannot be rolled and is
                // computed anew, provided a full window is left to read.
                if (start + subblock_size <= length) signature = xor_signature(buffer + start);
                continue;
            }
        }
        signature = roll_xor_signature(signature, buffer[start], buffer[start + 32]);
        ++start;
    }
    return start;
}

}  // namespace

void find_matching_subblocks(const std::string& path, subblock_signature_table& table, std::uint64_t first,
                             std::uint64_t last) {
    boost::timer::cpu_timer timer;
    // With `first` beyond `last`, the length computed below would be zero or wrap round to a huge
    // number.
    if (table.has_searchable() && first <= last) {
        win32file file;
        if (!detail::open_shared_for_reading(file, path)) {
            detail::log_line(detail::tr("TL2_OPEN_FILE_ERROR", "BlockMode", path), loglevel::error);
            return;
        }
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[search_buffer_size]);
        for (std::uint64_t position = first;;) {
            const std::uint32_t wanted =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(search_buffer_size, last + 1 - position));
            std::uint32_t count = wanted;
            const read_outcome outcome = detail::read_at(file, position, buffer.get(), &count);
            if (outcome == read_outcome::failed) {
                detail::log_line(detail::tr("TL2_BLOCKS_SEARCHING_ERROR", path), loglevel::error);
                // Entries matched before the failure keep their positions, and the result line is
                // still logged.
                break;
            }
            if (outcome == read_outcome::end_of_file) break;
            const std::uint32_t next = scan_buffer(buffer.get(), count, position, table);
            // Going on takes a full 524288-byte read, since a smaller `wanted` reaches `last` and
            // a short read ends here too. A tail shorter than a sub-block, for which scan_buffer
            // returns 0, therefore cannot repeat the same read for ever.
            if (position + count - 1 >= last || count < wanted) break;
            // Windows that did not fit are read again from their start, so a sub-block lying
            // across two reads is still found.
            position += next;
        }
        file.close();
    }
    std::string report = timer.format(6);
    report = report.substr(0, report.find('\n'));
    detail::log_line(detail::tr("TL2_BLOCKS_SEARCHING_RESULT", path, report), loglevel::debug);
}

}  // namespace blockshandler
