#pragma once

// Readers of the block-exchange replies (block and sub-block digests, signatures, the length of
// an upload session) and the offsets text that the upload keeps beside an unfinished session.
// None throws; each gives none for what it cannot read, never half a result.

#include "transfers/block_actions.h"
#include "transfers/block_exchange_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jsonparsing {

// "hashes": every string element in order (others are skipped); none unless the reply is an
// object whose "hashes" is an array.
std::optional<std::vector<std::string>> get_md5_hashes(const std::string& reply);

// One list of sub-block MD5s per requested block, in request order; none (with its DEBUG line)
// when the reply has another count of blocks or an entry without a number "xor" and a text
// "md5".
std::optional<std::vector<std::vector<std::string>>> get_md5_for_sub_blocks(const std::string& reply,
                                                                            std::size_t block_count);

// The signatures of the requested blocks (sub-block number = block index x 16 + position), every
// entry given to the table, xor 0 included; none when the reply departs from that form.
std::optional<subblock_signature_table> get_xor_and_md5_sigs(const std::string& reply,
                                                             const std::vector<std::uint32_t>& blocks);

// The "length" of the "task" object: its value, 0 when it says 0; none when the reply, the
// object or a non-negative 64-bit "length" is missing.
std::optional<std::uint64_t> get_upload_length_from_file_check(const std::string& reply);

// The adds of an offsets text, in order; none when the text or any entry is malformed (a
// position beyond 64 bits, a length beyond 32 bits). An empty list is a valid text.
std::optional<block_plan> get_offsets_from_text(const std::string& text);

}  // namespace jsonparsing

// `{ "offsets": [ { "position": 0, "length": 100 }, ... ] }` for the adds of the plan, in plan
// order; `{ "offsets": [  ] }` when it has none.
std::string build_offsets_text(const block_plan& plan);
