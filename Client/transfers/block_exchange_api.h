#pragma once

// What the block planner and the file rebuilding ask of the platform's REST client for one
// remote file. The client is handed to them by the caller (the platform client implements
// this interface); every call is synchronous on the calling thread.

#include "transfers/block_exchange_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class transfertimer;

class block_exchange_api {
public:
    virtual ~block_exchange_api() = default;

    // The sub-block signatures of the listed blocks (index x 16 + position numbers the entries);
    // none when the platform gave no usable answer. May throw tessalyexception.
    virtual std::optional<subblock_signature_table> get_xor_and_md5_sigs(
        std::int64_t file_id, const std::vector<std::uint32_t>& blocks) = 0;

    // For each listed block, in order, the MD5s of its sub-blocks; none on failure. May throw.
    virtual std::optional<std::vector<std::vector<std::string>>> get_md5_for_sub_blocks(
        std::int64_t file_id, const std::vector<std::uint32_t>& blocks) = 0;

    // One ranged request for the ranges, progress reported to the timer (which may be null);
    // none on failure. May throw.
    virtual std::optional<file_parts> get_file_parts(std::int64_t file_id,
                                                                 const std::vector<byte_range>& ranges,
                                                                 transfertimer* timer) = 0;

    // The platform's download probe: true when it accepts the download. May throw.
    virtual bool fake_download(std::int64_t file_id) = 0;
};
