#include "transfers/digesting_writer.h"

#include "core/win32file.h"
#include "transfers/block_geometry.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using blockshandler::block_size;

namespace {

// Blocks in hand at most, between the feeder and the two helpers.
constexpr std::size_t max_in_hand = 6;

struct slot {
    std::vector<char> bytes;
    int pending = 0;  // helpers that have not finished with it
};

}  // namespace

// One helper digests the blocks, the other writes them: each goes at its own pace, and a block
// returns to the feeder once both are done with it.
struct digesting_writer::state {
    win32file file;
    bool opened = false;
    bool finished = false;
    std::uint64_t received = 0;
    content_hasher hasher{true};
    std::deque<slot> storage;  // every block allocated; a deque keeps their addresses
    slot* filling = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<slot*> to_digest;
    std::deque<slot*> to_write;
    std::vector<slot*> spare;
    std::size_t in_hand = 0;
    bool closing = false;
    bool failed = false;  // a write failed
    bool helpers_tried = false;
    std::thread digester;
    std::thread writer;

    bool write_out(const std::vector<char>& bytes) {
        if (bytes.empty()) return true;
        std::uint32_t count = static_cast<std::uint32_t>(bytes.size());
        return file.write(bytes.data(), &count) && count == bytes.size();
    }

    // A helper's loop over its queue until the feeder closes and the queue is empty.
    void serve(std::deque<slot*>& queue, const std::function<bool(const std::vector<char>&)>& work) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !queue.empty() || closing; });
            if (queue.empty()) return;
            slot* next = queue.front();
            queue.pop_front();
            const bool skip = failed;
            lock.unlock();
            const bool done = skip || work(next->bytes);
            lock.lock();
            if (!done) failed = true;
            if (--next->pending == 0) {
                next->bytes.clear();
                spare.push_back(next);
                --in_hand;
            }
            changed.notify_all();
        }
    }

    bool helpers_run() const { return digester.joinable() && writer.joinable(); }

    // A block to fill: a spare one, else a new one. Under `mutex` once the helpers run.
    slot* take_slot() {
        if (!spare.empty()) {
            slot* reused = spare.back();
            spare.pop_back();
            return reused;
        }
        storage.emplace_back();
        storage.back().bytes.reserve(block_size);
        return &storage.back();
    }

    // Hands the full block over; false once a write has failed.
    bool hand_over() {
        if (!helpers_run()) {
            hasher.add(filling->bytes.data(), filling->bytes.size());
            failed = failed || !write_out(filling->bytes);
            filling->bytes.clear();
            return !failed;
        }
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return in_hand < max_in_hand || failed; });
        if (failed) return false;
        filling->pending = 2;
        ++in_hand;
        to_digest.push_back(filling);
        to_write.push_back(filling);
        filling = take_slot();
        changed.notify_all();
        return true;
    }

    void start_helpers() {
        try {
            digester = std::thread([this] {
                serve(to_digest, [this](const std::vector<char>& bytes) {
                    hasher.add(bytes.data(), bytes.size());
                    return true;
                });
            });
            writer = std::thread([this] {
                serve(to_write, [this](const std::vector<char>& bytes) { return write_out(bytes); });
            });
        } catch (const std::system_error&) {
            // Without both helpers the feeder writes and digests itself.
            stop_helpers();
        }
    }

    void stop_helpers() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        changed.notify_all();
        if (digester.joinable()) digester.join();
        if (writer.joinable()) writer.join();
    }
};

digesting_writer::digesting_writer(const std::string& path) : state_(new state) {
    state& s = *state_;
    s.opened = s.file.open(path, win32file::access_write, win32file::share_none, win32file::create_always);
    s.filling = s.take_slot();
}

digesting_writer::~digesting_writer() {
    state_->stop_helpers();
    state_->file.close();
}

bool digesting_writer::opened() const { return state_->opened; }

std::uint64_t digesting_writer::received() const { return state_->received; }

bool digesting_writer::add(const char* bytes, std::size_t length) {
    state& s = *state_;
    if (!s.opened || s.finished) return false;
    s.received += length;
    while (length > 0) {
        std::vector<char>& block = s.filling->bytes;
        const std::size_t piece = std::min(length, block_size - block.size());
        block.insert(block.end(), bytes, bytes + piece);
        bytes += piece;
        length -= piece;
        if (block.size() != block_size) continue;
        // Only a file of more than one block has bytes to receive while one is written: a
        // smaller one is written and digested by the feeder at the end, without helper threads.
        if (!s.helpers_tried) {
            s.helpers_tried = true;
            s.start_helpers();
        }
        if (!s.hand_over()) return false;
    }
    return true;
}

file_digests digesting_writer::finish() {
    state& s = *state_;
    if (s.finished) return {};
    s.finished = true;
    bool written = s.opened;
    if (written && !s.filling->bytes.empty()) written = s.hand_over();
    s.stop_helpers();
    s.file.close();
    file_digests digests = s.hasher.finish();
    if (!written || s.failed) return {};
    return digests;
}
