/*
 * Converts a crash record to and from its 16-byte form by shifting, so the layout depends on
 * neither the machine's byte order nor struct padding. Encoder and decoder must keep the same
 * offsets: 0, 4 and 8.
 */
#include "crash_record.h"

namespace helpers {
namespace {

template <class Number>
void put(crash_record_bytes& bytes, std::size_t offset, Number value) {
    // Least significant byte first: thread id 0x1234 at offset 0 gives 34 12 00 00.
    for (std::size_t i = 0; i < sizeof(Number); ++i)
        bytes[offset + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i));
}

template <class Number>
Number get(const crash_record_bytes& bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Number); ++i)
        value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    return static_cast<Number>(value);
}

}  // namespace

crash_record_bytes encode_crash_record(const CrashRecord& record) {
    crash_record_bytes bytes{};
    put(bytes, 0, record.thread_id);
    put(bytes, 4, record.process_id);
    put(bytes, 8, record.exception_pointers);
    return bytes;
}

CrashRecord decode_crash_record(const crash_record_bytes& bytes) {
    CrashRecord record;
    record.thread_id = get<std::uint32_t>(bytes, 0);
    record.process_id = get<std::uint32_t>(bytes, 4);
    record.exception_pointers = get<std::uint64_t>(bytes, 8);
    return record;
}

}  // namespace helpers
