#pragma once

// A new file written from bytes fed in order and digested on the way (content_hasher, block
// digests included). The feeder only copies the bytes into a buffer of one block; once a block
// is full, helper threads write the full buffers and digest them, so a download goes on
// receiving while the previous megabytes are hashed and written. A few blocks are in hand at
// most. A file smaller than a block is written and digested by the feeder when it finishes.
//
// Not for use from several threads at once.

#include "transfers/file_digests.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class digesting_writer {
public:
    // Creates the file, or empties an existing one.
    explicit digesting_writer(const std::string& path);
    // Waits for the helper; the file is closed.
    ~digesting_writer();
    digesting_writer(const digesting_writer&) = delete;
    digesting_writer& operator=(const digesting_writer&) = delete;

    bool opened() const;

    // False once a write has failed: nothing more is taken.
    bool add(const char* bytes, std::size_t length);
    std::uint64_t received() const;

    // Writes out the rest and closes the file: the digests of what arrived, or empty ones when a
    // write failed.
    file_digests finish();

private:
    struct state;
    std::unique_ptr<state> state_;
};
