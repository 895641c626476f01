// The flush thread of state_manager: queued changes to statescache.db, and the file manager
// told which paths to redraw.
#include "shellserver/state_manager.h"

#include "database/databasemanager.h"
#include "platform/clock.h"
#include "platform/shell_notify.h"

#include <QFileInfo>
#include <QSet>

#include <chrono>
#include <thread>

namespace {

constexpr std::int64_t flush_interval_us = 1'000'000;
constexpr std::int64_t renotify_quiet_ms = 30'000;
constexpr std::int64_t renotify_longest_ms = 120'000;
constexpr auto pause_after_write = std::chrono::seconds(1);
constexpr auto pause_when_idle = std::chrono::milliseconds(100);

// "/" (or a drive's "C:/"): a clean absolute path whose only "/" ends it.
bool is_root(const QString& clean_path) {
    const int slash = clean_path.indexOf('/');
    return slash >= 0 && slash == clean_path.size() - 1;
}

// The folder holding the entry at a clean absolute path; the root keeps its "/".
QString parent_of(const QString& clean_path) {
    const int slash = clean_path.lastIndexOf('/');
    if (slash < 0) return clean_path;
    return clean_path.left(slash == clean_path.indexOf('/') ? slash + 1 : slash);
}

}  // namespace

std::int64_t state_manager::now_us() {
    return plat::current_msecs_since_epoch() * 1000;
}

void state_manager::run() {
    for (;;) {
        const bool wrote = flush();
        bool waiting_work;
        {
            std::lock_guard<std::mutex> lock(pending_mutex_);
            waiting_work = !pending_.empty() || force_flush_ || renotify_armed_;
        }
        std::unique_lock<std::mutex> lock(thread_mutex_);
        if (stop_requested_) return;
        if (wrote || waiting_work)
            wake_.wait_for(lock, wrote ? std::chrono::duration_cast<std::chrono::milliseconds>(pause_after_write)
                                       : pause_when_idle);
        else {
            // Nothing queued and nothing to tell again: sleep until a change is queued.
            sleeping_until_change_ = true;
            wake_.wait(lock, [this] { return stop_requested_ || change_queued_; });
            sleeping_until_change_ = false;
        }
        change_queued_ = false;
        if (stop_requested_) return;
    }
}

void state_manager::wake_flush_thread(bool flush_due) {
    bool sleeping = false;
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        change_queued_ = true;
        sleeping = sleeping_until_change_;
    }
    // In a timed pause the thread comes back by itself within a second; woken earlier it could
    // only find that the second since its last write has not passed.
    if (sleeping || flush_due) wake_.notify_all();
}

bool state_manager::flush_due_locked() const { return now_us() - last_flush_us_ >= flush_interval_us; }

void state_manager::stop_flush_thread() {
    {
        std::lock_guard<std::mutex> lock(thread_mutex_);
        stop_requested_ = true;
    }
    wake_.notify_all();
    if (flush_thread_.joinable()) flush_thread_.join();
    std::lock_guard<std::mutex> lock(thread_mutex_);
    stop_requested_ = false;
}

bool state_manager::flush() {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    if (now_us() - last_flush_us_ < flush_interval_us && !force_flush_) return false;

    path_state_map deleted;
    path_state_map written;
    for (const auto& [path, change] : pending_) {
        if (change.removed)
            deleted[path] = path_state{};
        else
            written[path] = path_state{change.state, change.lockstate};
    }
    databasemanager* db = databasemanager::instance();
    if (!deleted.empty()) db->deleteStates(deleted);
    if (!written.empty()) db->addStates(written);

    const std::int64_t now = now_us() / 1000;
    QSet<QString> existing_folders;
    for (const auto& [path, change] : pending_) {
        if (!change.notify) continue;
        notify_path_and_parents(path, existing_folders);
        renotify_armed_ = true;
        renotify_deadline_ms_ = now + renotify_quiet_ms;
        renotify_paths_.insert(path);
    }
    pending_.clear();
    force_flush_ = false;

    if (renotify_armed_ && (now > renotify_deadline_ms_ || now > last_renotify_ms_ + renotify_longest_ms)) {
        existing_folders.clear();
        for (const std::string& path : renotify_paths_) notify_path_and_parents(path, existing_folders);
        renotify_paths_.clear();
        last_renotify_ms_ = now;
        renotify_armed_ = false;
    }

    if (deleted.empty() && written.empty()) return false;
    last_flush_us_ = now_us();
    ++write_passes_;
    return true;
}

void state_manager::flush_and_wait() {
    std::unique_lock<std::mutex> lock(pending_mutex_);
    force_flush_ = true;
    lock.unlock();
    wake_flush_thread(true);
    lock.lock();
    while (force_flush_) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock.lock();
    }
}

int state_manager::write_passes() {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return write_passes_;
}

void state_manager::notify_path_and_parents(const std::string& path) {
    QSet<QString> existing_folders;
    notify_path_and_parents(path, existing_folders);
}

void state_manager::notify_path_and_parents(const std::string& path, QSet<QString>& existing_folders) {
    plat::shell_notifier& notifier = plat::current_shell_notifier();
    // Each notified path is walked up to the root up to three times: with nobody to tell, those
    // look-ups on disk are wasted.
    if (!notifier.takes_item_notices()) return;
    QFileInfo entry(QString::fromStdString(path));
    if (!entry.exists() && !entry.isSymLink()) return;
    // Clean and absolute, so each parent is the text before the last "/".
    QString current = entry.absoluteFilePath();
    while (!is_root(current)) {
        notifier.item_attributes_changed(current.toStdString());
        const QString parent = parent_of(current);
        if (parent == current) break;
        // The paths of one pass share most of their folders: each is looked for on disk once.
        if (!existing_folders.contains(parent)) {
            if (!QFileInfo::exists(parent)) break;
            existing_folders.insert(parent);
        }
        current = parent;
    }
}
