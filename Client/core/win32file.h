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
    // Codes of open():
    //   access      0 read, 1 write, 2 read and write
    //   share       0 read, 1 write, 2 delete, 3 read and write, 4 read, write and delete, 5 none
    //   disposition 0 open existing, 1 open always, 2 create new, 3 create always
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
