/*
 * Keeps one thread alive across batches: a hand-over sets a flag under the mutex and wakes the
 * thread, which runs the batch, signals its end and waits for the next flag or the stop.
 */
#include "engine/batch_thread.h"

#include "core/thread_handoff.h"

batch_thread::~batch_thread() { shut_down(); }

void batch_thread::run_batch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = true;
        if (kept_) {
            wake_.notify_one();
            return;
        }
        kept_ = true;
        stopping_ = false;
    }
    start(QThread::InheritPriority);
}

void batch_thread::shut_down() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    wait();
    thread_handoff::acquire(this);
    std::lock_guard<std::mutex> lock(mutex_);
    kept_ = false;
    pending_ = false;
}

bool batch_thread::next_batch() {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return pending_ || stopping_; });
    // A hand-over still pending wins over the stop, so it runs before the thread ends.
    if (!pending_) return false;
    pending_ = false;
    return true;
}

void batch_thread::run() {
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        kept = kept_;
        // The hand-over that started this thread is consumed here; left set, its flag would make
        // next_batch() run that batch twice.
        pending_ = false;
    }
    if (!kept) {
        const thread_handoff::on_exit handoff(this);
        batch();
        return;
    }
    do {
        batch();
        // What the batch did is ordered before the owner's reading of its results.
        thread_handoff::release(this);
        emit batch_done();
    } while (next_batch());
}
