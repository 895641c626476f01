#pragma once

#include <array>
#include <cstdint>

namespace helpers {

// One crash, as the client hands it to the crash monitor: 16 bytes, little-endian.
struct CrashRecord {
    std::uint32_t thread_id = 0;           // the thread that raised the exception
    std::uint32_t process_id = 0;          // the process to dump
    std::uint64_t exception_pointers = 0;  // in that process's memory; 0: no crash
};

using crash_record_bytes = std::array<unsigned char, 16>;

crash_record_bytes encode_crash_record(const CrashRecord& record);
CrashRecord decode_crash_record(const crash_record_bytes& bytes);

}  // namespace helpers
