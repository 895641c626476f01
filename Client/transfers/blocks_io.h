#pragma once

// Positioned reads and writes of the block code on a win32file, and its log lines.

#include "core/logger.h"
#include "core/translations.h"
#include "core/win32file.h"

#include <cstdint>
#include <string>

namespace blockshandler::detail {

enum class read_outcome { data, end_of_file, failed };

// Reads up to `*count` bytes at `position` (fewer only at the end of the file); `*count`
// receives the bytes read.
read_outcome read_at(win32file& file, std::uint64_t position, void* buffer, std::uint32_t* count);

// Writes exactly `count` bytes at `position`.
bool write_at(win32file& file, std::uint64_t position, const void* buffer, std::uint32_t count);

// Opens an existing file for reading, shared with every other opener.
bool open_shared_for_reading(win32file& file, const std::string& path);

inline void log_line(const std::string& text, int level) { logger::instance()->log(text, level); }

template <typename... Args>
std::string tr(const std::string& key, const Args&... args) {
    return translations::instance()->tr(key, std::string(args)...);
}

}  // namespace blockshandler::detail
