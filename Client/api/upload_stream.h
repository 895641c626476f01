#pragma once

// The body of a block upload, produced piece by piece while it is sent (all integers
// big-endian): the upload header and the copy records as the planner encoded them, then one
// added-block record per range (u8 0, u64 position, u32 length, the bytes of the local file),
// then the end byte 0xFF. A resumed upload starts the same stream after the bytes the platform
// already holds.
//
// No record is held in memory: its 13 bytes are written, then its data is read from the local
// file straight into the sender's buffer. The file is opened (shared for reading, writing and
// deletion) once per record. A file that cannot be opened or read, or that ends before the
// record does, fails the stream; so does one that changed since it was read for the plan, found
// before the end byte is given, so that the platform never builds a file from mixed reads.

#include "core/win32file.h"
#include "transfers/block_exchange_types.h"
#include "transfers/file_digests.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class upload_stream {
public:
    // The whole stream.
    upload_stream(std::string local_path, const byte_buffer& header, const byte_buffer* copy_actions,
                  std::vector<byte_range> ranges);
    // The records and the end byte, without the first `skip` bytes of them: whole records are
    // dropped, then the first one kept starts `skip` bytes inside.
    upload_stream(std::string local_path, std::vector<byte_range> ranges, std::uint64_t skip);

    upload_stream(const upload_stream&) = delete;
    upload_stream& operator=(const upload_stream&) = delete;

    // The file as the plan read it: the stream fails, rather than end, when the file is no
    // longer so once its last record was read.
    void expect_unchanged(const file_identity& read_as) { read_as_ = read_as; }
    // Whether the stream failed for that.
    bool content_changed() const { return content_changed_; }

    // Up to `size` bytes of the stream into `out`: the count (0 once the stream has ended), or
    // none when the stream failed.
    bool fill(char* out, std::size_t size, std::size_t& written);

    // The stream's length: header + copy records + one record per range + the end byte.
    static std::uint64_t length(std::uint64_t header_length, std::uint64_t copies_length,
                                const std::vector<byte_range>& ranges);
    // The records and the end byte alone.
    static std::uint64_t records_length(const std::vector<byte_range>& ranges);

    static constexpr std::uint64_t record_head_length = 13;

private:
    bool start_record(std::uint64_t skip);

    std::string path_;
    byte_buffer prefix_;  // header and copy records
    std::size_t prefix_position_ = 0;
    std::vector<byte_range> ranges_;
    std::size_t next_range_ = 0;
    std::array<std::uint8_t, record_head_length> head_{};
    std::size_t head_position_ = record_head_length;  // all of it given: no record in hand
    std::uint64_t data_left_ = 0;
    win32file file_;
    bool file_open_ = false;
    bool end_given_ = false;
    bool failed_ = false;
    std::uint64_t first_skip_ = 0;
    bool skip_pending_ = false;
    std::optional<file_identity> read_as_;
    bool content_changed_ = false;
};
