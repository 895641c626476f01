#pragma once

// The block geometry of the platform's block protocol: a file is cut into 1 MiB blocks of
// sixteen 64 KiB sub-blocks; the last block and sub-block of a file are shorter.

#include <cstdint>

namespace blockshandler {

inline constexpr std::uint32_t block_size = 1048576;
inline constexpr std::uint32_t subblock_size = 65536;
inline constexpr std::uint32_t subblocks_per_block = block_size / subblock_size;

// The most bytes one added range of an upload stream or one ranged request carries.
inline constexpr std::uint64_t max_range_length = 10485760;

}  // namespace blockshandler
