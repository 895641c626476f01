/*
 * Watches the root folder of one task on its own thread and turns raw change records into local
 * events for the EventManager. The thread loops in run(): it reads records, parses them into
 * pendingEvents, merges repeats, fuses a deletion and a creation into a move, and hands records on
 * once they have settled. Deletions are judged together first, so that a mass deletion is held
 * instead of handed on. When changes are lost the watch is reopened and a cache comparison asked
 * for; when the root itself goes away, pending records are dropped and the task is suspended until
 * a folder is back. The pending list is shared with callers on other threads under pendingMutex,
 * while stop() wakes both places where the thread can sleep before joining it.
 */
#include "engine/folder_watcher.h"

#include "core/error_manager.h"
#include "core/logger.h"
#include "core/logstream.h"
#include "core/seam.h"
#include "core/thread_handoff.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "engine/folder_markers.h"
#include "engine/folder_tree_registry.h"
#include "engine/hard_link_names.h"
#include "engine/mass_deletion_hold.h"
#include "engine/queued_folder_moves.h"
#include "engine/suspended_tasks.h"
#include "engine/task_cache_comparison.h"
#include "engine/user_notices.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/symbolic_links.h"
#include "platform/clock.h"
#include "platform/entry_status.h"
#include "platform/hidden_attribute.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

const char* kind_of(const LocalEventEntity& event) { return event.isFile ? "FILE" : "FOLDER"; }

// Older versions' folder markers and folder settings files are the client's own business.
bool is_skipped_name(const std::string& path) {
    // The extension is what follows the last dot, so "x.kvd_cache" and ".kvd_cache" are skipped,
    // while "kvd_cache" without a dot or "x.kvd_cache.txt" is not.
    const std::string name = genericfilesystem::file_name_utf8(path);
    const auto dot = name.rfind('.');
    return name == "desktop.ini" || (dot != std::string::npos && name.compare(dot + 1, std::string::npos, "kvd_cache") == 0);
}

// The caller owns the returned record. The time stamp decides when it settles: 0 means it has no
// settling time of its own.
LocalEventEntity* new_record(std::int32_t task_id, int type, const std::string& path, bool is_file,
                             std::int64_t time_stamp) {
    auto* record = new LocalEventEntity;
    record->setTaskId(task_id);
    record->setType(type);
    record->setPath(path);
    record->isFile = is_file;
    record->timeStamp = time_stamp;
    return record;
}

// These intervals are shared by every watcher of the process and read afresh by the threads, so a
// new value counts from the next wait on; a wait already under way keeps its old length.
std::atomic<long long> root_check_ms{FolderWatcher::default_root_check_interval.count()};
std::atomic<long long> root_safety_check_ms{FolderWatcher::default_root_safety_check_interval.count()};
std::atomic<long long> periodic_comparison_ms{FolderWatcher::default_periodic_comparison_interval.count()};
// Longest delay before a refused periodic comparison is tried again. It is combined with the
// interval through std::min, so a shorter interval still wins.
constexpr std::chrono::milliseconds busy_task_recheck{10000};

// A lone "/" is kept, as an empty path would no longer name the file system root.
std::string without_trailing_slash(const QString& path) {
    QString bare = path;
    while (bare.size() > 1 && bare.endsWith('/')) bare.chop(1);
    return bare.toStdString();
}

}  // namespace

void FolderWatcher::setRootCheckInterval(std::chrono::milliseconds interval) { root_check_ms = interval.count(); }

void FolderWatcher::setRootSafetyCheckInterval(std::chrono::milliseconds interval) {
    root_safety_check_ms = interval.count();
}

void FolderWatcher::setPeriodicComparisonInterval(std::chrono::milliseconds interval) {
    periodic_comparison_ms = interval.count();
}

FolderWatcher::FolderWatcher(std::int32_t task_id) : taskId(task_id) {}

// The thread must have ended before the records are freed, since it appends to the same list and
// reads it.
FolderWatcher::~FolderWatcher() {
    stop();
    std::lock_guard<std::mutex> lock(pendingMutex);
    qDeleteAll(pendingEvents);
    pendingEvents.clear();
}

// rootPath keeps a trailing slash because parseChanges() builds full paths by plain concatenation.
// The device and inode are read only after the watch has opened; when opening fails, the former
// ones stay, and recover() relies on that to ask rootGone() whether the earlier folder is still
// there.
bool FolderWatcher::openRoot(const QString& root) {
    rootPath = root;
    if (!rootPath.endsWith('/')) rootPath += '/';
    const std::string bare = without_trailing_slash(rootPath);
    if (!notifier.open(bare)) return false;
    const plat::entry_status opened = plat::read_entry_status(bare);
    rootDevice_ = opened.device;
    rootInode_ = opened.inode;
    return true;
}

// Compares identity and not just presence: if the root is renamed and another folder is created
// under its old name, the path is still a directory but its inode differs, so the root counts as
// gone.
bool FolderWatcher::rootGone() const {
    const plat::entry_status now = plat::read_entry_status(without_trailing_slash(rootPath));
    return now.kind != plat::entry_kind::directory || now.device != rootDevice_ || now.inode != rootInode_;
}

// The root is opened on the caller's thread, so a failure is returned here and no thread is
// started. Clearing stopping_ lets a watcher be started again after stop().
bool FolderWatcher::start(const QString& root) {
    if (!openRoot(root)) return false;
    stopping_.store(false);
    QThread::start(QThread::InheritPriority);
    return true;
}

// The flag is set before any wake-up, so whichever wait ends finds it set. notify_all() ends the
// sleep in awaitRoot(), cancel() is for the read in run(), and wait() then joins the thread.
void FolderWatcher::stop() {
    stopping_.store(true);
    {
        // The empty lock closes a gap: awaitRoot() tests the flag while holding waitMutex_, so
        // after this line it has either seen the flag or is already asleep. Without it, the
        // notification could fall between its test and its sleep and be lost until the timeout.
        std::lock_guard<std::mutex> lock(waitMutex_);
    }
    waitCondition_.notify_all();
    notifier.cancel();
    wait();
    thread_handoff::acquire(this);
}

int FolderWatcher::pendingCount() {
    std::lock_guard<std::mutex> lock(pendingMutex);
    return pendingEvents.size();
}

namespace {

// Where the record says content now is: the destination of a move, the path of a creation, nothing
// for a deletion. The pointer leads into the record itself, so it may be used only while
// pendingMutex keeps that record alive.
const std::string* content_place(const LocalEventEntity* record) {
    if (!record || record->type == LocalElementDeleted) return nullptr;
    return record->type == LocalElementMoved ? &record->secondPath : &record->path;
}

}  // namespace

// With a move from "/r/a" to "/r/b" pending, the answer is true for "/r/b" and, unless another
// record names it, false for "/r/a". Both sides are normalised so that different spellings of one
// path match.
bool FolderWatcher::holdsContentAt(const std::string& path) {
    const std::string normal = genericfilesystem::generic_path_utf8(path);
    std::lock_guard<std::mutex> lock(pendingMutex);
    return std::any_of(pendingEvents.begin(), pendingEvents.end(), [&](const LocalEventEntity* record) {
        const std::string* place = content_place(record);
        return place && genericfilesystem::generic_path_utf8(*place) == normal;
    });
}

// Adds to the set without clearing it, so a caller can gather the places of several watchers in
// one set.
void FolderWatcher::addContentPlaces(std::unordered_set<std::string>& places) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    for (const LocalEventEntity* record : pendingEvents)
        if (const std::string* place = content_place(record)) places.insert(genericfilesystem::generic_path_utf8(*place));
}

bool FolderWatcher::holdsFolderMoveOf(const std::string& path) {
    const std::string normal = genericfilesystem::generic_path_utf8(path);
    std::lock_guard<std::mutex> lock(pendingMutex);
    return std::any_of(pendingEvents.begin(), pendingEvents.end(),
                       [&](const LocalEventEntity* record) { return record && moves_folder_away(*record, normal); });
}

// Thread body. Each turn waits for changes or for the nearest deadline, checks that the root is
// still the folder that was opened, then hands on settled records and finally considers a
// comparison. Once keep_going is false the watch closes and the thread ends.
void FolderWatcher::run() {
    // Declared first, so it is destroyed last, after the watch is closed; stop() does the matching
    // acquire once the thread is joined.
    const thread_handoff::on_exit handoff(this);
    using clock = std::chrono::steady_clock;
    auto next_comparison = clock::now() + std::chrono::milliseconds(periodic_comparison_ms.load());
    while (!stopping_.load()) {
        std::chrono::milliseconds wait(root_safety_check_ms.load());
        // The read lasts until the nearest deadline: with 5000 ms to the safety check, 3200 ms to
        // the comparison and 700 ms to the next settling, it waits 700 ms. Rounding up turns 0.4
        // ms into 1 ms, where rounding down would give 0 and spin the loop until the deadline. The
        // maximum with 0 covers a deadline already past.
        wait = std::min(wait, std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(
                                                                          next_comparison - clock::now())));
        if (handOnDue_)
            wait = std::min(
                wait, std::max(std::chrono::milliseconds(0),
                               std::chrono::ceil<std::chrono::milliseconds>(*handOnDue_ - clock::now())));
        plat::change_read read = notifier.read(wait);
        bool keep_going = true;
        switch (read.status) {
        // Records may come along with this status, so it falls through to be handled like an
        // ordinary read.
        case plat::change_read_status::watch_limit:
            reportWatchLimit();
            [[fallthrough]];
        case plat::change_read_status::records:
            if (!read.records.empty()) {
                QList<LocalEventEntity*> parsed = parseChanges(read.records);
                // Parsing reads the disk and is done before the lock is taken. Appending, merging
                // and fusing then happen under one lock, so other threads never see a half-treated
                // list. The helpers called here expect the mutex to be held and do not take it, as
                // it is not recursive.
                std::lock_guard<std::mutex> lock(pendingMutex);
                pendingEvents.append(parsed);
                mergeDuplicates();
                fuseMoves();
                handOnDue_ = nextSettling();
            }
            break;
        case plat::change_read_status::overflow:
            keep_going = recover("debordement de la file des notifications");
            break;
        case plat::change_read_status::watch_lost:
            keep_going = recover("surveillance d'un dossier perdue");
            break;
        case plat::change_read_status::root_moved:
            // Whether the root is still the folder opened there is checked just below.
            break;
        case plat::change_read_status::cancelled:
        case plat::change_read_status::failed:
            keep_going = false;
            break;
        }
        // A root gone is noticed before anything read from under it is handed on.
        if (keep_going && rootGone()) keep_going = awaitRoot();
        // awaitRoot() clears handOnDue_, so nothing is handed on in the turn in which the root
        // came back. handOnSettled() locks the mutex itself, which is why the lock below is taken
        // only after it.
        if (keep_going && handOnDue_ && *handOnDue_ <= clock::now()) {
            handOnSettled();
            std::lock_guard<std::mutex> lock(pendingMutex);
            handOnDue_ = nextSettling();
        }
        if (!keep_going) break;
        if (clock::now() >= next_comparison) {
            const bool compared = compareWhenQuiet();
            // A busy task is looked at again soon, once its work is done.
            const std::chrono::milliseconds interval(periodic_comparison_ms.load());
            next_comparison = clock::now() + (compared ? interval : std::min(interval, busy_task_recheck));
        }
    }
    notifier.close();
}

// Unlike awaitRoot(), this keeps the pending records, which are still valid. The watch is reopened
// before the comparison is asked for, so a change made in between is reported by the new watch.
// Returning false ends the thread.
bool FolderWatcher::recover(const char* reason) {
    logger::instance()->log("[WATCHER] taid=" + std::to_string(taskId) + " Des changements locaux ont ete perdus (" +
                                reason + ") : surveillance relancee sur \"" + rootPath.toStdString() + "\"",
                            loglevel::warn);
    notifier.close();
    if (stopping_.load()) return false;
    // Two failures are told apart: a root that is gone is waited for, whereas one that is still
    // there but cannot be watched ends the thread.
    if (!openRoot(rootPath)) {
        if (rootGone()) return awaitRoot();
        logger::instance()->log("[WATCHER] taid=" + std::to_string(taskId) +
                                    " Impossible de surveiller de nouveau le dossier \"" + rootPath.toStdString() +
                                    "\"",
                                loglevel::error);
        return false;
    }
    askCacheComparison();
    restarts_.fetch_add(1);
    return true;
}

// Blocks the watcher thread until a folder can be opened at the root path again, or until stop(),
// in which case it returns false and the task stays suspended. The folder need not be the former
// one: openRoot() takes over the identity of whatever is there now.
bool FolderWatcher::awaitRoot() {
    const std::string root = without_trailing_slash(rootPath);
    const std::string taid = "[WATCHER] taid=" + std::to_string(taskId) + " ";
    {
        // Whatever was read from under the root can no longer be told from its going away.
        std::lock_guard<std::mutex> lock(pendingMutex);
        qDeleteAll(pendingEvents);
        pendingEvents.clear();
    }
    handOnDue_.reset();
    notifier.close();
    // Only the messages and the safety error depend on this result; the wait below takes place
    // either way.
    if (suspended_tasks::instance().suspend(taskId)) {
        logger::instance()->log(taid + "Le dossier \"" + root +
                                    "\" a ete deplace, renomme ou supprime : la tache est suspendue, rien n'est "
                                    "supprime sur la plateforme",
                                loglevel::error);
        const translations& texts = *translations::instance();
        logger::instance()->log(texts.tr("TL_GUI_TASK_DIRECTORY_NOT_FOUND") +
                                    texts.tr("TL_GUI_TASK_DIRECTORIES_NOT_FOUND3", root) +
                                    texts.tr("TL_GUI_TASK_DIRECTORY_NOT_FOUND2"),
                                loglevel::all, guilogging::error);
        error_manager::instance()->add_local_safety_error(local_safety_reason::task_folder_missing, root);
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(waitMutex_);
            // The predicate absorbs spurious wake-ups, so the sleep ends early only for stop().
            waitCondition_.wait_for(lock, std::chrono::milliseconds(root_check_ms.load()),
                                    [this] { return stopping_.load(); });
        }
        if (stopping_.load()) return false;
        // Both tests must pass. A folder that is there but cannot be opened yet leads to another
        // round, and leaving the loop means the watch is open again.
        if (plat::read_entry_status(root).kind == plat::entry_kind::directory && openRoot(rootPath)) break;
    }
    logger::instance()->log(taid + "Un dossier est de nouveau a la place de \"" + root + "\" : la tache reprend",
                            loglevel::info);
    error_manager::instance()->remove_local_safety_error(local_safety_reason::task_folder_missing, root);
    if (const auto notices = seam<user_notices>::get())
        notices->notify(root, translations::instance()->tr("TL_GUI_TASK_DIRECTORY_BACK", root));
    // The watch is already open here, so changes made from now on are reported, and the comparison
    // covers what happened while nothing was watched.
    suspended_tasks::instance().resume(taskId);
    askCacheComparison();
    return true;
}

// Returns whether the full interval may start over, not whether a comparison took place: with none
// registered the answer is still true. On false, run() tries again after at most
// busy_task_recheck.
bool FolderWatcher::compareWhenQuiet() {
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        if (!pendingEvents.isEmpty()) return false;
    }
    // What the client knows of the folder matches the disk only once nothing of the task is on
    // its way; the start-up compares by itself.
    EventManager* manager = EventManager::existing();
    if (!manager || manager->syncPhase() != 3 || suspended_tasks::instance().is_suspended(taskId) ||
        manager->hasTaskWork(taskId))
        return false;
    const auto comparison = seam<task_cache_comparison>::get();
    if (comparison) comparison->look_again_at_task(taskId);
    return true;
}

// A missing comparison service and a refused request end the same way, with an error in the log;
// nothing is tried again from here.
void FolderWatcher::askCacheComparison() const {
    const auto comparison = seam<task_cache_comparison>::get();
    if (comparison && comparison->compare_task_cache(taskId)) return;
    logger::instance()->log("[WATCHER] taid=" + std::to_string(taskId) +
                                " La comparaison du cache local n'a pas pu etre demandee : les changements perdus "
                                "seront rattrapes au prochain demarrage",
                            loglevel::error);
}

// The comparison is asked for each time the limit is met, as changes may be missed each time, but
// the user is told once.
void FolderWatcher::reportWatchLimit() {
    askCacheComparison();
    if (limitReported_) return;
    limitReported_ = true;
    logger::instance()->log(translations::instance()->tr("TL_GUI_WATCH_LIMIT_REACHED", rootPath.toStdString()),
                            loglevel::error, guilogging::error);
}

// Turns one batch into records owned by the caller, in the order of the changes. A rename comes as
// two entries: old name "a.txt" then new name "b.txt" give a single move whose path is the old
// place and whose secondPath is the new one. The old name is remembered within this batch only.
QList<LocalEventEntity*> FolderWatcher::parseChanges(const std::vector<plat::change_record>& records) {
    // One time for the whole batch, so its records settle together.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    const std::string root = rootPath.toStdString();
    QList<LocalEventEntity*> parsed;
    std::string renamed_from;
    for (const plat::change_record& record : records) {
        const std::string path = root + record.name;
        if (is_skipped_name(path)) continue;
        // A link is never followed nor synchronised; its removal concerns nothing synchronised.
        if (record.action != plat::change_removed && record.action != plat::change_renamed_old_name &&
            plat::is_symbolic_link(path)) {
            report_skipped_link(path);
            // The old name belonged to this link. Left in place, it would be paired with the next
            // new name of the batch and make a false move.
            if (record.action == plat::change_renamed_new_name) renamed_from.clear();
            continue;
        }
        // This is the state on disk now, not at the time of the change. An entry that was removed
        // is normally missing by this point, so its deletion carries isFile false even if it was a
        // file.
        const plat::entry_status status = plat::read_entry_status(path);
        const bool is_file = status.kind == plat::entry_kind::regular;
        switch (record.action) {
        case plat::change_added:
            parsed.append(new_record(taskId, LocalElementCreated, path, is_file, now));
            // A folder may arrive with its contents already inside, so they are listed from the
            // disk. A path that has vanished meanwhile also comes here, and the walk finds
            // nothing.
            if (!is_file) addFolderContents(path, parsed);
            break;
        case plat::change_removed:
            parsed.append(new_record(taskId, LocalElementDeleted, path, is_file, now));
            break;
        case plat::change_modified:
            // Writes are reported for files only. A file gone by the time its write is read (its
            // folder moved on within the same read) is still handed on, at the place written: the
            // event manager carries it along the move.
            if (is_file || status.kind == plat::entry_kind::missing)
                parsed.append(new_record(taskId, LocalElementCreated, path, true, now));
            // More than one link means the same content has other names, and the write was
            // reported for just one of them.
            if (is_file && status.links > 1) addOtherNames(path, status, parsed, now);
            break;
        case plat::change_renamed_old_name:
            renamed_from = path;
            break;
        case plat::change_renamed_new_name: {
            // A new name without its old one: the element simply appeared here.
            if (renamed_from.empty()) {
                parsed.append(new_record(taskId, LocalElementCreated, path, is_file, now));
                if (!is_file) addFolderContents(path, parsed);
                break;
            }
            LocalEventEntity* move = new_record(taskId, LocalElementMoved, renamed_from, is_file, now);
            move->setSecondPath(path);
            parsed.append(move);
            renamed_from.clear();
            break;
        }
        default:
            break;
        }
    }
    return parsed;
}

// Adds a creation record for every other name of a hard-linked file. The search result is kept in
// linkedNames_ under device and inode, and dropped once older than settleDelay, so repeated writes
// do not each search the whole root.
void FolderWatcher::addOtherNames(const std::string& written, const plat::entry_status& status,
                                  QList<LocalEventEntity*>& out, std::int64_t now) {
    // A file being written is reported at every write: its other names are looked for once
    // until its records settle.
    for (auto it = linkedNames_.begin(); it != linkedNames_.end();)
        it = now - it->second.found_at > settleDelay ? linkedNames_.erase(it) : std::next(it);
    const auto key = std::make_pair(status.device, status.inode);
    auto known = linkedNames_.find(key);
    if (known == linkedNames_.end()) {
        const std::string root = rootPath.toStdString();
        linked_names found{other_hard_link_names(root, written, status.device, status.inode, status.links,
                                                 [](const std::string& path) {
                                                     return is_skipped_name(path) || plat::hidden_mark(path);
                                                 }),
                           now};
        // The list is kept whole and the written name is filtered out below, because a later write
        // may come through another name of the same file.
        known = linkedNames_.insert_or_assign(key, std::move(found)).first;
    }
    for (const std::string& other : known->second.names)
        if (other != written) out.append(new_record(taskId, LocalElementCreated, other, true, now));
}

// Without the FollowSymlinks flag the iterator does not enter linked folders, so skipping the link
// itself is enough to leave out what it points to.
void FolderWatcher::addFolderContents(const std::string& folder, QList<LocalEventEntity*>& out) const {
    QDirIterator it(QString::fromStdString(folder), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const std::string path = it.next().toStdString();
        if (is_skipped_name(path) || plat::hidden_mark(path)) continue;
        if (it.fileInfo().isSymLink()) {
            report_skipped_link(path);
            continue;
        }
        // Time 0 makes the entry count as settled at once. It still does not overtake its folder:
        // handOnSettled() keeps back whatever lies below a folder that is itself waiting.
        out.append(new_record(taskId, LocalElementCreated, path, it.fileInfo().isFile(), 0));
    }
}

void FolderWatcher::mergeDuplicates() { pendingEvents.merge_repeats(rootPath.toStdString()); }

// Looks only at neighbours, a deletion directly followed by a creation, and needs pendingMutex
// held. A file must match the cached entry of the old path in name and size: "/r/a/x.pdf" deleted
// and "/r/b/x.pdf" created, both 1200 bytes, become a move, whereas a different file name stays
// two events. A folder is recognised by its marker.
void FolderWatcher::fuseMoves() {
    for (int i = 0; i + 1 < pendingEvents.size(); ++i) {
        LocalEventEntity* deletion = pendingEvents[i];
        LocalEventEntity* creation = pendingEvents[i + 1];
        if (deletion->type != LocalElementDeleted || creation->type != LocalElementCreated) continue;
        bool fuse = false;
        if (creation->isFile) {
            // If something exists at the old path, the file has not left it, so the new one is a
            // copy or a replacement.
            if (genericfilesystem::exists_utf8(deletion->path)) continue;
            const auto cached = databasemanager::instance()->getFileByPath(QString::fromStdString(deletion->path),
                                                                           taskId, true);
            std::uint8_t error = 0;
            // The operands run from left to right, so error is filled by the size call before it
            // is tested; an unreadable size never makes a move.
            fuse = cached && cached->name == genericfilesystem::file_name_utf8(creation->path) &&
                   static_cast<std::uint64_t>(cached->size) ==
                       genericfilesystem::file_size_utf8(creation->path, &error) &&
                   !error;
        } else {
            const std::int64_t id =
                folder_tree_registry::instance()->id_by_path(taskId, deletion->path, false, true, local_tree_index);
            // The id known for the old path must be the one marked in the new folder. It is then
            // kept on the record for whoever handles the move.
            if (holds_marker(creation->path, id)) {
                fuse = true;
                creation->knownRemoteId = id;
            }
        }
        if (!fuse) continue;
        logstream::debug(1, QStringLiteral("[WATCHER] ")) << kind_of(*creation) << " DELETION [" << deletion->path
                                                          << "]" << " + CREATION [" << creation->path
                                                          << "] fused into :\n" << kind_of(*creation) << " MOVE ["
                                                          << deletion->path << "] -> [ " << creation->path << "]";
        // The creation becomes the move and keeps its own time stamp. Its path must be copied to
        // secondPath before being overwritten by the old one.
        creation->setType(LocalElementMoved);
        creation->setSecondPath(creation->path);
        creation->setPath(deletion->path);
        pendingEvents.changed_in_place();
        // The move slides into position i, so the loop's increment goes on to the record after it:
        // deletion, creation, X becomes move, X, and X is looked at next.
        delete pendingEvents.takeAt(i);
    }
}

// Decides on the settled deletions as a group, with pendingMutex held. If held stays empty, they
// go on as plain deletions; if it is filled and wait is false, they go to the mass deletion hold;
// if it is filled and wait is true, they stay pending until the burst is over.
void FolderWatcher::judgeDeletions(std::int64_t now, std::unordered_set<const LocalEventEntity*>& held,
                                   bool& wait, std::size_t& count) {
    std::vector<LocalEventEntity*> candidates;
    std::vector<std::string> paths;
    std::vector<std::string> settling;
    EventManager* manager = EventManager::instance();
    for (LocalEventEntity* record : pendingEvents) {
        if (record->type != LocalElementDeleted) continue;
        if (now - record->timeStamp < settleDelay) {
            settling.push_back(record->path);
            continue;
        }
        // The client's own deletions are not the user's.
        if (manager->ownDeletionAwaitsReport(record->path)) continue;
        candidates.push_back(record);
        paths.push_back(record->path);
    }
    wait = false;
    count = 0;
    if (candidates.empty()) return;
    const mass_deletion::tree_count counted = mass_deletion::count_in_local_tree(taskId, paths);
    count = counted.deleted;
    // Once a hold exists for the task, further deletions are held too, however few they are.
    const bool hold = mass_deletion_hold::instance().holds(taskId) ||
                      mass_deletion::is_mass(counted.deleted, counted.entries);
    // A large burst, or one that empties the task, still going on is judged as a whole once it
    // has settled. Its first records settle a moment before the last ones, which count too:
    // judged alone, they would go as plain deletions just before the rest made a mass deletion.
    if (!hold && !settling.empty()) {
        // The second count covers settled and settling paths together: with 3 settled and 200
        // still settling, all 203 are judged, and the 3 wait if that makes a large burst.
        paths.insert(paths.end(), settling.begin(), settling.end());
        const mass_deletion::tree_count burst = mass_deletion::count_in_local_tree(taskId, paths);
        wait = burst.deleted >= mass_deletion::lower_bound || mass_deletion::is_mass(burst.deleted, burst.entries);
    }
    if (hold || wait) held.insert(candidates.begin(), candidates.end());
}

// Gives the moment of the next hand-on, or nothing for an empty list. Needs pendingMutex held.
std::optional<std::chrono::steady_clock::time_point> FolderWatcher::nextSettling() const {
    using clock = std::chrono::steady_clock;
    if (pendingEvents.isEmpty()) return std::nullopt;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Records that have settled and still wait do so for one that has not (a folder above them,
    // a burst of deletions going on): its settling is the next time to look. The wait is never
    // longer than one settle delay, so a clock set back cannot hold records for long.
    std::int64_t soonest = now + settleDelay;
    for (const LocalEventEntity* record : pendingEvents) {
        // With a settle delay of 2000, now at 10000 and stamps 8500 and 9000, the records settle
        // at 10500 and 11000, so the result is 500 ms away. A stamp of 0 lies in the past and is
        // passed over.
        const std::int64_t settles = record->timeStamp + settleDelay;
        if (settles > now) soonest = std::min(soonest, settles);
    }
    // Stamps are wall-clock times while run() waits on the steady clock, so only the difference is
    // carried over.
    return clock::now() + std::chrono::milliseconds(soonest - now);
}

// Empties the list of settled records, each going to the EventManager or to the mass deletion
// hold, and leaves the others in their order. addLocalEvent() is called with pendingMutex held, so
// it must not call back on this thread into methods that lock it, such as holdsContentAt().
void FolderWatcher::handOnSettled() {
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    QList<SharedLocalEvent> toHold;
    std::size_t heldCount = 0;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        std::unordered_set<const LocalEventEntity*> judged;
        bool wait = false;
        judgeDeletions(now, judged, wait, heldCount);
        bool counted = false;
        // Folders that arrived and still settle: what lies below one waits for it, or the entries of
        // a folder moved in would reach the queue before the folder itself and be refused there.
        std::vector<std::string> settling_folders;
        // The index moves on only when a record stays; removing one brings the next to the same
        // position.
        for (int i = 0; i < pendingEvents.size();) {
            LocalEventEntity* record = pendingEvents[i];
            const bool below_settling =
                std::any_of(settling_folders.begin(), settling_folders.end(), [&](const std::string& folder) {
                    return path_lies_below(record->path, folder) || path_lies_below(record->secondPath, folder);
                });
            // For example, "/r/new" has just been created and "/r/new/a.txt" has stamp 0: the file
            // is settled, but it stays because its folder does. Only folders met earlier in the
            // list are considered.
            if (below_settling || now - record->timeStamp < settleDelay || (wait && judged.count(record) != 0)) {
                // A folder kept back for any reason is added, so waiting passes down through
                // nested folders. For a move it is the destination that counts, as that is where
                // new entries appear.
                if (!record->isFile && record->type == LocalElementCreated) settling_folders.push_back(record->path);
                if (!record->isFile && record->type == LocalElementMoved) settling_folders.push_back(record->secondPath);
                ++i;
                continue;
            }
            if (!counted) {
                logstream::debug(1, QStringLiteral("[WATCHER] "))
                    << std::to_string(pendingEvents.size()) << " event(s)";
                counted = true;
            }
            if (judged.count(record) != 0) {
                // Deletions still waiting for a burst were kept above, so this one is to be held.
                // A copy is taken because the pending record is deleted just below.
                toHold.append(SharedLocalEvent(new LocalEventEntity(*record)));
                logstream::debug(1, QStringLiteral("[WATCHER] DELETION HELD [")) << record->path << "]";
                delete pendingEvents.takeAt(i);
                continue;
            }
            // The record is read again for the log and then deleted, so the receiver may not keep
            // a reference to it.
            EventManager::instance()->addLocalEvent(*record);
            switch (record->type) {
            case LocalElementCreated:
                logstream::debug(1, QStringLiteral("[WATCHER] ")) << kind_of(*record) << " CREATION [" << record->path << "]";
                break;
            case LocalElementDeleted:
                logstream::debug(1, QStringLiteral("[WATCHER] DELETION [")) << record->path << "]";
                break;
            case LocalElementMoved:
                logstream::debug(1, QStringLiteral("[WATCHER] "))
                    << kind_of(*record) << " MOVE [" << record->path << "] -> [" << record->secondPath << "]";
                break;
            default:
                break;
            }
            delete pendingEvents.takeAt(i);
        }
    }
    // The hold is dealt with after pendingMutex has been released.
    if (toHold.isEmpty()) return;
    mass_deletion_hold& hold = mass_deletion_hold::instance();
    // The deletions first try to join a hold already open for the task; a new one, with the count
    // from judgeDeletions(), is opened only if that fails.
    if (!hold.join(taskId, toHold))
        hold.hold(taskId, without_trailing_slash(rootPath), heldCount, toHold, mass_deletion::fetch_back);
}
