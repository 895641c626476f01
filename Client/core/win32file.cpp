/*
 * Wraps one plat file handle, taking small integer codes for access, sharing, disposition and seek
 * origin, and reports through a bool plus error and end-of-file flags. Each public operation here
 * starts with clear_flags(), so check the flags before the next call. open() stores the handle
 * that the other operations use until close() gives it up. For read() and write(), the count goes
 * in as the number of bytes wanted and comes back as the number moved.
 */
#include "core/win32file.h"

namespace {

// The codes are plain numbers and not bit masks: 2 means read and write here, but delete sharing
// in share_from_code(). The output is written only for a known code.
bool access_from_code(int code, std::uint32_t* access) {
    switch (code) {
    case 0: *access = plat::file_access_read; return true;
    case 1: *access = plat::file_access_write; return true;
    case 2: *access = plat::file_access_read | plat::file_access_write; return true;
    default: return false;
    }
}

bool share_from_code(int code, std::uint32_t* share) {
    switch (code) {
    case 0: *share = plat::file_share_read; return true;
    case 1: *share = plat::file_share_write; return true;
    case 2: *share = plat::file_share_delete; return true;
    case 3: *share = plat::file_share_read | plat::file_share_write; return true;
    case 4:
        *share = plat::file_share_read | plat::file_share_write | plat::file_share_delete;
        return true;
    // Shares nothing, which is a valid choice and so differs from an unknown code, although the
    // bits are 0 as well.
    case 5: *share = 0; return true;
    default: return false;
    }
}

bool disposition_from_code(int code, plat::file_disposition* disposition) {
    switch (code) {
    case 0: *disposition = plat::file_disposition::open_existing; return true;
    case 1: *disposition = plat::file_disposition::open_always; return true;
    case 2: *disposition = plat::file_disposition::create_new; return true;
    case 3: *disposition = plat::file_disposition::create_always; return true;
    default: return false;
    }
}

}  // namespace

bool win32file::open(const std::string& utf8_path, int access, int share, int disposition) {
    clear_flags();
    std::uint32_t access_bits = 0;
    std::uint32_t share_bits = 0;
    plat::file_disposition how = plat::file_disposition::open_existing;
    // All three codes are checked before the file system is touched, so a bad one cannot create or
    // alter a file.
    if (!access_from_code(access, &access_bits) || !share_from_code(share, &share_bits) ||
        !disposition_from_code(disposition, &how)) {
        error_ = true;
        return false;
    }
    const plat::file_handle opened = plat::create_file(utf8_path, access_bits, share_bits, how);
    if (opened == plat::invalid_file_handle) {
        error_ = true;
        return false;
    }
    handle_ = opened;
    return true;
}

// Shared by read() and write(), which have already checked that count is not null; total is
// optional. The result is always false, so callers can return it directly.
bool win32file::fail_without_handle(std::uint32_t* count, std::uint64_t* total) {
    *count = 0;
    if (total)
        *total = 0;
    error_ = true;
    return false;
}

bool win32file::read(void* buffer, std::uint32_t* count, std::uint64_t* bytes_read) {
    clear_flags();
    // Null arguments give false with neither flag set by this call, unlike a missing handle, which
    // sets the error flag.
    if (buffer == nullptr || count == nullptr)
        return false;
    if (handle_ == plat::invalid_file_handle)
        return fail_without_handle(count, bytes_read);
    std::uint32_t done = 0;
    const bool ok = plat::read_file(handle_, buffer, *count, &done);
    *count = done;
    if (bytes_read)
        *bytes_read = done;
    if (!ok) {
        error_ = true;
        return false;
    }
    // Zero bytes without an error mean the end of the file. A short read is still a success: with
    // 100 bytes left and 4096 wanted, this call returns true with a count of 100, and the next
    // returns false with the end-of-file flag.
    if (done == 0) {
        eof_ = true;
        return false;
    }
    return true;
}

bool win32file::write(const void* buffer, std::uint32_t* count, std::uint64_t* bytes_written) {
    clear_flags();
    if (buffer == nullptr || count == nullptr)
        return false;
    if (handle_ == plat::invalid_file_handle)
        return fail_without_handle(count, bytes_written);
    // Kept aside because *count is overwritten before the two are compared.
    const std::uint32_t wanted = *count;
    std::uint32_t done = 0;
    const bool ok = plat::write_file(handle_, buffer, wanted, &done);
    *count = done;
    if (bytes_written)
        *bytes_written = done;
    // Unlike a short read, a short write is an error: 1000 bytes written of 4096 gives false, and
    // the count still says 1000.
    if (!ok || done != wanted) {
        error_ = true;
        return false;
    }
    return true;
}

bool win32file::seek(std::int64_t distance, int origin) {
    clear_flags();
    plat::seek_origin from = plat::seek_origin::begin;
    // An unknown origin fails before the file position is touched. The distance is signed, so a
    // negative one moves back from the current position or the end.
    switch (origin) {
    case 0: from = plat::seek_origin::begin; break;
    case 1: from = plat::seek_origin::current; break;
    case 2: from = plat::seek_origin::end; break;
    default: error_ = true; return false;
    }
    if (!plat::set_file_pointer(handle_, distance, from, nullptr)) {
        error_ = true;
        return false;
    }
    return true;
}

bool win32file::close() {
    clear_flags();
    // Closing when nothing is open gives false without setting the error flag, so a second close()
    // does no harm.
    if (handle_ == plat::invalid_file_handle)
        return false;
    // The descriptor is released even when closing reports an error, so it is never kept:
    // closing it again could close a file that another part of the program opened since.
    const bool ok = plat::close_file(handle_);
    handle_ = plat::invalid_file_handle;
    return ok;
}
