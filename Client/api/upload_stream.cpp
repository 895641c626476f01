/*
 * Produces the upload body on demand: each call of fill resumes where the last one stopped, so the
 * split into buffers has no effect on the bytes sent. It drains the prefix first, then works
 * through the ranges with two counters, the position in the record head and the data left. When
 * both say that nothing is pending, it starts the next record or ends the stream. A failure is
 * remembered, and later calls fail at once.
 */
#include "api/upload_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Fills from the last byte backwards, so 0x0102 over 4 bytes gives 00 00 01 02. Higher bits that
// do not fit are dropped silently.
void put_be(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        at[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

}  // namespace

upload_stream::upload_stream(std::string local_path, const byte_buffer& header, const byte_buffer* copy_actions,
                             std::vector<byte_range> ranges)
    : path_(std::move(local_path)), prefix_(header), ranges_(std::move(ranges)) {
    if (copy_actions) prefix_.insert(prefix_.end(), copy_actions->begin(), copy_actions->end());
}

upload_stream::upload_stream(std::string local_path, std::vector<byte_range> ranges, std::uint64_t skip)
    : path_(std::move(local_path)), ranges_(std::move(ranges)) {
    // With ranges of 100 and 50 bytes the records take 113 and 63; a skip of 120 drops the first
    // and leaves 7, inside the second one's head.
    while (next_range_ < ranges_.size() && skip >= record_head_length + ranges_[next_range_].length()) {
        skip -= record_head_length + ranges_[next_range_].length();
        ++next_range_;
    }
    first_skip_ = skip;
    skip_pending_ = skip > 0 && next_range_ < ranges_.size();
}

std::uint64_t upload_stream::records_length(const std::vector<byte_range>& ranges) {
    std::uint64_t total = 1;
    for (const byte_range& range : ranges) total += record_head_length + range.length();
    return total;
}

std::uint64_t upload_stream::length(std::uint64_t header_length, std::uint64_t copies_length,
                                    const std::vector<byte_range>& ranges) {
    return header_length + copies_length + records_length(ranges);
}

bool upload_stream::start_record(std::uint64_t skip) {
    const byte_range& range = ranges_[next_range_++];
    const std::uint64_t length = range.length();
    // The record's length field has 4 bytes; a longer range would be cut there, so the stream
    // fails instead.
    if (length > std::numeric_limits<std::uint32_t>::max()) return false;
    head_[0] = 0;
    put_be(&head_[1], range.first, 8);
    put_be(&head_[9], length, 4);
    // The skip uses up the head first and the rest falls on the data: 20 gives head position 13
    // and 7 data bytes skipped, 7 gives head position 7 and none.
    head_position_ = static_cast<std::size_t>(std::min<std::uint64_t>(skip, record_head_length));
    const std::uint64_t data_skip = skip - head_position_;
    data_left_ = length - data_skip;
    file_.close();
    file_open_ = file_.open(path_, win32file::access_read, win32file::share_read_write_delete,
                            win32file::open_existing) &&
                 file_.seek(static_cast<std::int64_t>(range.first + data_skip), win32file::from_begin);
    return file_open_;
}

bool upload_stream::fill(char* out, std::size_t size, std::size_t& written) {
    written = 0;
    if (failed_ || !out) return false;
    if (size == 0) return true;
    if (prefix_position_ < prefix_.size()) {
        const std::size_t n = std::min(size, prefix_.size() - prefix_position_);
        std::memcpy(out, prefix_.data() + prefix_position_, n);
        prefix_position_ += n;
        written = n;
    }
    while (written < size) {
        // Also true before the first record, and right after the head of an empty range.
        if (head_position_ == record_head_length && data_left_ == 0) {
            if (next_range_ == ranges_.size()) {
                if (end_given_) break;
                if (read_as_ && identity_of_file(path_) != read_as_) {
                    content_changed_ = true;
                    failed_ = true;
                    return false;
                }
                out[written++] = static_cast<char>(0xFF);
                end_given_ = true;
                file_.close();
                break;
            }
            // The skip counts for the first record started and is then spent.
            const std::uint64_t skip = skip_pending_ ? first_skip_ : 0;
            skip_pending_ = false;
            if (!start_record(skip)) {
                failed_ = true;
                return false;
            }
        }
        if (head_position_ < record_head_length) {
            const std::size_t n = std::min(size - written, record_head_length - head_position_);
            std::memcpy(out + written, head_.data() + head_position_, n);
            head_position_ += n;
            written += n;
            continue;
        }
        std::uint32_t count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({size - written, data_left_, std::numeric_limits<std::uint32_t>::max()}));
        // A count of 0 while data is still due means the file ended before its record.
        if (!file_open_ || !file_.read(out + written, &count) || count == 0) {
            failed_ = true;
            return false;
        }
        written += count;
        data_left_ -= count;
    }
    return true;
}
