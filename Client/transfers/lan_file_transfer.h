#pragma once

// One LAN download: the sub-blocks the rebuilding of a file still wants from the peers, grouped
// in a page per 1 MiB block; the block asked for at the moment; the reassembly of the pieces
// that come back, each completed sub-block checked by MD5 and written into the file being
// built. A block whose requests ended twice without a completed sub-block is given up and
// handed back to the rebuilding, which fetches it from the platform.
//
// No lock of its own: the server calls it under its transfers lock. Times are steady
// microseconds.

#include "transfers/build_destination.h"
#include "transfers/lan_block_source.h"
#include "transfers/lan_datagram.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class transfertimer;

namespace lan {

struct block_choice {
    std::uint32_t block_index = 0;
    std::uint16_t subblock_mask = 0;
    std::vector<std::string> md5s;  // of the asked sub-blocks, in increasing order
};

class file_transfer {
public:
    static constexpr std::int64_t attempt_us = 100'000;
    static constexpr std::int64_t deadline_us = 10'000'000;
    static constexpr std::uint32_t max_attempts = 2;
    // Sub-blocks of blocks other than the one asked for that may be in reassembly at once:
    // pieces nobody asked for cannot make the download hold more than this.
    static constexpr std::size_t max_unrequested_buffers = 48;

    file_transfer(std::uint64_t size, build_destination& destination, transfertimer* progress);

    // Wishes beyond the end of the file, empty ones and repeated ones are left out.
    void add_wishes(const std::vector<lan_wish>& wishes);

    // Picks the block to ask for next, at random among those with wanted sub-blocks and fewer
    // than two fruitless attempts, and starts its request at `now`; none when none qualifies.
    std::optional<block_choice> start_next_request(std::int64_t now_us);
    // Whether the request in progress is over: its block has nothing left to want, or it timed
    // out, which counts as an attempt when no sub-block of the block was completed meanwhile.
    bool request_over(std::int64_t now_us);

    // A data piece of this file: reassembled, and once its sub-block is complete and its MD5
    // right, written and reported to the progress object.
    void receive(const block_data& piece);

    // The rebuilding's poll: the sub-blocks of the blocks given up since the last poll; else an
    // empty list when nothing is pending any more; else none (still going).
    void poll(std::optional<std::vector<lan_chunk>>& given_up);
    // The sub-block was fetched otherwise: it is no longer wanted.
    void take(const lan_chunk& chunk);

    // What this download can offer a peer asking for these sub-blocks of a block: those already
    // in the file being built, in increasing order.
    std::vector<lan_chunk> offered(std::uint32_t block_index, std::uint16_t subblock_mask) const;
    // The MD5 the platform gave for a sub-block still wanted; none for any other.
    std::optional<std::string> wanted_md5(std::uint32_t subblock) const;

    build_destination& destination() { return destination_; }
    std::uint64_t received_bytes() const { return received_bytes_; }
    // Test knobs: the size of a request, and the sub-blocks that have a reassembly buffer.
    std::uint32_t request_bytes() const { return request_bytes_; }
    std::size_t buffers_in_use() const { return buffers_; }

private:
    struct wanted_subblock {
        std::string md5;
        std::uint32_t length = 0;
        std::vector<std::uint8_t> buffer;                               // empty until a piece came
        std::vector<std::pair<std::uint32_t, std::uint32_t>> missing;  // [first, last], sorted
    };
    struct block_page {
        std::bitset<16> wanted;
        std::unordered_map<std::uint32_t, wanted_subblock> subblocks;
        std::uint32_t attempts = 0;
    };

    std::uint32_t block_count() const { return static_cast<std::uint32_t>(pages_.size()); }
    std::uint32_t length_of(std::uint32_t subblock) const;
    // Adds the piece to the sub-block; true when the sub-block is now complete.
    bool reassemble(wanted_subblock& wanted, const block_data& piece, bool requested_block);
    void drop_buffer(wanted_subblock& wanted);
    bool write(std::uint32_t subblock, const wanted_subblock& wanted);
    // Counts and reports a sub-block written.
    void completed(std::uint32_t length);

    std::vector<std::unique_ptr<block_page>> pages_;
    std::uint64_t size_;
    std::uint32_t current_block_ = 0;
    bool received_ = false;
    std::uint32_t request_bytes_ = 0;
    std::int64_t request_us_ = 0;
    std::int64_t request_deadline_us_ = 0;
    build_destination& destination_;
    std::uint64_t received_bytes_ = 0;
    transfertimer* progress_;
    std::size_t buffers_ = 0;
};

}  // namespace lan
