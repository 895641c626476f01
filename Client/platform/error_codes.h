#pragma once

// The Windows error numbers that callers of the layer test. Linux errno values are mapped to
// these (see file.h and system_info.h), so the Windows-shaped logic above keeps its numbers.

#include <cstdint>

namespace plat::error_code {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t generic_failure = 1;
inline constexpr std::uint32_t file_not_found = 2;
inline constexpr std::uint32_t path_not_found = 3;
inline constexpr std::uint32_t too_many_open_files = 4;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t invalid_handle = 6;
inline constexpr std::uint32_t not_enough_memory = 8;
inline constexpr std::uint32_t write_fault = 29;
inline constexpr std::uint32_t read_fault = 30;
inline constexpr std::uint32_t sharing_violation = 32;
inline constexpr std::uint32_t file_exists = 80;
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t disk_full = 112;
inline constexpr std::uint32_t negative_seek = 131;
inline constexpr std::uint32_t already_exists = 183;
inline constexpr std::uint32_t filename_too_long = 206;
inline constexpr std::uint32_t io_device = 1117;
}  // namespace plat::error_code
