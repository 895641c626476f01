#pragma once

// The xor signature of a 64 KiB window: the xor of the eight big-endian 32-bit words of its
// first 32 bytes. Byte k of it (k = 0 most significant) is the xor of the window's bytes k,
// k + 4, ..., k + 28, so the next window's signature follows from this one and two bytes.

#include <cstdint>

namespace blockshandler {

inline std::uint32_t xor_signature(const std::uint8_t* window) {
    std::uint32_t value = 0;
    for (int word = 0; word < 8; ++word) {
        const std::uint8_t* p = window + word * 4;
        value ^=
            (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    return value;
}

// The signature of the window one byte further, from this window's first byte and the byte
// that follows its first 32.
inline std::uint32_t roll_xor_signature(std::uint32_t signature, std::uint8_t leaving,
                                        std::uint8_t entering) {
    const std::uint32_t first_byte = signature >> 24;
    return (signature << 8) | (first_byte ^ leaving ^ entering);
}

}  // namespace blockshandler
