#include "engine/file_read_ahead.h"

#include "api/apimanager.h"
#include "api/model/fileinfo.h"
#include "database/databasemanager.h"
#include "engine/file_event_marks.h"

#include <algorithm>

namespace {
thread_local file_read_ahead* batch_reads = nullptr;
}  // namespace

std::string file_description_reference(std::int64_t file_id, int task_id) {
    return databasemanager::instance()->getFileReference(file_id, task_id);
}

file_read_ahead::~file_read_ahead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
        held_.clear();
    }
    work_.notify_all();
    for (std::thread& thread : pool_) thread.join();
}

bool file_read_ahead::start(std::int64_t file_id, const std::string& reference) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        if (held_.count(file_id) != 0) return true;
        if (held_.size() >= reads_held) return false;
        auto entry = std::make_shared<read>();
        entry->file_id = file_id;
        entry->reference = reference;
        held_.emplace(file_id, entry);
        queue_.push_back(std::move(entry));
        // Started on first use: an engine that never receives a platform file keeps no threads.
        if (pool_.empty())
            for (std::size_t i = 0; i < reads_in_flight; ++i) pool_.emplace_back([this] { serve(); });
    }
    work_.notify_one();
    return true;
}

bool file_read_ahead::holds(std::int64_t file_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.count(file_id) != 0;
}

bool file_read_ahead::full() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size() >= reads_held;
}

bool file_read_ahead::take(std::int64_t file_id, const std::string& reference, file_node_result& answer,
                           std::uint32_t& mark) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto found = held_.find(file_id);
    if (found == held_.end()) return false;
    const std::shared_ptr<read> entry = found->second;
    // Not sent yet, or sent for another request: the caller's own read is as quick and is the
    // one it would have made.
    if (entry->state == read::queued || entry->reference != reference) {
        drop_locked(found);
        return false;
    }
    held_.erase(found);
    answered_.wait(lock, [&] { return entry->state == read::answered || stopping_; });
    if (entry->state != read::answered) return false;
    // A failure is not taken for the caller's: its own read may fare otherwise, and the outcome
    // of each kind of failure stays that of the read made in turn.
    if (entry->answer.second != API_OK || !entry->answer.first) return false;
    // An event of the file taken in since the read was sent may tell of a change the answer
    // predates.
    if (file_event_marks::instance().mark(file_id) != entry->mark) return false;
    answer = std::move(entry->answer);
    mark = entry->mark;
    return true;
}

void file_read_ahead::forget(std::int64_t file_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = held_.find(file_id);
    if (found != held_.end()) drop_locked(found);
}

void file_read_ahead::cancel_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!held_.empty()) drop_locked(held_.begin());
}

void file_read_ahead::drop_locked(std::map<std::int64_t, std::shared_ptr<read>>::iterator found) {
    const std::shared_ptr<read> entry = found->second;
    held_.erase(found);
    entry->abandoned = true;
    if (entry->state == read::queued) queue_.erase(std::remove(queue_.begin(), queue_.end(), entry), queue_.end());
}

void file_read_ahead::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const std::shared_ptr<read> entry = queue_.front();
        queue_.pop_front();
        entry->state = read::sent;
        const std::int64_t file_id = entry->file_id;
        const std::string reference = entry->reference;
        lock.unlock();
        // Taken before the request leaves, as the handler does before its own read.
        const std::uint32_t mark = file_event_marks::instance().mark(file_id);
        file_node_result answer{nullptr, API_NO_RESPONSE};
        // Whatever stopped this read is met again by the handler's own, on its thread.
        try {
            apifunctions api = apimanager::instance()->get_api();
            answer = reference.empty() ? api.get_file_infos(file_id, true) : api.get_file_infos_by_ref(reference);
        } catch (...) {
        }
        lock.lock();
        entry->mark = mark;
        entry->state = read::answered;
        // Nobody waits for an abandoned answer: its memory goes with the last holder.
        if (!entry->abandoned) entry->answer = std::move(answer);
        answered_.notify_all();
    }
}

file_read_ahead* file_read_ahead::of_this_thread() { return batch_reads; }

file_read_ahead::batch_scope::batch_scope(file_read_ahead& reads) { batch_reads = &reads; }

file_read_ahead::batch_scope::~batch_scope() {
    if (batch_reads) batch_reads->cancel_all();
    batch_reads = nullptr;
}
