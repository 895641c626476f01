/*
 * Generates repeatable contents with their reference digests and plays the remote side of a
 * transfer from memory. A test gives the full remote content to remote_file_api, passes it to the
 * planner and then to build_file, and afterwards reads its request logs to see what was asked.
 * lan_double works from the same content but writes straight into the destination file. The
 * failure switches are public members read at each call, so a test can plan first and set them
 * before the rebuild. recording_timer keeps the start and finish calls in order and adds up the
 * progress.
 */
#pragma once

// Shared pieces of the block-plan and rebuild tests: file contents, the platform's view of a
// remote file on disk (signatures, ranged reads, probe, with scripted failures and a request
// log), a LAN double and a timer that records its calls.

#include "api/model/tessalyexception.h"
#include "core/digests.h"
#include "support/files.h"
#include "transfers/block_exchange_api.h"
#include "transfers/blockshandler.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/lan_block_source.h"
#include "transfers/transferbroadcast.h"
#include "transfers/transfertimer.h"
#include "transfers/xor_signature.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace transfers_test {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
// same bytes on every run; use another seed where two contents must differ.
inline std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(engine() & 0xFF);
    return bytes;
}

inline std::string md5_of(const std::string& bytes) { return md5_hex(bytes.data(), bytes.size()); }

// The block MD5s of a content, computed here independently of the code under test.
inline std::vector<std::string> block_md5s_of(const std::string& bytes) {
    std::vector<std::string> md5s;
    // Empty content gives an empty list, and substr shortens the last piece by itself: 1 MiB + 1
    // byte gives two digests, the second of a single byte.
    for (std::size_t at = 0; at < bytes.size(); at += blockshandler::block_size)
        md5s.push_back(md5_of(bytes.substr(at, blockshandler::block_size)));
    return md5s;
}

// The functions an exception passed through, in order.
inline std::list<std::string> call_stack_of(const tessalyexception& e) {
    const auto details = e.details();
    // An exception without details, or without this key, gives an empty list rather than a lookup
    // of a missing key.
    if (!details || !details->contains("ex_call_stack")) return {};
    return details->get<std::list<std::string>>("ex_call_stack");
}

// The platform's side of one remote file whose content is `content`.
class remote_file_api : public block_exchange_api {
public:
    explicit remote_file_api(std::string content) : content_(std::move(content)) {}

    std::optional<subblock_signature_table> get_xor_and_md5_sigs(
        std::int64_t, const std::vector<std::uint32_t>& blocks) override {
        // Logged before the failure switches are looked at, so a request that throws or gives
        // nothing still counts. throw_code wins over fail_signatures when both are set; the
        // sub-block and part requests below keep the same order.
        signature_requests.push_back(blocks);
        if (throw_code) throw tessalyexception(*throw_code, "", "apifunctions::get_xor_and_md5_sigs()");
        if (fail_signatures) return std::nullopt;
        subblock_signature_table table;
        for (const std::uint32_t block : blocks) {
            const auto subblocks = subblocks_of(block);
            for (std::size_t j = 0; j < subblocks.size(); ++j) {
                // The signature is taken over 32 bytes, so a shorter last sub-block is filled up
                // with zeros for it; the MD5 covers the real bytes alone.
                std::string padded = subblocks[j].substr(0, 32);
                padded.resize(32, '\0');
                subblock_signature entry;
                entry.md5 = md5_of(subblocks[j]);
                // Numbered across the whole file, 16 sub-blocks to a block: piece 5 of block 2 is
                // number 37.
                entry.subblock_number =
                    block * blockshandler::subblocks_per_block + static_cast<std::uint32_t>(j);
                table.add(blockshandler::xor_signature(reinterpret_cast<const std::uint8_t*>(padded.data())),
                          entry);
            }
        }
        return table;
    }

    std::optional<std::vector<std::vector<std::string>>> get_md5_for_sub_blocks(
        std::int64_t, const std::vector<std::uint32_t>& blocks) override {
        subblock_requests.push_back(blocks);
        if (throw_code) throw tessalyexception(*throw_code, "", "apifunctions::get_md5_for_sub_blocks()");
        if (fail_signatures) return std::nullopt;
        std::vector<std::vector<std::string>> lists;
        for (const std::uint32_t block : blocks) {
            // A list is added even for a block past the end of the content, so the answer keeps
            // one list for each requested block, in the same order.
            lists.emplace_back();
            for (const std::string& piece : subblocks_of(block)) lists.back().push_back(md5_of(piece));
        }
        return lists;
    }

    std::optional<file_parts> get_file_parts(std::int64_t, const std::vector<byte_range>& ranges,
                                             transfertimer* timer) override {
        part_requests.push_back(ranges);
        if (throw_code) throw tessalyexception(*throw_code, "", "apifunctions::get_file_parts()");
        if (fail_parts) return std::nullopt;
        file_parts parts;
        for (const byte_range& range : ranges) {
            file_part part;
            part.offset = range.first;
            // substr cuts a range that runs past the end down to the bytes there are, but throws
            // std::out_of_range when the range starts beyond the end.
            const std::string bytes = content_.substr(range.first, range.length());
            part.data.assign(bytes.begin(), bytes.end());
            // One byte is flipped and the length kept, so a digest can notice the damage but a
            // size cannot.
            if (corrupt_parts && !part.data.empty()) part.data[0] ^= 0xFF;
            // Progress is reported here, as the bytes are handed over; a rebuild that also counted
            // them would report them twice.
            if (timer) timer->add_progress(part.data.size(), true);
            parts.push_back(std::move(part));
        }
        return parts;
    }

    bool fake_download(std::int64_t) override {
        ++probes;
        return probe_answer;
    }

    const std::string& content() const { return content_; }
    std::uint64_t bytes_fetched() const {
        // Adds up what was asked for, failed requests included, since part_requests is filled
        // before the outcome is decided.
        std::uint64_t total = 0;
        for (const auto& request : part_requests)
            for (const byte_range& range : request) total += range.length();
        return total;
    }

    std::vector<std::vector<std::uint32_t>> signature_requests;
    std::vector<std::vector<std::uint32_t>> subblock_requests;
    std::vector<std::vector<byte_range>> part_requests;
    int probes = 0;
    bool probe_answer = true;
    bool fail_signatures = false;
    bool fail_parts = false;
    bool corrupt_parts = false;
    std::optional<int> throw_code;

private:
    std::vector<std::string> subblocks_of(std::uint32_t block) const {
        std::vector<std::string> pieces;
        // Multiplied in 64 bits, as offsets from block 4096 on do not fit in 32. A block past the
        // end has start >= end and gives no pieces.
        const std::uint64_t start = block * std::uint64_t{blockshandler::block_size};
        const std::uint64_t end = std::min<std::uint64_t>(content_.size(), start + blockshandler::block_size);
        for (std::uint64_t at = start; at < end; at += blockshandler::subblock_size)
            pieces.push_back(
                content_.substr(at, std::min<std::uint64_t>(blockshandler::subblock_size, end - at)));
        return pieces;
    }

    std::string content_;
};

// The register and broadcast of a recording timer, built before the timer itself.
struct timer_registers {
    ConnectionSpeedManager own_speeds;
    TransferBroadcast own_broadcast;
};

// A timer that records its calls, reporting to a register of its own.
class recording_timer : private timer_registers, public transfertimer {
public:
    // Bases are built in the order they are listed, so timer_registers must stay before
    // transfertimer: the other way round, own_speeds and own_broadcast would be handed over before
    // they exist.
    recording_timer() : transfertimer(1, "/sync/file.bin", 0, transfer_download, own_speeds, own_broadcast) {}
    void start() override { calls.push_back("start"); }
    void add_progress(std::uint64_t bytes, bool) override { progressed += bytes; }
    void finish() override { calls.push_back("finish"); }

    std::vector<std::string> calls;
    std::uint64_t progressed = 0;
};

// LAN peers holding the remote content: they deliver the wished sub-blocks except those listed
// in `given_up`, which come back at the first poll.
class lan_double : public lan_block_source {
public:
    explicit lan_double(std::string content) : content_(std::move(content)) {}

    bool is_running() override { return true; }

    bool start_file_transfer(std::int64_t, const std::vector<lan_wish>& wish_list, std::uint64_t,
                             build_destination& destination, transfertimer*) override {
        // Wishes and the started flag are kept even when refuse is set, so a test can tell a
        // refused transfer from one never asked for.
        wishes = wish_list;
        started = true;
        if (refuse) return false;
        for (const lan_wish& wish : wish_list) {
            if (std::find(given_up.begin(), given_up.end(), wish.subblock_number) != given_up.end()) continue;
            const std::uint64_t position = wish.subblock_number * std::uint64_t{blockshandler::subblock_size};
            // The file has one position, so the seek and the write that depends on it stay under
            // the same lock, which is let go between sub-blocks.
            std::lock_guard<std::mutex> lock(destination.mutex);
            destination.file.seek(static_cast<std::int64_t>(position), win32file::from_begin);
            std::uint32_t count = wish.length;
            // The position plus the wished length must stay within content_, so a short last
            // sub-block has to be wished with its real length.
            destination.file.write(content_.data() + position, &count);
            delivered.push_back(wish.subblock_number);
        }
        return true;
    }

    bool request_chunk(std::int64_t, std::optional<std::vector<lan_chunk>>& out) override {
        ++polls;
        std::vector<lan_chunk> chunks;
        // Sub-blocks in given_up are handed back once, with their wished length; later polls give
        // an empty list, not an absent one.
        if (!reported) {
            for (const lan_wish& wish : wishes)
                if (std::find(given_up.begin(), given_up.end(), wish.subblock_number) != given_up.end())
                    chunks.push_back({wish.subblock_number, wish.length});
            reported = true;
        }
        out = chunks;
        return true;
    }

    void take_chunk(std::int64_t, const lan_chunk& chunk) override { taken.push_back(chunk.subblock_number); }
    void stop_file_transfer(std::int64_t) override { ++stops; }

    std::vector<std::uint32_t> given_up;
    bool refuse = false;
    bool started = false;
    bool reported = false;
    std::vector<lan_wish> wishes;
    std::vector<std::uint32_t> delivered;
    std::vector<std::uint32_t> taken;
    int polls = 0;
    int stops = 0;

private:
    std::string content_;
};

}  // namespace transfers_test
