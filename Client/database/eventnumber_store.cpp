/*
 * Gathers event numbers from callers and writes them to config.db from a single loop. Adding an
 * entry fills the pending batch under the mutex and wakes the loop, which swaps the whole batch
 * for an empty one, so adders do not wait for the disk. A batch whose write fails is held and goes
 * out before newer entries. Done marks only raise a flag here; the database manager writes them.
 */
#include "database/eventnumber_store.h"

#include "core/logger.h"
#include "database/databasemanager.h"
#include "database/db_log.h"

#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include <utility>

namespace {
std::atomic<eventnumberstore*> store_instance{nullptr};

void wait_one_second() {
    boost::this_thread::sleep_until(boost::chrono::steady_clock::now() +
                                    boost::chrono::nanoseconds(1000000000));
}
}  // namespace

eventnumberstore::eventnumberstore() : pending_(std::make_unique<eventnumberbatch>()) {}

eventnumberstore* eventnumberstore::instance() {
    if (!store_instance.load())
        store_instance.store(new eventnumberstore());
    return store_instance.load();
}

void eventnumberstore::destroy_instance() {
    delete store_instance.exchange(nullptr);
}

void eventnumberstore::wake_writer() {
    eventnumberstore* store = store_instance.load();
    if (!store)
        return;
    {
        std::lock_guard<std::mutex> lock(store->mutex_);
        // Set under the mutex, so the writer cannot test its condition, miss the flag and then
        // sleep through the notification.
        store->done_marks_waiting_ = true;
    }
    store->added_.notify_all();
}

bool eventnumberstore::take_done_marks_wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(done_marks_waiting_, false);
}

std::unique_ptr<eventnumberbatch> eventnumberstore::take_pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto taken = std::move(pending_);
    // The move leaves a null pointer, which add would dereference; the new batch must be in place
    // before the lock is released.
    pending_ = std::make_unique<eventnumberbatch>();
    return taken;
}

void eventnumberstore::add(int task_id, std::int64_t event_id, bool done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        (*pending_)[task_id][event_id] = done;
    }
    added_.notify_all();
}

void eventnumberstore::wait_for_entries() {
    std::unique_lock<std::mutex> lock(mutex_);
    added_.wait(lock, [this] { return !pending_->empty() || done_marks_waiting_; });
}

bool eventnumbershandler::run_once() {
    if (eventnumberstore::instance()->take_done_marks_wake())
        databasemanager::instance()->flushDoneMarks();
    // The older batch must succeed first: written after a newer one, it would put back an outdated
    // state for an event found in both.
    if (held_) {
        if (!databasemanager::instance()->addEventNumbers(held_.get())) {
            dblog::key("TL2_SAVE_EVENTNUMBERS_ERROR2", loglevel::error);
            return false;
        }
        held_.reset();
    }
    std::unique_ptr<eventnumberbatch> batch = eventnumberstore::instance()->take_pending();
    if (!batch || batch->empty())
        return true;
    if (!databasemanager::instance()->addEventNumbers(batch.get())) {
        dblog::key("TL2_SAVE_EVENTNUMBERS_ERROR", loglevel::fatal);
        held_ = std::move(batch);
        return false;
    }
    return true;
}

void eventnumbershandler::run() {
    for (;;) {
        run_once();
        // Writes stay a second apart; a held batch is tried again a second later.
        wait_one_second();
        if (!held_) eventnumberstore::instance()->wait_for_entries();
    }
}
