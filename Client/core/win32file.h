#pragma once

// Thin file wrapper: small integer codes for access, sharing and creation, and two flags
// (end of file, error) so that callers can loop on reads without looking at error numbers.
// No lock: a user that shares one object between threads guards it itself. The destructor
// does not close the handle; close it first.

#include <cstdint>
#include <string>

#include "platform/file.h"

class win32file {
public:
    // Codes of open(); callers may pass the plain numbers of stored or older callers.
    enum access_code { access_read = 0, access_write = 1, access_read_write = 2 };
    enum share_code {
        share_read = 0,
        share_write = 1,
        share_delete = 2,
        share_read_write = 3,
        share_read_write_delete = 4,
        share_none = 5,
    };
    enum disposition_code { open_existing = 0, open_always = 1, create_new = 2, create_always = 3 };
    enum seek_origin { from_begin = 0, from_current = 1, from_end = 2 };

    win32file() = default;

    bool open(const std::string& utf8_path, int access, int share, int disposition);

    // `*count` holds the bytes wanted and receives the bytes read; `bytes_read` too when given.
    bool read(void* buffer, std::uint32_t* count, std::uint64_t* bytes_read = nullptr);

    // `*count` holds the bytes to write and receives the bytes written; `bytes_written` too.
    bool write(const void* buffer, std::uint32_t* count, std::uint64_t* bytes_written = nullptr);

    // origin 0 from the beginning, 1 from the current position, 2 from the end.
    bool seek(std::int64_t distance, int origin);

    bool close();

    bool eof() const { return eof_; }
    bool error() const { return error_; }
    plat::file_handle handle() const { return handle_; }

private:
    void clear_flags() { eof_ = false; error_ = false; }
    // Without a handle nothing moves: both counts read 0 and the call is an error.
    bool fail_without_handle(std::uint32_t* count, std::uint64_t* total);

    plat::file_handle handle_ = plat::invalid_file_handle;
    bool eof_ = false;
    bool error_ = false;
};
