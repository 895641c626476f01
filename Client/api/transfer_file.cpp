/*
 * Reads and writes a file through one staging buffer and gives libcurl a seek over it. position_
 * is the next byte to take or fill in the buffer, filled_ the count of bytes read into it, and
 * empty_mark says that it holds nothing. file_offset_ counts what was read from the handle, which
 * runs ahead of what the caller received. A writer must call flush before close, because close
 * does not write out the buffer.
 */
#include "api/curl_request.h"

#include "filesystem/genericfilesystem.h"

#include <algorithm>
#include <cstring>

bool transfer_file::open_for_reading(const std::string& path) {
    if (!handle_.open(path, win32file::access_read, win32file::share_none, win32file::open_existing)) return false;
    open_ = true;
    reading_ = true;
    path_ = path;
    // Taken once at opening; seek measures its limits against this size.
    size_ = genericfilesystem::file_size_utf8(path);
    return true;
}

bool transfer_file::open_for_writing(const std::string& path) {
    if (!handle_.open(path, win32file::access_write, win32file::share_none,
                      win32file::create_always)) return false;
    open_ = true;
    writing_ = true;
    path_ = path;
    return true;
}

void transfer_file::close() {
    if (open_) handle_.close();
    open_ = false;
}

// The offset the caller has reached: with 1000 bytes read from the handle and 300 still unread in
// the buffer, it is 700. After a seek or a direct read the buffer counts as empty, so nothing is
// subtracted.
std::uint64_t transfer_file::delivered() const {
    const std::uint64_t unread = position_ < filled_ ? filled_ - position_ : 0;
    return file_offset_ - unread;
}

// Returns the bytes delivered, fewer than wanted only at the end of the file, or -1 when the
// handle fails for another reason than the end. Buffered bytes go out first, then the buffer is
// refilled or bypassed.
std::int64_t transfer_file::read(char* out, std::size_t wanted) {
    std::size_t done = 0;
    while (done < wanted) {
        if (position_ < filled_) {
            const std::size_t n = std::min<std::size_t>(filled_ - position_, wanted - done);
            std::memcpy(out + done, buffer_.data() + position_, n);
            position_ += static_cast<std::uint32_t>(n);
            done += n;
            continue;
        }
        if (at_end_) break;
        const std::size_t rest = wanted - done;
        if (rest > buffer_size) {
            // A large request bypasses the staging buffer.
            std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(rest, UINT32_MAX));
            if (!handle_.read(out + done, &count)) {
                if (!handle_.eof()) return -1;
            }
            file_offset_ += count;
            done += count;
            // The direct read moved the handle past the old buffer content, so the buffer is
            // marked empty to keep delivered() exact.
            position_ = empty_mark;
            filled_ = 0;
            if (count < rest) at_end_ = true;
            break;
        }
        std::uint32_t count = buffer_size;
        if (!handle_.read(buffer_.data(), &count)) {
            if (!handle_.eof()) return -1;
        }
        file_offset_ += count;
        filled_ = count;
        position_ = 0;
        // A short read marks the end, so the loop still hands out these bytes but does not ask the
        // handle again.
        if (count < buffer_size) at_end_ = true;
        if (count == 0) break;
    }
    return static_cast<std::int64_t>(done);
}

bool transfer_file::write_out(const char* data, std::size_t length) {
    std::uint32_t count = static_cast<std::uint32_t>(length);
    // A short write counts as a failure, even when the handle reports success.
    return handle_.write(data, &count) && count == length;
}

bool transfer_file::write(const char* data, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        if (position_ == empty_mark) position_ = 0;
        const std::size_t rest = length - done;
        // Only an empty buffer may be bypassed; otherwise the earlier bytes would land after
        // these.
        if (position_ == 0 && rest > buffer_size) {
            if (!write_out(data + done, rest)) return false;
            position_ = empty_mark;
            return true;
        }
        const std::size_t n = std::min<std::size_t>(buffer_size - position_, rest);
        std::memcpy(buffer_.data() + position_, data + done, n);
        position_ += static_cast<std::uint32_t>(n);
        done += n;
        // A buffer filled exactly by the last bytes stays in memory. The next write then copies 0
        // bytes, finds it full and sends it out here, and without a next write flush does it.
        if (position_ == buffer_size && done < length) {
            if (!write_out(buffer_.data(), buffer_size)) return false;
            position_ = empty_mark;
        }
    }
    return true;
}

bool transfer_file::flush() {
    if (position_ == 0 || position_ == empty_mark) return true;
    const bool written = write_out(buffer_.data(), position_);
    // Emptied whether or not the write succeeded, so a second flush returns true: the result of
    // the first one is what counts.
    position_ = empty_mark;
    return written;
}

int transfer_file::seek(curl_off_t offset, int origin) {
    if (!reading_) return CURL_SEEKFUNC_CANTSEEK;
    curl_off_t target = 0;
    // delivered() has to be read before the buffer is reset below, or a relative seek would start
    // from the read-ahead offset.
    if (!seek_target(static_cast<curl_off_t>(size_), static_cast<curl_off_t>(delivered()), offset,
                     origin, target))
        return CURL_SEEKFUNC_CANTSEEK;
    position_ = empty_mark;
    filled_ = 0;
    // Without this, a rewind after the end was reached would deliver nothing.
    at_end_ = false;
    if (!handle_.seek(target, 0)) return CURL_SEEKFUNC_CANTSEEK;
    file_offset_ = static_cast<std::uint64_t>(target);
    return CURL_SEEKFUNC_OK;
}

// Works out the absolute offset and whether it is allowed; `target` may be set even when the
// result is false. For a size of 10, SEEK_SET accepts 0 to 9 and refuses 10, while SEEK_CUR and
// SEEK_END may land on 10. SEEK_SET to 0 is accepted for an empty file too, so that a rewind
// works.
bool seek_target(curl_off_t size, curl_off_t current, curl_off_t offset, int origin,
                 curl_off_t& target) {
    switch (origin) {
    case SEEK_SET:
        target = offset;
        return offset >= 0 && (offset < size || offset == 0);
    case SEEK_CUR:
        target = current + offset;
        return target >= 0 && target <= size;
    case SEEK_END:
        target = size + offset;
        return offset <= 0 && -offset <= size;
    default:
        return false;
    }
}
