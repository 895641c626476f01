#pragma once

// The operating system's cryptographic random source (getrandom), in place of the Windows
// cryptographic provider. Unlike Windows there is no provider to open or name.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plat {

// A fresh 32-bit random value. Throws std::system_error when the system source fails.
std::uint32_t random_u32();

// Fills `length` bytes with random data. Throws std::system_error on failure.
void random_fill(void* buffer, std::size_t length);

// Test knob: random_u32 answers from `source` instead of the system (empty restores it).
// random_fill is not affected.
void set_random_source(std::function<std::uint32_t()> source);

}  // namespace plat
