#pragma once

// The block plan of a transfer: which bytes of a file travel when one side already holds some
// version of it. Files are cut into 1 MiB blocks and 64 KiB sub-blocks (block_geometry.h),
// described by lower-case hex MD5s and, for remote sub-blocks, a 32-bit xor signature
// (xor_signature.h). No state: every function may run on any transfer thread at the same time.
//
// Failures of local reads are logged ("[Blo]") and give none; a tessalyexception from the
// platform client passes through with the planner's name added to its call stack.

#include "transfers/block_actions.h"
#include "transfers/block_exchange_api.h"
#include "transfers/block_exchange_types.h"
#include "transfers/block_geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class transfertimer;

namespace blockshandler {

using md5_list = std::vector<std::string>;

// --- Signatures of a local file ---

// One MD5 per 1 MiB block, in order; an empty file gives an empty list.
std::optional<md5_list> get_block_md5s(const std::string& path);
// The MD5s of the (up to 16) sub-blocks of one block.
std::optional<md5_list> get_subblock_md5s(const std::string& path, std::uint32_t block_index);
// The indices (increasing) of the blocks of `a` whose MD5 occurs nowhere in `b`.
std::vector<std::uint32_t> blocks_absent_from(const md5_list& a, const md5_list& b);

// Marks the entries of the table found in bytes first..last (inclusive) of the local file: each
// entry at most once, matches never overlap, and only windows lying wholly inside the bytes.
void find_matching_subblocks(const std::string& path, subblock_signature_table& table, std::uint64_t first,
                             std::uint64_t last);

// --- Plans (sorted: copies first, then adds, each by position) ---

// Sending the local file over the platform's current version: copies of what the platform
// already has, adds for the rest; the adds and copies cover bytes 0..size-1 exactly once.
std::optional<block_plan> generate_upload_actions(const md5_list& local_md5s, const md5_list& remote_md5s,
                                                  const std::string& path, std::uint64_t size,
                                                  std::int64_t remote_id, block_exchange_api& api);

// Completing a file in place (it may be missing, its list then empty): an add, with its MD5,
// for every remote sub-block that differs.
std::optional<block_plan> generate_download_actions(const md5_list& local_md5s, const md5_list& remote_md5s,
                                                    const std::string& path, std::uint64_t size,
                                                    std::int64_t remote_id, block_exchange_api& api);

// Building the remote version from an older local copy: copies of the blocks and sub-blocks
// found in it, an add for every other sub-block of the remote file.
std::optional<block_plan> generate_missing_parts_actions(const md5_list& remote_md5s,
                                                         const md5_list& local_md5s, const std::string& path,
                                                         std::uint64_t size, std::int64_t remote_id,
                                                         block_exchange_api& api);

// The byte ranges of the adds, in plan order, each cut into pieces of at most 10 MiB.
std::vector<byte_range> get_add_ranges(const block_plan& plan);

// --- Records of the upload stream (integers big-endian, the MD5 as its 16 bytes) ---

// Type 0, a file the platform does not have yet: 33 + name length bytes. A negative (pseudo)
// folder id is sent as 0. None when the MD5 is not 32 hex digits.
std::optional<byte_buffer> encode_upload_header(std::int64_t parent_id, const std::string& name,
                                                const std::string& md5, std::uint64_t size);
// Type 1, a new version of a remote file: 29 bytes. None when the MD5 is not 32 hex digits.
std::optional<byte_buffer> encode_upload_md5(std::int64_t file_id, const std::string& md5,
                                             std::uint64_t size);
// 13 bytes per action before the first add; none when the plan is empty or starts with an add.
std::optional<byte_buffer> encode_copy_actions(const block_plan& plan);

// --- Rebuilding a downloaded file ---

enum build_result {
    build_done = 0,
    build_invalid_arguments = 1,
    build_md5_mismatch = 4,
    build_open_failed = 7,
    build_read_failed = 8,
    build_write_failed = 9,
    build_no_parts = 10,
    build_probe_refused = 11,
};

// Writes the new version into `destination` (an existing file) from the copies out of `source`
// (the same path completes the destination in place) and the adds, fetched from LAN peers while
// LAN sharing runs and from the platform otherwise; the destination ends at `size` bytes and
// must have the MD5 `md5`. The timer is started here unless `do_not_start_timer`, and finished on
// every way out after that. A build_result.
int build_file(const std::string& source, const std::string& destination, const std::string& md5,
               std::uint64_t size, const block_plan* plan, std::int64_t file_id, block_exchange_api* api,
               transfertimer* timer, bool do_not_start_timer);

}  // namespace blockshandler
