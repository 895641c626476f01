/*
 * Keeps the download state of one file as a page per block: wishes fill the pages,
 * start_next_request opens a request on one of them, receive feeds it pieces, and request_over
 * closes it. A completed sub-block leaves its page at once, while poll empties the pages that used
 * up their attempts and take clears what was fetched elsewhere. A page exists as long as a bit of
 * its mask is set, so a null page means nothing is wanted there. buffers_ must equal the number of
 * non-empty buffers, which is why entries pass through drop_buffer before they are removed.
 */
#include "transfers/lan_file_transfer.h"

#include "api/model/tessalyexception.h"
#include "core/digests.h"
#include "core/random_data.h"
#include "transfers/block_geometry.h"
#include "transfers/blocks_io.h"
#include "transfers/transfertimer.h"

#include <algorithm>
#include <cstring>

namespace lan {

namespace {

using blockshandler::block_size;
using blockshandler::subblock_size;
using blockshandler::subblocks_per_block;

// Sub-block numbers run through the whole file: with 16 per block, number 35 is bit 3 of block 2.
std::uint32_t block_of(std::uint32_t subblock) { return subblock / subblocks_per_block; }
std::size_t bit_of(std::uint32_t subblock) { return subblock % subblocks_per_block; }

// Removes [first, last] from sorted, disjoint ranges; a range cut in its middle is split.
void remove_range(std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, std::uint32_t first,
                  std::uint32_t last) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
    kept.reserve(ranges.size() + 1);
    for (const auto& [from, to] : ranges) {
        if (to < first || from > last) {
            kept.emplace_back(from, to);
            continue;
        }
        // Neither bound can wrap: from < first means first is at least 1, and to > last leaves
        // room for last + 1. Removing [1273, 2545] from [0, 65535] leaves [0, 1272] and [2546,
        // 65535].
        if (from < first) kept.emplace_back(from, first - 1);
        if (to > last) kept.emplace_back(last + 1, to);
    }
    ranges.swap(kept);
}

}  // namespace

file_transfer::file_transfer(std::uint64_t size, build_destination& destination, transfertimer* progress)
    : pages_(size == 0 ? 0 : static_cast<std::size_t>((size - 1) / block_size + 1)),
      size_(size),
      destination_(destination),
      progress_(progress) {}

std::uint32_t file_transfer::length_of(std::uint32_t subblock) const {
    // The product is taken in 64 bits, since sub-block 65,536 already starts at 4 GiB. In a file
    // of 100,000 bytes, sub-block 1 starts at 65,536 and has 34,464 bytes, and sub-block 2 has 0.
    const std::uint64_t position = subblock * std::uint64_t{subblock_size};
    return position >= size_ ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(subblock_size, size_ - position));
}

void file_transfer::add_wishes(const std::vector<lan_wish>& wishes) {
    for (const lan_wish& wish : wishes) {
        const std::uint32_t block = block_of(wish.subblock_number);
        if (block >= block_count() || wish.length == 0 || wish.length > length_of(wish.subblock_number)) continue;
        auto& page = pages_[block];
        if (!page) page = std::make_unique<block_page>();
        // A repeated wish must not replace its entry, which may already hold a buffer counted in
        // buffers_.
        if (page->subblocks.count(wish.subblock_number) != 0) continue;
        page->subblocks[wish.subblock_number] = wanted_subblock{wish.md5, wish.length, {}, {}};
        page->wanted.set(bit_of(wish.subblock_number));
    }
}

std::optional<block_choice> file_transfer::start_next_request(std::int64_t now_us) {
    std::vector<std::uint32_t> candidates;
    for (std::uint32_t block = 0; block < block_count(); ++block) {
        const auto& page = pages_[block];
        if (page && page->wanted.any() && page->attempts < max_attempts) candidates.push_back(block);
    }
    std::vector<unsigned> pick;
    // The empty test comes first because size() - 1 would wrap to a huge upper bound.
    if (candidates.empty() || !random_sample(0, static_cast<unsigned>(candidates.size() - 1), 1, pick))
        return std::nullopt;
    current_block_ = candidates[pick.front()];
    // receive sets this flag when a sub-block of the current block completes; request_over reads
    // it to decide whether the attempt was fruitless.
    received_ = false;
    request_bytes_ = 0;
    request_us_ = now_us;
    request_deadline_us_ = now_us + deadline_us;
    const block_page& page = *pages_[current_block_];
    block_choice choice{current_block_, 0, {}};
    for (std::uint32_t bit = 0; bit < subblocks_per_block; ++bit) {
        const auto wanted = page.subblocks.find(current_block_ * subblocks_per_block + bit);
        // A wanted bit always has its entry while the page may be asked for; the mask names only
        // the sub-blocks whose digests go into the request.
        if (!page.wanted.test(bit) || wanted == page.subblocks.end()) continue;
        // Mask and digests grow in the same pass, so the digests come out in increasing bit order,
        // as request_proof expects. Wanted bits 0 and 3 give the mask 0x0009 and two digests.
        choice.subblock_mask = static_cast<std::uint16_t>(choice.subblock_mask | 1u << bit);
        choice.md5s.push_back(wanted->second.md5);
    }
    return choice;
}

bool file_transfer::request_over(std::int64_t now_us) {
    // The page is gone once its last wanted sub-block was completed or taken, so a null page also
    // ends the request.
    block_page* page = current_block_ < block_count() ? pages_[current_block_].get() : nullptr;
    if (!page || page->wanted.none()) return true;
    // The allowance grows with the attempts already counted: a first request ends after more than
    // 100 ms, one that follows a fruitless attempt after more than 200 ms.
    if (now_us - request_us_ <= static_cast<std::int64_t>(page->attempts + 1) * attempt_us &&
        now_us < request_deadline_us_)
        return false;
    if (!received_) ++page->attempts;
    return true;
}

void file_transfer::receive(const block_data& piece) {
    if (!piece.nonces_agree()) return;
    const std::uint32_t subblock = piece.subblock_index;
    const std::uint32_t block = block_of(subblock);
    // Pieces for any wanted sub-block are accepted, not just those of the current request, so late
    // answers to an earlier request still count.
    if (block >= block_count() || !pages_[block] || !pages_[block]->wanted.test(bit_of(subblock))) return;
    block_page& page = *pages_[block];
    const auto found = page.subblocks.find(subblock);
    if (found == page.subblocks.end()) return;
    wanted_subblock& wanted = found->second;
    if (!reassemble(wanted, piece, block == current_block_)) return;

    const bool intact = md5_hex(wanted.buffer.data(), wanted.buffer.size()) == wanted.md5;
    if (!intact || !write(subblock, wanted)) {
        // Damaged or unwritable: the sub-block starts over with the next pieces that come.
        drop_buffer(wanted);
        return;
    }
    // The length is copied because erasing the entry ends the life of `wanted`, and it is still
    // needed below.
    const std::uint32_t length = wanted.length;
    drop_buffer(wanted);
    page.subblocks.erase(found);
    page.wanted.reset(bit_of(subblock));
    if (block == current_block_) {
        received_ = true;
        request_bytes_ += length;
    }
    // This frees `page`, so nothing after it may touch the page.
    if (page.wanted.none()) pages_[block].reset();
    completed(length);
}

bool file_transfer::reassemble(wanted_subblock& wanted, const block_data& piece, bool requested_block) {
    // The offset is checked first so that the subtraction cannot wrap; together the tests keep the
    // copy below inside the buffer.
    if (piece.piece_offset >= wanted.length || piece.payload_size > wanted.length - piece.piece_offset) return false;
    if (wanted.buffer.empty()) {
        // The limit applies when a buffer is opened. A sub-block already in reassembly goes on
        // taking pieces, and the requested block is exempt.
        if (!requested_block && buffers_ >= max_unrequested_buffers) return false;
        wanted.buffer.resize(wanted.length);
        wanted.missing = {{0, wanted.length - 1}};
        ++buffers_;
    }
    std::memcpy(wanted.buffer.data() + piece.piece_offset, piece.payload, piece.payload_size);
    // Tracking missing ranges instead of a byte count makes duplicated or overlapping pieces
    // harmless: a range already removed changes nothing.
    remove_range(wanted.missing, piece.piece_offset,
                 piece.piece_offset + static_cast<std::uint32_t>(piece.payload_size) - 1);
    return wanted.missing.empty();
}

void file_transfer::drop_buffer(wanted_subblock& wanted) {
    if (wanted.buffer.empty()) return;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<std::uint8_t>().swap(wanted.buffer);
    wanted.missing.clear();
    --buffers_;
}

bool file_transfer::write(std::uint32_t subblock, const wanted_subblock& wanted) {
    // The file is shared through the destination, so its own mutex guards the write.
    std::lock_guard<std::mutex> lock(destination_.mutex);
    return blockshandler::detail::write_at(destination_.file, subblock * std::uint64_t{subblock_size},
                                           wanted.buffer.data(), wanted.length);
}

void file_transfer::completed(std::uint32_t length) {
    received_bytes_ += length;
    if (!progress_) return;
    // The sub-block is already written and counted here, so an exception from the progress object
    // must not escape into the caller of receive.
    try {
        progress_->add_progress(length, false);
    } catch (const tessalyexception&) {
        // A pause or a stop of the transfer shows in the rebuilding's own reports.
    }
}

void file_transfer::poll(std::optional<std::vector<lan_chunk>>& given_up) {
    bool pending = false;
    std::optional<std::vector<lan_chunk>> failed;
    for (auto& page : pages_) {
        if (!page || page->wanted.none()) continue;
        if (page->attempts < max_attempts) {
            pending = true;
            continue;
        }
        for (auto& [number, wanted] : page->subblocks) {
            if (!failed) failed.emplace();
            failed->push_back({number, wanted.length});
            drop_buffer(wanted);
        }
        // Clearing the entries keeps the next poll from handing them back again. The wanted bits
        // stay set until take, so offered does not promise these sub-blocks to peers meanwhile.
        page->subblocks.clear();
    }
    // Given-up sub-blocks are reported first, even while other blocks are pending; the later polls
    // tell whether anything is left.
    if (failed)
        given_up = std::move(failed);
    else if (!pending)
        given_up = std::vector<lan_chunk>();
    else
        given_up.reset();
}

void file_transfer::take(const lan_chunk& chunk) {
    const std::uint32_t block = block_of(chunk.subblock_number);
    if (block >= block_count() || !pages_[block]) return;
    block_page& page = *pages_[block];
    // The bit is cleared before the entry is looked up, because a given-up sub-block has a bit but
    // no entry any more.
    page.wanted.reset(bit_of(chunk.subblock_number));
    if (page.wanted.none()) {
        for (auto& entry : page.subblocks) drop_buffer(entry.second);
        pages_[block].reset();
        return;
    }
    const auto found = page.subblocks.find(chunk.subblock_number);
    if (found == page.subblocks.end()) return;
    drop_buffer(found->second);
    page.subblocks.erase(found);
}

std::vector<lan_chunk> file_transfer::offered(std::uint32_t block_index, std::uint16_t subblock_mask) const {
    std::vector<lan_chunk> offers;
    if (block_index >= block_count()) return offers;
    const auto& page = pages_[block_index];
    for (std::uint32_t bit = 0; bit < subblocks_per_block; ++bit) {
        // A sub-block still wanted is not in the file yet. One past the end of the file has length
        // 0 and is dropped below.
        if (!(subblock_mask >> bit & 1u) || (page && page->wanted.test(bit))) continue;
        const std::uint32_t subblock = block_index * subblocks_per_block + bit;
        if (const std::uint32_t length = length_of(subblock)) offers.push_back({subblock, length});
    }
    return offers;
}

std::optional<std::string> file_transfer::wanted_md5(std::uint32_t subblock) const {
    const std::uint32_t block = block_of(subblock);
    if (block >= block_count() || !pages_[block] || !pages_[block]->wanted.test(bit_of(subblock))) return std::nullopt;
    const auto wanted = pages_[block]->subblocks.find(subblock);
    if (wanted == pages_[block]->subblocks.end()) return std::nullopt;
    return wanted->second.md5;
}

}  // namespace lan
