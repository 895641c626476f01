/*
 * Turns a local file into a list of block MD5s, turns one block into a list of sub-block MD5s, and
 * finds which digests of one list are missing from another. For a large file, threads first fill
 * one slot per full block, and the slots are then cut where a front-to-back read would have ended.
 * A sequential loop carries on from the number of digests gathered so far, so both routes build
 * the same list. A failed open or read gives no list at all rather than a partial one.
 */
#include "core/digests.h"
#include "transfers/blocks_io.h"
#include "transfers/blockshandler.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace blockshandler {

using detail::log_line;
using detail::read_at;
using detail::read_outcome;
using detail::tr;

namespace {

// Files from this size on are hashed by several threads, each block on its own.
constexpr std::uint64_t parallel_from = 16ull * block_size;
constexpr unsigned max_hashing_threads = 4;

void log_open_error(const std::string& path) {
    log_line(tr("TL2_OPEN_FILE_ERROR", "Blo", path), loglevel::error);
}

void log_read_error(const std::string& path) {
    log_line(tr("TL2_READING_FILE_ERROR", "Blo", path), loglevel::error);
    log_line("[Blo] Erreur lors de la lecture du fichier", loglevel::error);
}

// The result slot of one block: length is the number of bytes read, and 0 means the file ended
// before the block, in which case md5 stays empty.
struct hashed_block {
    std::string md5;
    std::uint32_t length = 0;
};

// Hashes blocks 0..count-1 on several threads, each with its own handle and buffer. False on a
// failed open or read.
bool hash_blocks_in_parallel(const std::string& path, std::vector<hashed_block>& blocks, unsigned threads) {
    // Each index is handed out once, so no two threads write the same slot and the vector needs no
    // lock.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() {
        win32file file;
        if (!detail::open_shared_for_reading(file, path)) {
            failed = true;
            return;
        }
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[block_size]);
        // A failure in one thread stops the others when they take their next block.
        for (std::size_t k = next++; k < blocks.size() && !failed; k = next++) {
            std::uint32_t count = block_size;
            const read_outcome outcome = read_at(file, k * std::uint64_t{block_size}, buffer.get(), &count);
            if (outcome == read_outcome::failed) {
                failed = true;
                break;
            }
            blocks[k].length = count;
            if (count > 0) blocks[k].md5 = md5_hex(buffer.get(), count);
        }
        file.close();
    };
    std::vector<std::thread> workers;
    try {
        for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers: the blocks are shared by whoever runs.
    }
    // The calling thread hashes too, which is why the loop above starts at 1: for 4 threads it
    // starts 3 helpers.
    work();
    // The helpers use this function's locals by reference, so they must end before it returns.
    for (auto& worker : workers) worker.join();
    return !failed;
}

// The list a front-to-back read gives: it ends at the first empty block, or after a short one.
void append_until_end(std::vector<hashed_block>& blocks, md5_list& out, bool& reached_end) {
    reached_end = false;
    for (auto& block : blocks) {
        if (block.length == 0) {
            reached_end = true;
            return;
        }
        out.push_back(std::move(block.md5));
        if (block.length < block_size) {
            reached_end = true;
            return;
        }
    }
}

unsigned hashing_threads_for(std::uint64_t size) {
    if (size < parallel_from) return 1;
    // hardware_concurrency() may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min(cores, max_hashing_threads);
}

}  // namespace

std::optional<md5_list> get_block_md5s(const std::string& path) {
    win32file file;
    if (!detail::open_shared_for_reading(file, path)) {
        log_open_error(path);
        return std::nullopt;
    }
    count_file_digest_read();
    md5_list md5s;
    boost::system::error_code size_error;
    const std::uint64_t size = boost::filesystem::file_size(path, size_error);
    // The size only chooses the route; if it can't be read, the sequential loop does all the work.
    const unsigned threads = size_error ? 1 : hashing_threads_for(size);
    if (threads > 1) {
        // Rounded down to full blocks: 20.5 MiB gives 20 slots, and the loop below hashes the last
        // half block.
        std::vector<hashed_block> blocks(static_cast<std::size_t>(size / block_size));
        if (!hash_blocks_in_parallel(path, blocks, threads)) {
            file.close();
            log_read_error(path);
            return std::nullopt;
        }
        bool reached_end = false;
        append_until_end(blocks, md5s, reached_end);
        // The file turned out shorter than the size measured above, so the list is already
        // complete.
        if (reached_end) {
            file.close();
            return md5s;
        }
    }
    // Front to back from where the threads stopped: small files, the last block, or a file that
    // grew meanwhile.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[block_size]);
    for (std::uint64_t position = md5s.size() * std::uint64_t{block_size};; position += block_size) {
        std::uint32_t count = block_size;
        const read_outcome outcome = read_at(file, position, buffer.get(), &count);
        // A file of exactly 2 MiB ends here on its third read, without adding a digest of zero
        // bytes.
        if (outcome == read_outcome::end_of_file) break;
        if (outcome == read_outcome::failed) {
            file.close();
            log_read_error(path);
            return std::nullopt;
        }
        md5s.push_back(md5_hex(buffer.get(), count));
        if (count < block_size) break;
    }
    file.close();
    return md5s;
}

// A block index past the end of the file gives none, like a failed read, because only
// read_outcome::data is accepted.
std::optional<md5_list> get_subblock_md5s(const std::string& path, std::uint32_t block_index) {
    win32file file;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[block_size]);
    std::uint32_t count = block_size;
    const bool read =
        detail::open_shared_for_reading(file, path) &&
        read_at(file, block_index * std::uint64_t{block_size}, buffer.get(), &count) == read_outcome::data;
    file.close();
    if (!read) {
        log_line(tr("TL2_READING_FILE_ERROR", "Blo", path), loglevel::error);
        return std::nullopt;
    }
    md5_list md5s;
    // The last sub-block may be short: 100 KiB read gives digests of 64 KiB and 36 KiB.
    for (std::uint32_t offset = 0; offset < count; offset += subblock_size)
        md5s.push_back(md5_hex(buffer.get() + offset, std::min(subblock_size, count - offset)));
    return md5s;
}

// Compares by content, not by position, and reports repeats: x, y, x against y gives 0 and 2.
std::vector<std::uint32_t> blocks_absent_from(const md5_list& a, const md5_list& b) {
    const std::unordered_set<std::string> present(b.begin(), b.end());
    std::vector<std::uint32_t> absent;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (present.count(a[i]) == 0) absent.push_back(static_cast<std::uint32_t>(i));
    return absent;
}

}  // namespace blockshandler
