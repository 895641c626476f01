/*
 * Takes a file's whole MD5 and block MD5s in one read and remembers them by device and inode.
 * digests_of_file gets the file's identity, asks the memory, and on a miss reads the file through
 * a content_hasher, then compares identities again before anything is stored. The whole MD5 is
 * computed on the caller's thread, while full blocks go to helper threads and are collected in
 * order. A moved download enters the memory through mark_before_move and remember_moved_content,
 * without a read. The memory is shared by all threads behind a mutex; a hasher has no lock and
 * serves one content.
 */
#include "transfers/file_digests.h"

#include "core/digests.h"
#include "core/logger.h"
#include "core/translations.h"
#include "core/win32file.h"
#include "platform/entry_status.h"
#include "transfers/block_geometry.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

using blockshandler::block_size;

namespace {

// --- block digests on helper threads ---

using block_buffer = std::shared_ptr<std::vector<std::uint8_t>>;

// The lambda holds its own share of the buffer, so the bytes live until the hash is done. The
// caller must leave them unchanged until the future is ready.
std::future<std::string> hash_later(const block_buffer& block) {
    try {
        return std::async(std::launch::async, [block] { return md5_hex(block->data(), block->size()); });
    } catch (const std::system_error&) {
        // No thread to be had: the block is hashed here.
        std::promise<std::string> now;
        now.set_value(md5_hex(block->data(), block->size()));
        return now.get_future();
    }
}

// --- the memory ---

// A file written this recently may be written again within the same tick of its clock.
bool written_lately(const file_identity& id) {
    constexpr std::int64_t doubt_ns = 2'000'000'000;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    // A file written 1.5 s ago gives 1,500,000,000, below the limit, so it is in doubt. A last
    // write ahead of the clock gives a negative difference and is in doubt too.
    return now - id.modified_ns < doubt_ns;
}

// Entries are keyed by device and inode alone, so a rewritten file replaces its entry instead of
// adding one. Each entry has one item in order_ with its current serial; items with another serial
// are leftovers. block_count_ is the sum of the block digests over entries_.
class digest_memory {
public:
    static digest_memory& instance() {
        static digest_memory memory;
        return memory;
    }

    // Returns a copy, usable after the lock is released. An entry without block digests does not
    // answer a request for them; the file is then read again and the fuller digests may replace
    // the entry.
    std::optional<file_digests> find(const file_identity& id, bool with_blocks) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find({id.device, id.inode});
        if (found == entries_.end() || !(found->second.id == id)) return std::nullopt;
        if (with_blocks && !found->second.digests.blocks) return std::nullopt;
        return found->second.digests;
    }

    void keep(const file_identity& id, file_digests digests) {
        std::lock_guard<std::mutex> lock(mutex_);
        const key k{id.device, id.inode};
        auto found = entries_.find(k);
        if (found != entries_.end()) {
            block_count_ -= blocks_of(found->second.digests);
            entries_.erase(found);
        }
        // Counted before the digests are moved into the entry, while their block list can still be
        // measured.
        block_count_ += blocks_of(digests);
        entries_.emplace(k, entry{id, std::move(digests), ++serial_});
        order_.emplace_back(k, serial_);
        trim();
    }

private:
    using key = std::pair<std::uint64_t, std::uint64_t>;
    struct entry {
        file_identity id;
        file_digests digests;
        std::uint64_t serial = 0;
    };
    // Bounds: about 100,000 files, and the block digests of about 256 GiB of content.
    static constexpr std::size_t max_entries = 100000;
    static constexpr std::size_t max_blocks = 262144;

    static std::size_t blocks_of(const file_digests& digests) {
        return digests.blocks ? digests.blocks->size() : 0;
    }

    // The oldest entries go first; the order list may name entries replaced since.
    void trim() {
        while ((entries_.size() > max_entries || block_count_ > max_blocks) && !order_.empty()) {
            const auto [k, serial] = order_.front();
            order_.pop_front();
            const auto found = entries_.find(k);
            // A file kept with serial 5 and again with 9 has two items: the first no longer
            // matches and is dropped without touching the entry, the second evicts it.
            if (found == entries_.end() || found->second.serial != serial) continue;
            block_count_ -= blocks_of(found->second.digests);
            entries_.erase(found);
        }
        // Keeping the same files again and again adds leftovers without exceeding the bounds
        // above, so the list is rebuilt once it passes 200,000 items. The current ones stay in
        // order, at most 100,000 of them.
        if (order_.size() > 2 * max_entries) {
            std::deque<std::pair<key, std::uint64_t>> current;
            for (const auto& item : order_) {
                const auto found = entries_.find(item.first);
                if (found != entries_.end() && found->second.serial == item.second) current.push_back(item);
            }
            order_.swap(current);
        }
    }

    std::mutex mutex_;
    std::map<key, entry> entries_;
    std::deque<std::pair<key, std::uint64_t>> order_;
    std::size_t block_count_ = 0;
    std::uint64_t serial_ = 0;
};

// One read of the whole file, of about `expected_size` bytes. Empty digests when it cannot be
// opened or read.
file_digests read_digests(const std::string& path, bool with_blocks, std::uint64_t expected_size) {
    win32file file;
    if (!file.open(path, win32file::access_read, win32file::share_read_write_delete, win32file::open_existing)) {
        logger::instance()->log("[Mis] fina=\"" + path + "\" Impossible d'ouvrir le fichier pour calculer son hash md5",
                                loglevel::error);
        return {};
    }
    count_file_digest_read();
    content_hasher hasher(with_blocks);
    // A small file gets a buffer of its size: zeroing and mapping a whole block for each small
    // file costs more than reading it. A file that grew meanwhile is read in several rounds.
    const auto buffer_size =
        static_cast<std::uint32_t>(std::clamp<std::uint64_t>(expected_size, 1, block_size));
    // 300 expected bytes give a 300-byte buffer, 5 MiB a buffer of one block. The lower bound of 1
    // keeps a read from asking for 0 bytes, whose count of 0 would pass for the end of the file.
    std::vector<std::uint8_t> buffer(buffer_size);
    for (;;) {
        std::uint32_t count = buffer_size;
        if (file.read(buffer.data(), &count)) {
            if (count == 0) break;
            hasher.add(buffer.data(), count);
            continue;
        }
        // A failed read at the end of the file counts as the end; another failure discards the
        // partial digests.
        if (file.eof()) break;
        logger::instance()->log(translations::instance()->tr("TL2_READINGFORMD5_ERROR", path), loglevel::error);
        file.close();
        return {};
    }
    file.close();
    return hasher.finish();
}

}  // namespace

// --- content_hasher ---

struct content_hasher::state {
    // Blocks hashed at once at most: a busy machine is slow to wake a helper, so the caller
    // seldom waits for one.
    static constexpr std::size_t max_in_flight = 8;

    md5_accumulator whole;
    bool with_blocks = false;
    std::uint64_t size = 0;
    std::vector<std::string> blocks;
    block_buffer filling;
    struct hashing {
        std::future<std::string> md5;
        block_buffer block;
    };
    std::deque<hashing> in_flight;
    std::vector<block_buffer> spare;

    block_buffer fresh_buffer() {
        if (spare.empty()) {
            auto buffer = std::make_shared<std::vector<std::uint8_t>>();
            buffer->reserve(block_size);
            return buffer;
        }
        block_buffer buffer = std::move(spare.back());
        spare.pop_back();
        buffer->clear();
        return buffer;
    }

    // Waits for the block handed over first, even if later ones are done, so that the digests stay
    // in content order. The buffer may be reused only after get returns, since the helper reads it
    // until then.
    void collect_oldest() {
        hashing& oldest = in_flight.front();
        blocks.push_back(oldest.md5.get());
        spare.push_back(std::move(oldest.block));
        in_flight.pop_front();
    }

    // The full block goes to a helper; only once more bytes follow, so that a content of one
    // block is never hashed twice.
    void hand_over_full_block() {
        // With 8 blocks in flight the caller waits here, which limits the buffers to 9: 8 handed
        // over and the one being filled.
        if (in_flight.size() == max_in_flight) collect_oldest();
        in_flight.push_back({hash_later(filling), filling});
        filling = fresh_buffer();
    }
};

content_hasher::content_hasher(bool with_blocks) : state_(new state) {
    state_->with_blocks = with_blocks;
    if (with_blocks) state_->filling = state_->fresh_buffer();
}

// Blocks are still in flight here only when finish was not reached, as when read_digests stops at
// a read error.
content_hasher::~content_hasher() {
    for (auto& hashing : state_->in_flight) hashing.md5.wait();
}

void content_hasher::add(const void* bytes, std::size_t length) {
    state& s = *state_;
    s.whole.add(bytes, length);
    s.size += length;
    if (!s.with_blocks) return;
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    while (length > 0) {
        // Tested before copying, so that a content of exactly one block leaves the buffer full and
        // starts no helper. Of 2.5 blocks added in one call, two are handed over as the loop comes
        // round and half a block stays for finish.
        if (s.filling->size() == block_size) s.hand_over_full_block();
        const std::size_t piece = std::min<std::size_t>(length, block_size - s.filling->size());
        s.filling->insert(s.filling->end(), data, data + piece);
        data += piece;
        length -= piece;
    }
}

file_digests content_hasher::finish() {
    state& s = *state_;
    file_digests result;
    result.md5 = s.whole.finish();
    result.size = s.size;
    if (s.with_blocks) {
        while (!s.in_flight.empty()) s.collect_oldest();
        // The blocks in flight are collected by now, so an empty list means the content fits in
        // one block. For 2.5 blocks the list holds two digests, and the last half is hashed on
        // this thread.
        if (!s.filling->empty())
            s.blocks.push_back(s.blocks.empty() ? result.md5 : md5_hex(s.filling->data(), s.filling->size()));
        result.blocks = std::move(s.blocks);
        s.filling->clear();
    }
    if (result.md5.empty()) return {};
    return result;
}

// --- files ---

std::optional<file_identity> identity_of_file(const std::string& path) {
    const plat::entry_status status = plat::read_entry_status(path);
    if (status.kind != plat::entry_kind::regular) return std::nullopt;
    return file_identity{status.device, status.inode, status.size, status.modified_ns, status.changed_ns};
}

file_digests digests_of_file(const std::string& path, bool with_blocks) {
    const std::optional<file_identity> before = identity_of_file(path);
    if (!before) return {};
    if (auto known = digest_memory::instance().find(*before, with_blocks)) {
        // Set anew, since digests kept by remember_moved_content may carry no read_as, or one from
        // before the move.
        known->read_as = before;
        return std::move(*known);
    }
    if (before->size == 0) {
        // Nothing to read.
        file_digests empty;
        empty.md5 = md5_hex("", 0);
        if (with_blocks) empty.blocks.emplace();
        empty.read_as = before;
        return empty;
    }
    file_digests digests = read_digests(path, with_blocks, before->size);
    if (digests.md5.empty()) return digests;
    const std::optional<file_identity> after = identity_of_file(path);
    // A write during the read shows as a changed identity or as a digested size other than the
    // earlier one. The digests are then still returned, but without read_as, and are not
    // remembered.
    if (after && *after == *before && digests.size == before->size) {
        digests.read_as = before;
        if (!written_lately(*before)) digest_memory::instance().keep(*before, digests);
    }
    return digests;
}

std::optional<file_digests> remembered_digests(const std::string& path) {
    const std::optional<file_identity> id = identity_of_file(path);
    if (!id) return std::nullopt;
    return digest_memory::instance().find(*id, false);
}

content_before_move mark_before_move(const std::string& path) {
    const std::optional<file_identity> id = identity_of_file(path);
    if (!id) return {};
    return content_before_move{true, id->device, id->inode, id->size, id->modified_ns};
}

void remember_moved_content(const std::string& path, const content_before_move& before, file_digests digests) {
    const std::optional<file_identity> id = identity_of_file(path);
    if (!id || !before.regular || digests.md5.empty() || id->size != digests.size) return;
    // A move changes the status change time only.
    if (id->device != before.device || id->inode != before.inode || id->size != before.size ||
        id->modified_ns != before.modified_ns)
        return;
    // Kept under the identity after the move, status change time included, because that is what
    // the next lookup compares. There is no written_lately test: a download just written would
    // fail it and be read again.
    digest_memory::instance().keep(*id, std::move(digests));
}
