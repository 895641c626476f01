#pragma once

// File access shaped after the Windows file API (create, read, write, set pointer, close),
// on POSIX descriptors.
//
// Differences from Windows:
// - Paths are UTF-8 byte strings passed to the system unchanged (no UTF-16 round trip).
// - Share modes are checked for validity but not enforced: Linux has no mandatory sharing,
//   so a second opener is never refused with a sharing violation. Tests get that answer from
//   the fault injector below.
// - Error numbers are Windows-style (`file_error`), mapped from errno.
// - Descriptors are opened close-on-exec.
// - A named pipe (FIFO) is refused with access denied instead of blocking until a peer opens
//   it; a Windows file path never names one.
// - close_file releases the descriptor even when it reports a failure; Windows keeps it.

#include "platform/error_codes.h"

#include <cstdint>
#include <string>

namespace plat {

using file_handle = int;
inline constexpr file_handle invalid_file_handle = -1;

// Access and share bits, combinable.
inline constexpr std::uint32_t file_access_read = 0x1;
inline constexpr std::uint32_t file_access_write = 0x2;
inline constexpr std::uint32_t file_share_read = 0x1;
inline constexpr std::uint32_t file_share_write = 0x2;
inline constexpr std::uint32_t file_share_delete = 0x4;

enum class file_disposition { open_existing, open_always, create_new, create_always };
enum class seek_origin { begin, current, end };

// Windows error numbers the callers look at.
namespace file_error = error_code;

// Opens or creates a file. Returns invalid_file_handle on failure (see last_file_error()).
file_handle create_file(const std::string& utf8_path, std::uint32_t access, std::uint32_t share,
                        file_disposition disposition);

// One read of up to `count` bytes; `*done` receives the bytes read (0 at end of file).
bool read_file(file_handle handle, void* buffer, std::uint32_t count, std::uint32_t* done);

// One write of `count` bytes; `*done` receives the bytes written, which may be fewer.
bool write_file(file_handle handle, const void* buffer, std::uint32_t count, std::uint32_t* done);

// Moves the file pointer; `new_position` may be null.
bool set_file_pointer(file_handle handle, std::int64_t distance, seek_origin origin,
                      std::int64_t* new_position);

// Releases the descriptor whatever the answer (POSIX close never leaves it open); false
// reports an error the system gave on the way (for example a deferred write error).
bool close_file(file_handle handle);

// The error number of this thread's last failed file call (like GetLastError).
std::uint32_t last_file_error();

// Windows error number for an errno value.
std::uint32_t file_error_from_errno(int err);

// Test knobs: make file calls on a path fail the way a Windows machine could, where the
// test process cannot provoke it (CI runs as root; Linux has no sharing violations).
namespace file_faults {

enum class operation { open, read, write, close };

// From now on, calls of `op` on files opened at `utf8_path` fail with `error`.
// For reads and writes, `after_bytes` bytes still go through first (per handle): the call
// that crosses the limit transfers what fits and succeeds with a short count, the next fails.
// A failing close still releases the descriptor, as a deferred write error would.
void inject(const std::string& utf8_path, operation op, std::uint32_t error,
            std::uint64_t after_bytes = 0);
void clear();

}  // namespace file_faults

}  // namespace plat
