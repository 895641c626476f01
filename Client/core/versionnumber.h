#pragma once

#include <cstdint>
#include <string>

// A version triple major.minor.patch.
struct versionnumber {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    versionnumber() = default;
    versionnumber(std::uint32_t major_number, std::uint32_t minor_number,
                  std::uint32_t patch_number)
        : major(major_number), minor(minor_number), patch(patch_number) {}

    // "6.1.1080"
    std::string to_string() const;

    // 1 when this version is greater than `other`, -1 when smaller, 0 when equal.
    int compare(const versionnumber& other) const;
};
