#include "transfers/digesting_writer.h"

#include "core/win32file.h"
#include "transfers/block_geometry.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using blockshandler::block_size;

namespace {

// Full blocks waiting for the helper; the feeder waits when they are all taken.
constexpr std::size_t max_waiting = 4;

}  // namespace

struct digesting_writer::state {
    using buffer = std::vector<char>;

    win32file file;
    bool opened = false;
    bool finished = false;
    std::uint64_t received = 0;
    content_hasher hasher{true};
    buffer filling;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<buffer> waiting;
    std::vector<buffer> spare;
    bool closing = false;
    bool failed = false;  // a write failed: guarded by `mutex` once the helper runs
    std::thread helper;

    // Digests and writes one buffer; false when the write failed.
    bool write_out(const buffer& bytes) {
        if (bytes.empty()) return true;
        hasher.add(bytes.data(), bytes.size());
        std::uint32_t count = static_cast<std::uint32_t>(bytes.size());
        return file.write(bytes.data(), &count) && count == bytes.size();
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !waiting.empty() || closing; });
            if (waiting.empty()) return;
            buffer next = std::move(waiting.front());
            waiting.pop_front();
            changed.notify_all();
            const bool skip = failed;
            lock.unlock();
            const bool written = skip || write_out(next);
            next.clear();
            lock.lock();
            if (!written) failed = true;
            spare.push_back(std::move(next));
        }
    }

    buffer fresh() {
        buffer fresh_buffer;
        if (!spare.empty()) {
            fresh_buffer = std::move(spare.back());
            spare.pop_back();
        }
        fresh_buffer.reserve(block_size);
        return fresh_buffer;
    }

    // Hands the full buffer over; false once a write has failed.
    bool hand_over() {
        if (!helper.joinable()) {
            failed = failed || !write_out(filling);
            filling.clear();
            return !failed;
        }
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return waiting.size() < max_waiting || failed; });
        if (failed) return false;
        waiting.push_back(std::move(filling));
        filling = fresh();
        changed.notify_all();
        return true;
    }

    void stop_helper() {
        if (!helper.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
        }
        changed.notify_all();
        helper.join();
    }
};

digesting_writer::digesting_writer(const std::string& path) : state_(new state) {
    state& s = *state_;
    s.opened = s.file.open(path, win32file::access_write, win32file::share_none, win32file::create_always);
    s.filling.reserve(block_size);
    if (!s.opened) return;
    try {
        s.helper = std::thread([&s] { s.run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the feeder writes and digests itself.
    }
}

digesting_writer::~digesting_writer() {
    state_->stop_helper();
    state_->file.close();
}

bool digesting_writer::opened() const { return state_->opened; }

std::uint64_t digesting_writer::received() const { return state_->received; }

bool digesting_writer::add(const char* bytes, std::size_t length) {
    state& s = *state_;
    if (!s.opened || s.finished) return false;
    s.received += length;
    while (length > 0) {
        const std::size_t piece = std::min(length, block_size - s.filling.size());
        s.filling.insert(s.filling.end(), bytes, bytes + piece);
        bytes += piece;
        length -= piece;
        if (s.filling.size() == block_size && !s.hand_over()) return false;
    }
    return true;
}

file_digests digesting_writer::finish() {
    state& s = *state_;
    if (s.finished) return {};
    s.finished = true;
    bool written = s.opened;
    if (written && !s.filling.empty()) written = s.hand_over();
    s.stop_helper();
    s.file.close();
    file_digests digests = s.hasher.finish();
    if (!written || s.failed) return {};
    return digests;
}
