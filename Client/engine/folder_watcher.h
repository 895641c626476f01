#pragma once

// The watcher of one sync task's local folder: a thread that waits on the change notifications
// of the whole tree, turns each into a local event record, folds duplicates, fuses a deletion
// followed by a creation of the same element into a move, and hands every record that has
// settled for two seconds to the event manager: two seconds without a new report of it (a file
// still being written waits).
//
// The hand-on runs in the watcher's own thread as soon as the oldest record not handed on has
// settled, so a burst of changes starts to go once its first records have settled instead of
// waiting for a fixed delay after each read: the wait for notifications is cut short when a
// hand-on is due, so no other thread's event loop is needed; an idle watcher sleeps until a
// notification comes, or for its rare look at its root.
//
// Lost changes (a kernel queue overflow, a folder that is no longer watched) are logged, the
// notifications are opened again on the root, and the task's cache comparison is asked for;
// reaching the system's limit of watches is also reported to the user.
//
// The root itself moved, renamed or deleted by another program, or a folder above it (reported by
// the notifications, and checked after every read and, for ways of taking it away that give no
// notification, at least every root safety check interval): the records not handed on yet are
// dropped, the task is suspended (suspended_tasks.h) and the user told; the watcher then looks
// for a folder at the root's path every root check interval, and resumes the task with a
// comparison of its cache once one is there.

#include "engine/local_event_entity.h"
#include "engine/pending_local_records.h"

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/change_notifications.h"
#include "platform/entry_status.h"

class FolderWatcher : public QThread {
public:
    static constexpr std::int64_t default_settle_delay_ms = 2000;
    static constexpr std::chrono::milliseconds default_root_check_interval{2000};
    static constexpr std::chrono::milliseconds default_root_safety_check_interval{60000};
    // How often an idle task's folder is compared with what the client knows of it, as a net for
    // changes no notification names (a file written through a name outside the task).
    static constexpr std::chrono::milliseconds default_periodic_comparison_interval{std::chrono::hours(1)};

    // Test knob: how often a waiting watcher looks for its root.
    static void setRootCheckInterval(std::chrono::milliseconds interval);
    // Test knob: how often an idle watcher checks its root.
    static void setRootSafetyCheckInterval(std::chrono::milliseconds interval);
    // Test knob: how often the periodic comparison runs.
    static void setPeriodicComparisonInterval(std::chrono::milliseconds interval);

    explicit FolderWatcher(std::int32_t task_id);
    // Stops the thread, then discards the records not yet handed on.
    ~FolderWatcher() override;

    // Opens the root and starts the thread; false, with no thread, when it cannot be watched.
    bool start(const QString& root);
    bool openRoot(const QString& root);
    // Cancels the pending wait and joins the thread.
    void stop();

    // How many records wait for their hand-on (tests and benchmarks).
    int pendingCount();
    // Whether a record not handed on yet puts content at the path (made, written or moved there).
    bool holdsContentAt(const std::string& path);
    // Adds to `places` every path (in normal form) where a record not handed on yet puts content.
    // Waits for a hand-on under way, so that what it hands on is in the event queue on return.
    void addContentPlaces(std::unordered_set<std::string>& places);
    // Whether a record not handed on yet moves the folder at the path, or one above it, away.
    bool holdsFolderMoveOf(const std::string& path);
    // How often the notifications were opened again after lost changes.
    int restartCount() const { return restarts_.load(); }

protected:
    void run() override;

private:
    QList<LocalEventEntity*> parseChanges(const std::vector<plat::change_record>& records);
    void addFolderContents(const std::string& folder, QList<LocalEventEntity*>& out) const;
    // A write to a file that has other names changed their content too: each gets a record.
    void addOtherNames(const std::string& written, const plat::entry_status& status, QList<LocalEventEntity*>& out,
                       std::int64_t now);
    // Under pendingMutex.
    void mergeDuplicates();
    void fuseMoves();
    void handOnSettled();
    // When the next record not handed on settles; none when nothing waits. Under pendingMutex.
    std::optional<std::chrono::steady_clock::time_point> nextSettling() const;
    // Lost changes: log, open again, ask for the task's comparison. False when the root can no
    // longer be watched.
    bool recover(const char* reason);
    void askCacheComparison() const;
    // The periodic comparison, when nothing of the task is under way; false when it was not run.
    bool compareWhenQuiet();
    void reportWatchLimit();
    // The root is no longer the folder that was opened at its path (or nothing is there).
    bool rootGone() const;
    // Suspends the task until a folder is back at the root's path, then opens it again; false
    // when the watcher was stopped meanwhile.
    bool awaitRoot();
    // Deletions of this hand-on that empty the task (mass_deletion_hold.h) are held; `held`
    // receives them, `wait` tells that a burst of deletions goes on and they stay pending.
    void judgeDeletions(std::int64_t now, std::unordered_set<const LocalEventEntity*>& held, bool& wait,
                        std::size_t& count);

    std::int64_t settleDelay = default_settle_delay_ms;
    std::int32_t taskId;
    QString rootPath;  // always ends with "/"
    plat::change_notifier notifier;
    pending_local_records pendingEvents;
    std::mutex pendingMutex;

    std::uint64_t rootDevice_ = 0;
    std::uint64_t rootInode_ = 0;
    std::mutex waitMutex_;
    std::condition_variable waitCondition_;

    std::atomic<bool> stopping_{false};
    std::atomic<int> restarts_{0};
    bool limitReported_ = false;
    std::optional<std::chrono::steady_clock::time_point> handOnDue_;

    // The other names of the files with several names written lately, by device and inode
    // (watcher thread only).
    struct linked_names {
        std::vector<std::string> names;
        std::int64_t found_at = 0;
    };
    std::map<std::pair<std::uint64_t, std::uint64_t>, linked_names> linkedNames_;
};
