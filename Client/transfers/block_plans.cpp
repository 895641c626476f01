/*
 * Compares the block MD5s of the local and remote file and plans which bytes to copy and which to
 * transfer. Each planner settles whole 1 MiB blocks first and asks the platform about sub-blocks
 * only for what remains. The upload and missing-parts planners then search the local file through
 * the signature table, while the download planner compares sub-blocks place by place. An empty
 * plan means there is nothing to copy or add; no plan means the platform or a local read gave no
 * usable answer.
 */
#include "api/model/tessalyexception.h"
#include "transfers/blocks_io.h"
#include "transfers/blockshandler.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace blockshandler {

using detail::log_line;

namespace {

// Adds longer than a 32-bit length are cut into pieces of this size, a multiple of the longest
// upload record, so the records of the stream stay the same.
constexpr std::uint64_t longest_add = 400 * max_range_length;

// Index of the first block of the list with each MD5.
std::unordered_map<std::string, std::uint32_t> first_block_of(const md5_list& md5s) {
    // emplace keeps the entry already there, so a repeated MD5 stays mapped to its lowest index.
    std::unordered_map<std::string, std::uint32_t> first;
    first.reserve(md5s.size());
    for (std::size_t i = 0; i < md5s.size(); ++i) first.emplace(md5s[i], static_cast<std::uint32_t>(i));
    return first;
}

// The runs of consecutive indices of an increasing list, as byte ranges of whole blocks.
std::vector<byte_range> block_runs(const std::vector<std::uint32_t>& indices) {
    // Blocks {2, 3, 7} give the ranges 2097152 to 4194303 and 7340032 to 8388607. The offsets are
    // computed in 64 bits, since a 32-bit product would wrap from block 4096 on.
    std::vector<byte_range> runs;
    for (std::size_t i = 0; i < indices.size();) {
        std::size_t j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
        runs.push_back(
            {indices[i] * std::uint64_t{block_size}, (indices[j] + std::uint64_t{1}) * block_size - 1});
        i = j + 1;
    }
    return runs;
}

// Neighbouring blocks are searched as one range, so the range also spans the boundary between
// them. A run that includes a short last block ends past the end of the file.
void search_runs(const std::string& path, subblock_signature_table& table,
                 const std::vector<std::uint32_t>& blocks) {
    for (const byte_range& run : block_runs(blocks))
        find_matching_subblocks(path, table, run.first, run.last);
}

// Each piece fits the 32-bit length of an add: 5000000000 bytes become one add of 4194304000 and
// one of 805696000. A length of 0 adds nothing.
void add_bytes(block_plan& plan, std::uint64_t position, std::uint64_t length) {
    while (length > 0) {
        const std::uint64_t piece = std::min(length, longest_add);
        plan.push_back(std::make_unique<baaddblock>(position, static_cast<std::uint32_t>(piece)));
        position += piece;
        length -= piece;
    }
}

// The add of one remote sub-block that a download fetches, checked against its MD5.
void add_subblock(block_plan& plan, std::uint32_t subblock_number, const std::string& md5,
                  std::uint64_t size) {
    const std::uint64_t position = subblock_number * std::uint64_t{subblock_size};
    // Without this return the subtraction below would wrap for a sub-block past the end. With a
    // size of 100000, sub-block 1 gets 34464 bytes at 65536, and sub-block 2 is dropped.
    if (position >= size) return;
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(subblock_size, size - position));
    plan.push_back(std::make_unique<baaddblock>(position, length, md5));
}

// Runs one platform call and adds the planner's name to a tessalyexception on its way to the
// caller; other exceptions pass through untouched.
template <typename Call>
auto ask_platform(Call call, const char* planner) -> decltype(call()) {
    try {
        return call();
    } catch (tessalyexception& e) {
        throw e.with_call_stack(planner);
    }
}

}  // namespace

// Plans the bytes of the new version in three steps: whole blocks the remote file already has,
// sub-blocks of it found in the other local blocks, and adds for the gaps between them. Several
// local blocks with the same MD5 all copy the same remote block.
std::optional<block_plan> generate_upload_actions(const md5_list& local_md5s, const md5_list& remote_md5s,
                                                  const std::string& path, std::uint64_t size,
                                                  std::int64_t remote_id, block_exchange_api& api) {
    block_plan plan;
    std::vector<byte_range> covered;
    std::vector<std::uint32_t> unmatched;
    const auto remote_block = first_block_of(remote_md5s);
    for (std::size_t f = 0; f < local_md5s.size(); ++f) {
        const std::uint64_t position = f * std::uint64_t{block_size};
        const auto found = remote_block.find(local_md5s[f]);
        if (found == remote_block.end()) {
            unmatched.push_back(static_cast<std::uint32_t>(f));
            continue;
        }
        plan.push_back(std::make_unique<bacopymasterblock>(position, found->second));
        // For a short last block this range ends past size; the cursor below then passes size too,
        // and no tail is added.
        covered.push_back({position, position + block_size - 1});
    }
    // The copies were made in rising position and there are no adds, so the plan is already in
    // order.
    if (unmatched.empty()) return plan;

    const std::vector<std::uint32_t> absent = blocks_absent_from(remote_md5s, local_md5s);
    // With no remote block left to take sub-blocks from, every unmatched block travels whole.
    // These adds follow the copies in rising position, so this return needs no sort either.
    if (absent.empty()) {
        for (const std::uint32_t f : unmatched) {
            const std::uint64_t position = f * std::uint64_t{block_size};
            if (position < size)
                add_bytes(plan, position, std::min<std::uint64_t>(block_size, size - position));
        }
        return plan;
    }

    std::optional<subblock_signature_table> table =
        ask_platform([&] { return api.get_xor_and_md5_sigs(remote_id, absent); },
                     "blockshandler::generate_upload_actions()");
    if (!table) return std::nullopt;
    search_runs(path, *table, unmatched);
    // Entries with an xor of 0 are not visited here; the local bytes equal to them are sent as
    // adds unless another copy covers them.
    for (const auto& [xor_value, entries] : table->searchable()) {
        for (const subblock_signature& entry : entries) {
            if (!entry.matched) continue;
            plan.push_back(std::make_unique<bacopysubblock>(entry.found_position, entry.subblock_number));
            covered.push_back({entry.found_position, entry.found_position + subblock_size - 1});
        }
    }

    // The gap sweep needs the ranges by start, but the table is walked in no set order. With 0 to
    // 1048575 and 1200000 to 1265535 covered in a file of 1300000 bytes, it adds 151424 bytes at
    // 1048576 and 34464 at 1265536.
    std::sort(covered.begin(), covered.end(),
              [](const byte_range& a, const byte_range& b) { return a.first < b.first; });
    std::uint64_t cursor = 0;
    for (const byte_range& range : covered) {
        if (range.first > cursor) add_bytes(plan, cursor, range.first - cursor);
        // max keeps the cursor from moving back when a range overlaps or lies inside an earlier
        // one.
        cursor = std::max(cursor, range.last + 1);
    }
    if (cursor < size) add_bytes(plan, cursor, size - cursor);
    sort_plan(plan);
    return plan;
}

// Plans only adds: a sub-block equal to the local one in the same place gets no action. Positions
// are those of the remote file, so size must be its size. Local blocks beyond the remote list give
// no action either.
std::optional<block_plan> generate_download_actions(const md5_list& local_md5s, const md5_list& remote_md5s,
                                                    const std::string& path, std::uint64_t size,
                                                    std::int64_t remote_id, block_exchange_api& api) {
    std::vector<std::uint32_t> changed;
    for (std::size_t k = 0; k < remote_md5s.size(); ++k)
        if (k >= local_md5s.size() || local_md5s[k] != remote_md5s[k])
            changed.push_back(static_cast<std::uint32_t>(k));
    block_plan plan;
    if (changed.empty()) return plan;

    std::optional<std::vector<md5_list>> remote_subblocks;
    try {
        remote_subblocks = api.get_md5_for_sub_blocks(remote_id, changed);
    } catch (tessalyexception& e) {
        log_line("[Blo] blockshandler::generate_download_actions() problème de droits", loglevel::error);
        throw e.with_call_stack("blockshandler::generate_download_actions()");
    }
    // The answers are paired with the changed blocks by index below, so a reply of another length
    // cannot be used.
    if (!remote_subblocks || remote_subblocks->size() != changed.size()) {
        log_line(
            "[Blo] blockshandler::generate_download_actions() Impossible de recuperer les blocs manquants",
            loglevel::error);
        return std::nullopt;
    }

    for (std::size_t i = 0; i < changed.size(); ++i) {
        const std::uint32_t k = changed[i];
        md5_list local_subblocks;
        // A block the local file does not have leaves the local list empty, so all its remote
        // sub-blocks are added.
        if (k < local_md5s.size()) {
            std::optional<md5_list> read = get_subblock_md5s(path, k);
            if (!read) {
                log_line(
                    "[Blo] blockshandler::generate_download_actions() Impossible de récuperer les hashs "
                    "locaux",
                    loglevel::error);
                return std::nullopt;
            }
            local_subblocks = std::move(*read);
        }
        const md5_list& remote = (*remote_subblocks)[i];
        for (std::size_t j = 0; j < remote.size(); ++j) {
            if (j < local_subblocks.size() && local_subblocks[j] == remote[j]) continue;
            // Block 2, sub-block 3 is number 35 of the file, at offset 2293760.
            add_subblock(plan, k * subblocks_per_block + static_cast<std::uint32_t>(j), remote[j], size);
        }
    }
    sort_plan(plan);
    return plan;
}

// The remote list comes first here, unlike in the two planners above; both have the same type, so
// the compiler does not catch a swap.
std::optional<block_plan> generate_missing_parts_actions(const md5_list& remote_md5s,
                                                         const md5_list& local_md5s, const std::string& path,
                                                         std::uint64_t size, std::int64_t remote_id,
                                                         block_exchange_api& api) {
    block_plan plan;
    std::vector<std::uint32_t> missing;
    const auto local_block = first_block_of(local_md5s);
    for (std::size_t k = 0; k < remote_md5s.size(); ++k) {
        const auto found = local_block.find(remote_md5s[k]);
        if (found == local_block.end()) {
            missing.push_back(static_cast<std::uint32_t>(k));
            continue;
        }
        // The position is the local source and the index the remote place: remote block 5 found as
        // local block 2 gives position 2097152 and index 5.
        plan.push_back(std::make_unique<bacopymasterblock>(found->second * std::uint64_t{block_size},
                                                           static_cast<std::uint32_t>(k)));
    }
    if (missing.empty()) {
        // The copies were made in remote order but are sorted by local position, so even a plan
        // without adds needs this.
        sort_plan(plan);
        return plan;
    }

    std::optional<subblock_signature_table> table =
        ask_platform([&] { return api.get_xor_and_md5_sigs(remote_id, missing); },
                     "blockshandler::generate_missing_parts_actions()");
    if (!table) return std::nullopt;
    const std::vector<std::uint32_t> unused = blocks_absent_from(local_md5s, remote_md5s);
    // When every local block is already used whole, the search is skipped, the entries stay
    // unmatched and they are all fetched.
    if (!unused.empty()) search_runs(path, *table, unused);

    for (const auto& [xor_value, entries] : table->searchable()) {
        for (const subblock_signature& entry : entries) {
            if (entry.matched)
                plan.push_back(std::make_unique<bacopysubblock>(entry.found_position, entry.subblock_number));
            else
                add_subblock(plan, entry.subblock_number, entry.md5, size);
        }
    }
    // Sub-blocks the xor cannot find are fetched in this attempt too.
    for (const subblock_signature& entry : table->without_xor())
        add_subblock(plan, entry.subblock_number, entry.md5, size);
    sort_plan(plan);
    return plan;
}

}  // namespace blockshandler
