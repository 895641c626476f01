// Selective-sync changes: recording, superseding and resolving them.

#include "engine/sync_changes.h"

#include "api/apimanager.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "database/databasemanager.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/sync_state_flags.h"
#include "filesystem/genericfilesystem.h"

#include <QMap>
#include <QSet>

#include <memory>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// The cancellations running beside their caller; the event manager waits for them before it goes.
std::mutex cancellations_mutex;
// Signalled when running_cancellations falls back to 0.
std::condition_variable cancellations_done;
// Guarded by cancellations_mutex.
int running_cancellations = 0;

// Flushed at each call, so the text does not linger in the stdout buffer.
void out(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// dotted(42, 6) gives "....42"; a number wider than the field is kept whole.
QString dotted(std::int64_t value, int width) { return QString::number(value).rightJustified(width, '.'); }

QString letters(int word, int s, int d, int f) {
    return QString(word & s ? "S" : ".") + (word & d ? "D" : ".") + (word & f ? "F" : ".");
}

// Translates one group of flags of a change type (the on or the off flags) into the SyncS, SyncD
// and SyncF bits that folders are stored with.
int mask_of_group(int word, int s, int d, int f) {
    return (word & s ? SyncS : 0) | (word & d ? SyncD : 0) | (word & f ? SyncF : 0);
}

// A change without a task id counts as one of task 1.
int task_of(const SyncChange& change) { return change.task_id != 0 ? change.task_id : 1; }

// The task whose root holds the path, else the one given.
int task_of_path(const QString& path, int fallback) {
    folder_tree_registry* registry = folder_tree_registry::instance();
    for (int task : registry->task_ids()) {
        const std::string root = registry->root_path(task);
        // A task without a root path is passed over; among the others the first match in the
        // registry's order wins.
        if (!root.empty() && genericfilesystem::is_sub_path(root, path.toStdString(), true)) return task;
    }
    return fallback;
}

// The numbers are the event types used below: 3 and 5 for a file created and deleted, 6 and 8 for
// a folder. Another type is printed as its number.
void print_event(int type, std::int64_t target, std::int64_t parent, std::int64_t change) {
    QString kind;
    switch (type) {
    case 3: kind = "+F"; break;
    case 5: kind = "-F"; break;
    case 6: kind = "+D"; break;
    case 8: kind = "-D"; break;
    default: kind = QString::number(type).rightJustified(2, ' ');
    }
    out(QString("\t+event [%1] target:%2 parent:%3 change:%4\n")
            .arg(kind, dotted(target, 6), dotted(parent, 6), dotted(change, 4)));
}

// Builds the event without queueing it, so add_step can gather a whole tree before the first event
// goes out. The change's id travels with the event and ties the two together.
RemoteEventEntity change_event(int type, int task, std::int64_t target, std::int64_t parent, std::int64_t change) {
    RemoteEventEntity event;
    event.setType(type);
    event.taskId = task;
    event.targetId = target;
    event.parentId = parent;
    event.raisedByChange = 1;
    event.syncChangeId = change;
    return event;
}

// Files first, then each subfolder followed by its own content, while the folder may be
// downloaded from.
void collect_content(const FolderInfo& folder, int task, std::int64_t change, QList<RemoteEventEntity>& events) {
    // A folder that cannot be downloaded from still gets its own creation, queued by its parent's
    // call, but nothing below it is listed.
    if (!folder.can_download) return;
    for (const FileInfo* file : folder.files)
        events.append(change_event(3, task, file->id, folder.id, change));
    for (const FolderInfo* sub : folder.folders) {
        events.append(change_event(6, task, sub->id, folder.id, change));
        collect_content(*sub, task, change, events);
    }
}

// Answers whether nothing is left to wait for.
bool add_step(const SyncChange& change, int task) {
    if ((change.type & (add_s | add_d | add_f | add_r)) == 0) return true;
    // No folder: nothing to add (listed, id 0 would be the whole account).
    if (change.target_id == 0) return true;
    out("ADD\n");
    databasemanager* db = databasemanager::instance();
    // With add_s alone the folder itself is enough: one event is raised and the platform is not
    // asked for the tree. A refused event leaves nothing to wait for, hence true.
    if ((change.type & (add_s | add_d | add_f | add_r)) == add_s) {
        if (!EventManager::raiseRemoteFolderCreated(task, change.target_id, change.parent_id, 1, change.id)) return true;
        print_event(6, change.target_id, change.parent_id, change.id);
        db->setEventCount(change.id, 1);
        return false;
    }
    apifunctions api = apimanager::instance()->get_api();
    const folder_tree_result tree = api.get_folder_tree(change.target_id, -1, 0);
    // A subtree with branches that could not be listed would finish the change without them.
    if (!tree.tree || tree.code != API_OK) {
        const char* reason = tree.code == API_NOT_FOUND           ? "error, target folder infos does not exist"
                             : tree.code == API_PERMISSION_DENIED ? "error, permission denied"
                                                : "error request for target folder infos failed";
        logger::instance()->log("[DBG] Sync change [" + describe_sync_change(change).toStdString() + "] " + reason,
                                loglevel::error);
        // False keeps the change stored and its on bits unset, since resolve_sync_change finishes
        // a change only when both steps answer true.
        return false;
    }
    QList<RemoteEventEntity> events;
    // The folder's own creation leads the list, ahead of the content that goes into it. Without
    // add_s only the content is queued.
    if (change.type & add_s) events.append(change_event(6, task, change.target_id, change.parent_id, change.id));
    collect_content(*tree.tree, task, change.id, events);
    for (const RemoteEventEntity& event : events) {
        print_event(event.type, event.targetId, event.parentId, change.id);
        EventManager::instance()->appendRemoteEvent(SharedRemoteEvent(new RemoteEventEntity(event)));
    }
    db->setEventCount(change.id, events.size());
    return events.isEmpty();
}

bool delete_step(const SyncChange& change, int task) {
    if ((change.type & (del_s | del_d | del_f)) == 0) return false;
    out("DEL\n");
    databasemanager* db = databasemanager::instance();
    // With del_s one deletion is raised, for the folder itself; del_d and del_f are then not
    // looked at and no event count is stored.
    if (change.type & del_s) {
        if (!EventManager::raiseRemoteFolderDeleted(task, change.target_id, change.parent_id, 1, change.id)) return false;
        print_event(8, change.target_id, change.parent_id, change.id);
        return true;
    }
    int count = 0;
    if (change.type & del_d) {
        QSet<qint64> below;
        db->getSubFolderIds(task, change.target_id, below, true, false);
        for (qint64 id : below) {
            // A refused deletion is not counted: the stored count covers only events that were
            // really raised.
            if (!EventManager::raiseRemoteFolderDeleted(task, id, change.target_id, 1, change.id)) continue;
            print_event(8, id, change.target_id, change.id);
            ++count;
        }
    }
    if (change.type & del_f) {
        QList<qint64> files;
        db->getFileIds(task, change.target_id, files, true);
        for (qint64 id : files) {
            if (!EventManager::raiseRemoteFileDeleted(task, id, change.target_id, 1, change.id)) continue;
            print_event(5, id, change.target_id, change.id);
            ++count;
        }
    }
    // If two subfolder deletions and one file deletion were raised, 3 is stored and the answer is
    // false, so the change stays. With none raised the answer is true.
    db->setEventCount(change.id, count);
    return count == 0;
}

void bits_step(const SyncChange& change, int task, bool enable) {
    // Each call reads only its own group: type 0x0301 has nothing among its off flags, so the
    // disabling call returns at the next line.
    const int mask = enable ? mask_of_group(change.type, on_s, on_d, on_f) : mask_of_group(change.type, off_s, off_d, off_f);
    if (mask == 0) return;
    out(QString(enable ? "\tenable  [%1] target:%2\n" : "\tdisable [%1] target:%2\n")
            .arg(letters(mask, SyncS, SyncD, SyncF), dotted(change.target_id, 6)));
    if (enable)
        enable_sync_bits(task, change.target_id, &mask);
    else
        disable_sync_bits(task, change.target_id, &mask);
}

}  // namespace

// The type holds four groups of four bits, from the lowest: add, del, on, off. A group without a
// flag becomes blanks of the same width, so the columns stay aligned: 0x0301 shows its add and on
// groups and leaves the del and off columns empty.
QString describe_sync_change(const SyncChange& change) {
    const int t = change.type;
    const QString add = t & 0x000F ? "add:" + QString(t & add_s ? "S" : ".") + (t & add_r ? "R" : ".") +
                                          (t & add_d ? "D" : ".") + (t & add_f ? "F" : ".")
                                    : QString();
    const QString del = t & 0x00F0 ? "del:" + letters(t, del_s, del_d, del_f) : QString();
    const QString on = t & 0x0F00 ? "on:" + letters(t, on_s, on_d, on_f) : QString();
    const QString off = t & 0xF000 ? "off:" + letters(t, off_s, off_d, off_f) : QString();
    return QString("%1 %2 %3 %4 id:%5 target:%6 parent:%7")
        .arg(add.leftJustified(8, ' '), del.leftJustified(7, ' '), on.leftJustified(6, ' '), off.leftJustified(7, ' '),
             dotted(change.id, 4), folder_id_display_name(static_cast<std::uint64_t>(change.target_id)).rightJustified(7, '.'),
             folder_id_display_name(static_cast<std::uint64_t>(change.parent_id)).rightJustified(7, '.'));
}

// Turns a move from one mask to another into a single change appended to out_changes. Only pairs
// among 0, 1, 3 and 7 are known; equal masks, or a pair such as 2 to 7, answer false and append
// nothing.
bool compute_sync_state_changes(QList<SyncChange>& out_changes, const FolderInfo* folder, const int* current_mask,
                                const int* wanted_mask) {
    const int from = *current_mask, to = *wanted_mask;
    int type = 0;
    // -1 stands until a step stores a real count, and makes the change Pending below.
    int count = -1;
    // Read the types by their hex digits, from the right: add, del, on, off. 0 to 3 gives 0x0301,
    // an add of 1 and an on of 3; 7 to 3 gives 0x4040, a del of 4 and an off of 4. From 1 to 3
    // there is nothing to add or delete, only a bit to switch on, so its count is 0.
    if (from == 0 && to == 1) type = 0x0101;
    else if (from == 0 && to == 3) type = 0x0301;
    else if (from == 0 && to == 7) type = 0x070F;
    else if (from != 0 && (from == 1 || from == 3 || from == 7) && to == 0) type = 0x0010;
    else if (from == 1 && to == 3) { type = 0x0200; count = 0; }
    else if ((from == 1 || from == 3) && to == 7) type = 0x060E;
    else if ((from == 3 || from == 7) && to == 1) type = 0x6060;
    else if (from == 7 && to == 3) type = 0x4040;
    if (type == 0) {
        out("error\n");
        return false;
    }
    SyncChange change;
    change.target_id = folder->id;
    change.parent_id = folder->parent_id;
    change.type = type;
    change.event_count = count;
    // A change with count 0 starts as Finished, so resolving it goes straight to setting its on
    // bits and removing it.
    change.state = count == 0 ? SyncChange::Finished : SyncChange::Pending;
    out("[" + describe_sync_change(change) + "][" + QString::fromStdString(folder->name) + "]\n");
    out_changes.append(change);
    return true;
}

void set_folders_sync_state(const QList<QString>& local_folders, int wanted_mask, int task_id) {
    databasemanager* db = databasemanager::instance();
    // Grouped by task because changes are applied and masks stored one task at a time. The shared
    // pointers own the folders; the raw pointers in the lists built from them are valid only while
    // this map lives.
    QMap<int, QList<std::shared_ptr<FolderInfo>>> kept_by_task;
    for (const QString& path : local_folders) {
        const int task = task_of_path(path, task_id);
        std::unique_ptr<FolderInfo> folder = db->getFolderByPath(path, task, true);
        if (!folder) continue;
        // A mask of 0 after the lookup is read again through its own query, low byte only, so that
        // the comparison below starts from the stored mask.
        if (folder->sync_type == 0) folder->sync_type = db->getFolderSyncType(task, static_cast<qint64>(folder->id)) & 0xFF;
        kept_by_task[task].append(std::shared_ptr<FolderInfo>(folder.release()));
    }
    for (auto it = kept_by_task.begin(); it != kept_by_task.end(); ++it) {
        QList<SyncChange> changes;
        QList<FolderInfo*> stored;
        for (const auto& folder : it.value()) {
            // A folder already at the wanted mask stays in this list without producing a change.
            stored.append(folder.get());
            if (folder->sync_type != wanted_mask) {
                const int current = folder->sync_type;
                // A refused pair changes nothing, and its mask stays as it was.
                if (!compute_sync_state_changes(changes, folder.get(), &current, &wanted_mask)) stored.removeLast();
            }
        }
        // An empty list is held back, because apply_sync_changes raises its event even when it has
        // nothing to store.
        if (!changes.isEmpty()) apply_sync_changes(changes, it.key());
        db->setFolderSyncType(it.key(), stored, wanted_mask);
    }
}

// Stored changes that touch the same folders give way to the new ones. If there are any, their
// queued events must be cancelled before the new pass is raised, and that runs on a thread of its
// own; otherwise the pass is raised at once.
void apply_sync_changes(const QList<SyncChange>& changes, int task_id) {
    databasemanager* db = databasemanager::instance();
    QSet<qint64> folders;
    for (const SyncChange& change : changes) {
        folders.insert(change.target_id);
        // The set starts as the targets and the folders the database knows below them, which is
        // the area the new changes take over.
        db->getSubFolderIds(task_id, change.target_id, folders, false, true);
    }
    QList<SyncChange> stored;
    db->getSyncChanges(task_id, stored);
    QList<qint64> superseded;
    for (const SyncChange& change : stored) {
        if (folders.contains(change.parent_id)) {
            superseded.append(change.id);
            // Adding the target carries the search down to folders the database may not list. With
            // a new change on 10, a stored change of 20 under 10 is superseded and 20 joins the
            // set, so a later one of 30 under 20 goes too. This relies on the parent's change
            // coming first in the list.
            folders.insert(change.target_id);
        } else if (folders.contains(change.target_id)) {
            superseded.append(change.id);
        }
    }
    if (!superseded.isEmpty()) db->deleteSyncChange(superseded);
    // The new changes are stored before any pass may run, so that the pass finds them.
    db->addSyncChange(task_id, changes);
    if (superseded.isEmpty()) {
        EventManager::raiseSyncChangesEvent(task_id);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(cancellations_mutex);
        // Counted before the thread exists; counted inside it, a waiter could see 0 and leave
        // while the thread was still starting.
        ++running_cancellations;
    }
    // The list and the id are copied into the thread, which is detached and may outlive this call.
    std::thread([superseded, task_id] {
        // Without a running engine there is nothing queued to cancel, and a manager made here
        // would belong to this short-lived thread: the stored changes wait for the next start.
        if (EventManager* manager = EventManager::existing()) {
            // Old events go first, then the pass over the new changes is raised.
            manager->cancelSyncChangeEvents(superseded);
            EventManager::raiseSyncChangesEvent(task_id);
        }
        std::lock_guard<std::mutex> lock(cancellations_mutex);
        // Lowered only after the last use of the manager, since the waiter takes 0 to mean that no
        // thread needs it any more.
        if (--running_cancellations == 0) cancellations_done.notify_all();
    }).detach();
}

void wait_for_sync_change_cancellations() {
    std::unique_lock<std::mutex> lock(cancellations_mutex);
    // The condition is tested before sleeping, so this returns at once when nothing runs, and
    // again after each wake-up.
    cancellations_done.wait(lock, [] { return running_cancellations == 0; });
}

// Drops all the stored changes of the task, whereas apply_sync_changes drops only those that
// overlap the new ones. The cancellation runs in the calling thread, so the old events are dealt
// with before the new changes are stored and their pass raised.
bool replace_folder_selection(int task_id, const QList<SyncChange>& changes) {
    databasemanager* db = databasemanager::instance();
    QList<SyncChange> stored;
    db->getSyncChanges(task_id, stored);
    QList<qint64> ids;
    for (const SyncChange& change : stored) {
        db->deleteSyncChange(change.id);
        ids.append(change.id);
    }
    EventManager::instance()->cancelSyncChangeEvents(ids);
    db->setSyncChanges(task_id, changes);
    EventManager::raiseSyncChangesEvent(task_id);
    for (const SyncChange& change : changes) {
        // Here the bits are written at once rather than when the change is resolved. On goes
        // before off, so a bit present in both groups ends up off.
        const int on = mask_of_group(change.type, on_s, on_d, on_f);
        const int off = mask_of_group(change.type, off_s, off_d, off_f);
        if (on) db->enableFolderSyncType(task_id, change.target_id, on);
        if (off) db->disableFolderSyncType(task_id, change.target_id, off);
    }
    return true;
}

bool reset_and_raise_sync_changes() {
    const bool reset = databasemanager::instance()->resetSyncChanges();
    // Raised whatever the reset answered; the caller gets the database's answer.
    EventManager::raiseSyncChangesEvent(1);
    return reset;
}

// Takes one change a step further. A Finished one gets its on bits and is removed; a Pending one
// has its events raised and stays stored unless both steps report nothing to wait for.
void resolve_sync_change(const SyncChange& change) {
    static const char* const names[] = {"Pending", "Running", "Finished"};
    // The remainder keeps the index inside the table for a state of 3 or more.
    out("RESOLVE [" + describe_sync_change(change) + "] " + names[change.state % 3] + "\n");
    const int task = task_of(change);
    databasemanager* db = databasemanager::instance();
    // Resolving a running change again would raise its events a second time.
    if (change.state == SyncChange::Running) return;
    if (change.state == SyncChange::Finished) {
        bits_step(change, task, true);
        db->deleteSyncChange(change.id);
    } else {
        // Both results are taken before they are tested: joined in one condition, a false from the
        // first step would skip the deletions.
        const bool added = add_step(change, task);
        const bool deleted = delete_step(change, task);
        // Off bits are cleared in this pass even while events are still waited for; on bits are
        // set only once the change is done.
        bits_step(change, task, false);
        if (added && deleted) {
            bits_step(change, task, true);
            db->deleteSyncChange(change.id);
        }
    }
    // Reached for finished and pending changes alike, as either may have altered the folder's
    // bits.
    update_folder_overlay(task, change.target_id, QString(), 0);
}

// The id of the last change read serves as the cursor, so the loop moves on past a change that
// stays stored and is not disturbed when resolving removes one.
void resolve_pending_sync_changes() {
    SyncChange change;
    while (databasemanager::instance()->getNextSyncChange(change.id, change)) resolve_sync_change(change);
}
