/*
 * Keeps a list of transfers that several threads may change and turns the changes into batches of
 * Qt signals. A recording call takes the mutex, finds the entry through running_, sets its flags,
 * enters it in changed_, and asks for an update after releasing the lock. update() then emits by
 * flag and erases finished entries. Both running_ and changed_ hold iterators into entries_; a
 * std::list keeps these valid until their entry is erased, so neither may be used with an entry
 * that is gone.
 */
#include "transfers/transferbroadcast.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <mutex>

namespace {
constexpr int update_delay_ms = 10;
}

TransferBroadcast* TransferBroadcast::instance() {
    static TransferBroadcast* const broadcast = new TransferBroadcast();
    return broadcast;
}

// The timer is a child of this object because moveToThread takes children along; its timeout then
// runs update() on the same thread.
TransferBroadcast::TransferBroadcast() : timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setInterval(update_delay_ms);
    connect(timer_, &QTimer::timeout, this, &TransferBroadcast::update);
    // Its signals reach the GUI directly only from the GUI's thread, whoever asks first.
    if (QCoreApplication* app = QCoreApplication::instance()) moveToThread(app->thread());
}

TransferBroadcast::entry_list::iterator TransferBroadcast::find_locked(const QString& path) {
    const auto found = running_.find(path);
    return found == running_.end() ? entries_.end() : found->front();
}

// Takes the entry out of running_ at once but leaves it in entries_ until update() has signalled
// its end. An emptied queue goes too, because find_locked calls front() without checking.
void TransferBroadcast::mark_finished_locked(entry_list::iterator entry) {
    entry->flags |= finished;
    note_change_locked(entry);
    const auto found = running_.find(entry->path);
    if (found == running_.end()) return;
    std::deque<entry_list::iterator>& running = found.value();
    running.erase(std::find(running.begin(), running.end(), entry));
    if (running.empty()) running_.erase(found);
}

// The key is unique to the entry, so several changes before an update leave one element here while
// the flags gather up.
void TransferBroadcast::note_change_locked(entry_list::iterator entry) { changed_.emplace(entry->order, entry); }

// Only the caller that turns the flag from false to true posts a start, so a burst of changes
// neither queues more calls nor pushes the timeout back.
void TransferBroadcast::schedule_update() {
    // The timer belongs to the GUI's thread: it is started there, from whatever thread asks.
    if (!update_scheduled_.exchange(true)) QMetaObject::invokeMethod(timer_, "start", Qt::QueuedConnection);
}

void TransferBroadcast::add_transfer(const QString& path, bool is_download) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        broadcast_entry entry;
        entry.order = next_order_++;
        entry.path = path;
        entry.is_download = is_download;
        entry.flags = started;
        entries_.push_back(std::move(entry));
        const auto added = std::prev(entries_.end());
        running_[path].push_back(added);
        note_change_locked(added);
    }
    schedule_update();
}

void TransferBroadcast::set_size(const QString& path, qulonglong size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto entry = find_locked(path);
        // A path never announced, or with no transfer still running, is ignored and schedules
        // nothing.
        if (entry == entries_.end()) return;
        entry->size = size;
        entry->flags |= size_defined;
        note_change_locked(entry);
    }
    schedule_update();
}

void TransferBroadcast::add_bytes(const QString& path, qulonglong bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto entry = find_locked(path);
        if (entry == entries_.end()) return;
        entry->sent += bytes;
        // Reaching the size exactly ends the entry as a success. Otherwise integer division sets
        // the step: with size 999 the divisor is 1000, so 9 new bytes give 0 and are held back,
        // while 10 give 1 and are signalled. The added 1 also avoids a division by zero while the
        // size is 0.
        if (entry->sent == entry->size) {
            mark_finished_locked(entry);
        } else if ((entry->sent - entry->last_reported) * 100 / (entry->size + 1) != 0) {
            entry->flags |= progressed;
            entry->last_reported = entry->sent;
            note_change_locked(entry);
        } else {
            // last_reported stays as it is, so small amounts add up until they make a step.
            return;
        }
    }
    schedule_update();
}

void TransferBroadcast::end_transfer(const QString& path, bool succeeded) { finish(path, !succeeded, false); }

void TransferBroadcast::cancel_transfer(const QString& path) { finish(path, false, true); }

void TransferBroadcast::finish(const QString& path, bool failed, bool cancelled) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto entry = find_locked(path);
        if (entry == entries_.end()) return;
        entry->sent = entry->size;
        entry->failed = failed;
        entry->cancelled = cancelled;
        mark_finished_locked(entry);
    }
    schedule_update();
}

void TransferBroadcast::update() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [order, it] : changed_) {
        broadcast_entry& entry = *it;
        if (entry.flags & finished) {
            // One that ends in the batch that announces it was never shown.
            if (!(entry.flags & started)) {
                if (entry.cancelled)
                    emit transferCancelled(entry.path);
                else if (entry.failed)
                    emit transferFailed(entry.path);
                else
                    emit transferEnded(entry.path);
            }
            // The iterator left in changed_ is now invalid; the loop does not use it again, and
            // the clear below drops it.
            entries_.erase(it);
            continue;
        }
        // The announcement goes out before size and progress, so receivers know the path by then.
        if (entry.flags & started) emit transferStarted(entry.path, entry.is_download);
        if (entry.flags & size_defined) emit transferSizeDefined(entry.path, entry.size);
        if (entry.flags & progressed) emit transferUpdated(entry.path, entry.sent);
        entry.flags = 0;
    }
    changed_.clear();
    // Cleared before the lock is given back: a change made once the lock is free always
    // schedules the next update.
    update_scheduled_ = false;
}

void TransferBroadcast::replay() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_) {
        emit transferStarted(entry.path, entry.is_download);
        if (entry.size == 0) continue;
        emit transferSizeDefined(entry.path, entry.size);
        if (entry.sent != 0) emit transferUpdated(entry.path, entry.sent);
    }
}
