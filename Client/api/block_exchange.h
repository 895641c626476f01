#pragma once

// The block exchange of one remote file: its block digests, the digests and xor signatures of
// chosen blocks' sub-blocks, ranged reads of its bytes and the download probe. This is what the
// block planner and the file rebuilding ask of the platform (block_exchange_api).
//
// A 403 is logged at ERROR and thrown as tessalyexception code 6 with the call's name first in
// its call stack; a 409 on a ranged read is code 19; any other failure gives none (or false).

#include "api/call_family.h"
#include "transfers/block_exchange_api.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where the bytes of a whole download go as they arrive; false stops the transfer.
class content_receiver {
public:
    virtual ~content_receiver() = default;
    virtual bool take(const char* bytes, std::size_t length) = 0;
};

class block_exchange_calls : public api_call_family<block_exchange_calls>, public block_exchange_api {
public:
    // One MD5 per 1 MiB block of the current version, in block order.
    std::optional<std::vector<std::string>> get_md5_hashes(std::int64_t file_id);

    std::optional<std::vector<std::vector<std::string>>> get_md5_for_sub_blocks(
        std::int64_t file_id, const std::vector<std::uint32_t>& blocks) override;

    std::optional<subblock_signature_table> get_xor_and_md5_sigs(std::int64_t file_id,
                                                                 const std::vector<std::uint32_t>& blocks) override;

    // One GET with a Range header of every range in the given order; the received bytes count
    // as the timer's progress and the calling thread's cancellation stops the request (code 5).
    // The parts in reply order, each at its offset; a single range is taken whole.
    std::optional<file_parts> get_file_parts(std::int64_t file_id, const std::vector<byte_range>& ranges,
                                             transfertimer* timer) override;

    // One GET of the whole current version, without a Range header: the body of a 200 reply
    // goes to the receiver as it arrives (a cut transfer leaves it a beginning), the bytes
    // count as the timer's progress and the calling thread's cancellation stops the request
    // (code 5). The platform's status (platform_status); a 403 throws code 6, a 409 code 19.
    int get_file_content(std::int64_t file_id, content_receiver& receiver, transfertimer* timer);

    // HEAD of the download: true for 200 and 204.
    bool fake_download(std::int64_t file_id) override;
};

// `{ "offsets": [0, 3, 7] }`: the body naming the blocks of the two POST calls.
std::string block_offsets_body(const std::vector<std::uint32_t>& blocks);
// "Range: bytes=0-65535,131072-196607"
std::string range_header(const std::vector<byte_range>& ranges);
