/*
 * Positioned file access for the block code: each read or write seeks first, so callers need not
 * track the file position, but calls sharing a handle must not overlap.
 */
#include "transfers/blocks_io.h"

namespace blockshandler::detail {

read_outcome read_at(win32file& file, std::uint64_t position, void* buffer, std::uint32_t* count) {
    const std::uint32_t wanted = *count;
    *count = 0;
    if (!file.seek(static_cast<std::int64_t>(position), win32file::from_begin)) return read_outcome::failed;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // One read may bring fewer bytes than asked, so it goes on until the buffer is full or the
    // file ends.
    while (*count < wanted) {
        std::uint32_t piece = wanted - *count;
        if (!file.read(bytes + *count, &piece)) {
            if (file.eof()) break;
            return read_outcome::failed;
        }
        *count += piece;
    }
    // A partial read still counts as data; callers see the shortfall in *count.
    return *count == 0 ? read_outcome::end_of_file : read_outcome::data;
}

bool write_at(win32file& file, std::uint64_t position, const void* buffer, std::uint32_t count) {
    if (!file.seek(static_cast<std::int64_t>(position), win32file::from_begin)) return false;
    std::uint32_t written = count;
    return file.write(buffer, &written) && written == count;
}

bool open_shared_for_reading(win32file& file, const std::string& path) {
    return file.open(path, win32file::access_read, win32file::share_read_write_delete,
                     win32file::open_existing);
}

}  // namespace blockshandler::detail
