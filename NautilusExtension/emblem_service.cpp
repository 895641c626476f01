/*
 * Path lookups are served from a cache, which one thread fills and another invalidates. A path
 * goes from request() through the queue to work(), which asks the client, stores the answer and
 * pushes a "done" event; keep_watching() drops entries and pushes "changed" events. One mutex
 * guards the queue, the cache, the event text and the stop flag, and the caller's callbacks run
 * without it held. It is not recursive, so push_event() and forget_all() must be called with it
 * released.
 */
#include "NautilusExtension/emblem_service.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace nautilus_ext {

emblem_service::emblem_service(query ask, running_check running, watch watch_lines)
    : ask_(std::move(ask)), running_(std::move(running)), watch_lines_(std::move(watch_lines)),
      event_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

emblem_service::~emblem_service() {
    // The threads write to the descriptor, so they have to be joined before it is closed.
    stop();
    if (event_fd_ >= 0) ::close(event_fd_);
}

void emblem_service::start() {
    std::call_once(started_, [this] {
        worker_ = std::thread([this] { work(); });
        watcher_ = std::thread([this] { keep_watching(); });
    });
}

void emblem_service::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that a thread between testing its condition and falling asleep
        // cannot miss the notification.
        stopping_ = true;
    }
    queued_.notify_all();
    stop_rung_.notify_all();
    // A thread never started or already joined is not joinable, so a second stop(), as from the
    // destructor, does nothing here.
    for (std::thread* thread : {&worker_, &watcher_})
        if (thread->joinable()) thread->join();
}

std::optional<std::string> emblem_service::cached(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = cache_.find(path);
    if (it == cache_.end()) return std::nullopt;
    return it->second;
}

void emblem_service::request(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A path stays in this set while its question is on its way, not only while it waits in
        // the queue.
        if (!queued_paths_.insert(path).second) return;
        queue_.push_back(path);
    }
    queued_.notify_one();
}

std::string emblem_service::take_events() {
    // The counter is reset before the text is taken: an event pushed in between at worst causes an
    // empty take later. The other way round, its signal would be lost.
    std::uint64_t count = 0;
    // Non-blocking: nothing to read only means nothing was signalled since the last take.
    if (::read(event_fd_, &count, sizeof count) < 0) count = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    out.swap(events_);
    return out;
}

void emblem_service::push_event(const std::string& event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The text goes in before the signal, so a woken reader finds it.
        events_ += event;
        events_ += '\n';
    }
    const std::uint64_t one = 1;
    if (::write(event_fd_, &one, sizeof one) < 0) {
        // The counter is full only when the main loop stopped reading; the events stay queued.
    }
}

void emblem_service::work() {
    for (;;) {
        std::string path;
        std::uint64_t asked_in = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            path = std::move(queue_.front());
            queue_.pop_front();
            asked_in = forgotten_;
            // Changes told before this point are covered by the question about to be asked.
            changed_while_asked_.erase(path);
        }
        const std::string emblem = ask_(path);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A change told while the answer was on its way may postdate it: ask again.
            if (forgotten_ != asked_in || changed_while_asked_.erase(path) != 0) {
                // The path is still in queued_paths_, so request() cannot add it twice.
                queue_.push_back(path);
                continue;
            }
            queued_paths_.erase(path);
            if (cache_.size() >= max_cached) cache_.clear();
            cache_[path] = emblem;
        }
        push_event("done\t" + path);
    }
}

void emblem_service::forget_all() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cache_.clear();
        // Makes work() discard an answer asked for before this point, which could refill the cache
        // with an old state.
        ++forgotten_;
    }
    push_event("changed\t*");
}

void emblem_service::on_line(const std::string& line) {
    if (line.empty()) return;
    if (line == "*") {
        forget_all();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cache_.erase(line);
        if (queued_paths_.count(line) != 0) changed_while_asked_.insert(line);
    }
    push_event("changed\t" + line);
}

void emblem_service::keep_watching() {
    const auto stopping = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    };
    bool was_running = running_();
    while (!stopping()) {
        const bool running = running_();
        // Whatever was shown while the client started or stopped may be stale.
        if (running != was_running) forget_all();
        was_running = running;
        if (running) {
            bool connected = false;
            watch_lines_(
                // Changes made while nobody watched were never told.
                [this, &connected] {
                    connected = true;
                    forget_all();
                },
                [this](const std::string& line) { on_line(line); },
                [this, &was_running, &stopping] {
                    if (stopping()) return false;
                    if (running_()) return true;
                    // Makes the next round see a restart even when the client is back before the
                    // pause ends.
                    was_running = false;
                    return false;
                });
            // From now on nobody tells what changes.
            if (connected) forget_all();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        stop_rung_.wait_for(lock, std::chrono::milliseconds(retry_ms), [this] { return stopping_; });
    }
}

}  // namespace nautilus_ext
