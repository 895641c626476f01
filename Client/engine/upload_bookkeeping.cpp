#include "engine/upload_bookkeeping.h"

#include <utility>

#include <pthread.h>

upload_bookkeeping::~upload_bookkeeping() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !steps_; });
        stopping_ = true;
    }
    changed_.notify_all();
    if (helper_.joinable()) helper_.join();
}

void upload_bookkeeping::hand_over(std::function<void()> steps) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !steps_; });
        steps_ = std::move(steps);
        if (!helper_.joinable()) helper_ = std::thread([this] { work(); });
    }
    changed_.notify_all();
}

void upload_bookkeeping::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !steps_; });
}

void upload_bookkeeping::work() {
    // A name of its own: it would otherwise take its transfer thread's, and be counted and
    // profiled as that thread.
    pthread_setname_np(pthread_self(), "UploadBookkeep");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || steps_; });
        if (!steps_) return;
        // Left in place while they run: the transfer thread waits for them, not only for their start.
        lock.unlock();
        steps_();
        lock.lock();
        steps_ = nullptr;
        changed_.notify_all();
    }
}
