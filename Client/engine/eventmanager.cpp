// The event manager's instance and its local entry points.

#include "engine/eventmanager.h"

#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/system_helpers.h"
#include "engine/folder_markers.h"
#include "engine/folder_tree_registry.h"
#include "engine/path_state_store.h"
#include "engine/queued_folder_moves.h"
#include "engine/sync_changes.h"
#include "engine/synced_content.h"
#include "engine/tree_walk.h"
#include "filesystem/genericfilesystem.h"
#include "platform/entry_status.h"

#include <QFile>

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

namespace {
std::unique_ptr<EventManager> current;
// The same object for readers on other threads (the GUI asks whether the engine has one yet).
std::atomic<EventManager*> published{nullptr};

// An entry found in a folder moved while the client was stopped goes along with the folder's
// move only when the local tree holds it at the old place (with the content it records for a
// file); anything made or changed there meanwhile is the platform's to learn from its own creation.
bool travels_with_folder(const LocalEventEntity& inner, const std::string& old_place, const std::string& new_place) {
    auto* registry = folder_tree_registry::instance();
    const std::string before = old_place + inner.path.substr(new_place.size());
    if (!inner.isFile) return registry->id_by_path(inner.taskId, before, false, true, local_tree_index) != 0;
    const std::unique_ptr<FileInfo> known = registry->file_by_path(inner.taskId, before, local_tree_index);
    // A rewrite in place keeps the size: the content decides where the tree records one.
    return known && genericfilesystem::exists_utf8(inner.path) &&
           genericfilesystem::file_size_utf8(inner.path) == known->size &&
           (known->hash.empty() || holds_synced_content(*known, inner.path));
}

// An element the local tree holds inside a folder, by its path relative to that folder.
struct held_element {
    std::string relative;
    bool is_file;
    std::int64_t id;
};

// Parents before their content.
void list_held_elements(const FolderInfo& folder, const std::string& relative, std::vector<held_element>& out) {
    for (const FileInfo* file : folder.files)
        if (file) out.push_back({relative + "/" + file->name, true, file->id});
    for (const FolderInfo* sub : folder.folders) {
        if (!sub) continue;
        out.push_back({relative + "/" + sub->name, false, sub->id});
        list_held_elements(*sub, relative + "/" + sub->name, out);
    }
}

// The comparison saw only the old place gone, not what the folder lost before or after its move:
// once the move is sent, the platform would keep at the new place what the disk no longer has
// there. Each such element is a deletion at the new place, the topmost one only for a subfolder.
// A subfolder that a start-up creation carries the marker of moved on its own and is left to it.
QList<SharedLocalEvent> deletions_missing_after_move(const LocalEventEntity& move, std::int64_t folder_id,
                                                     const std::string& new_place,
                                                     const QList<SharedLocalEvent>& events) {
    std::vector<held_element> held;
    folder_tree_registry::instance()->with_entry(move.taskId, [&](folder_manager* entry) {
        if (const FolderInfo* folder = tree_walk::folder_in(entry, folder_id, true))
            list_held_elements(*folder, std::string(), held);
    });
    // Gathered once: a moved folder can hold thousands of elements and the start-up as many events.
    std::unordered_set<std::int64_t> claimed;
    std::unordered_set<std::string> reported_there;  // the comparison found them at the new place
    for (const SharedLocalEvent& e : events) {
        if (!e || e->type != LocalElementCreated) continue;
        reported_there.insert(e->path);
        if (!e->done && !e->isFile) claimed.insert(e->knownRemoteId);
    }
    QList<SharedLocalEvent> deletions;
    std::vector<std::string> settled;
    for (const held_element& element : held) {
        const std::string path = new_place + element.relative;
        if (std::any_of(settled.begin(), settled.end(),
                        [&](const std::string& folder) { return path_lies_below(path, folder); }))
            continue;
        if (reported_there.count(path)) continue;
        // A link in its place, or a path out of reach while long paths are off, says nothing of it.
        const bool out_of_sight = plat::is_symbolic_link(path) || exceeds_classic_path_limit(path);
        if (!out_of_sight && genericfilesystem::exists_utf8(path)) continue;
        if (!element.is_file) settled.push_back(path);
        if (out_of_sight || (!element.is_file && claimed.count(element.id))) continue;
        logger::instance()->log(element.is_file
                                    ? "[CCL] Un fichier a ete supprime depuis que le cache a ete fait fina=\"" + path + "\""
                                    : "[CCL] Le sous dossier a ete supprime depuis la derniere mise en cache fona=\"" +
                                          path + "\"",
                                loglevel::debug);
        auto deletion = SharedLocalEvent::create();
        deletion->setPath(path);
        deletion->setType(LocalElementDeleted);
        deletion->setTaskId(move.taskId);
        deletion->isFile = element.is_file;
        deletion->knownRemoteId = element.is_file ? 0 : element.id;
        deletions.append(deletion);
    }
    return deletions;
}

// A report of a folder moved away from a place where the trees now hold another folder (one the
// client renamed or moved there since, whose marker stands there and not at the report's
// destination): what is queued below that place is the other folder's and stays there.
bool moves_what_the_trees_hold_there(const LocalEventEntity& move) {
    if (move.isFile || move.type != LocalElementMoved || move.path.empty() || move.secondPath.empty()) return true;
    const std::int64_t id =
        folder_tree_registry::instance()->id_by_path(move.taskId, move.path, false, true, local_tree_index);
    return id == 0 || !marker_stayed_behind(id, move.path, move.secondPath);
}
}  // namespace

EventManager* EventManager::instance() {
    if (!current) {
        current.reset(new EventManager);
        published.store(current.get(), std::memory_order_release);
    }
    return current.get();
}

void EventManager::destroy_instance() {
    published.store(nullptr, std::memory_order_release);
    // Every thread of the engine ends while the instance is still the one it reaches: one that
    // asked for the instance after the reset would make a new one.
    if (current) {
        wait_for_sync_change_cancellations();
        current->stopThreads();
    }
    current.reset();
}

EventManager* EventManager::existing() { return published.load(std::memory_order_acquire); }

void EventManager::addLocalEvent(LocalEventEntity event) {
    if (is_marker_path(event.path)) {
        handleMarkerEvent(event);
        return;
    }
    SharedLocalEvent shared(new LocalEventEntity(event));
    if (matchIgnoredLocalChange(shared)) return;
    // Read before the queue is locked: the trees take their own lock.
    const bool carries_queued = moves_what_the_trees_hold_there(*shared);
    // The watcher reports a rename as one move; the client announces its own as a deletion and
    // a creation, which must not stay behind to swallow later changes at those paths.
    if (matchOwnMove(shared)) {
        if (!shared->isFile && carries_queued) {
            std::lock_guard<std::mutex> lock(local_queue_mutex_);
            localEventQueue.rewrite([&](QList<SharedLocalEvent>& queue) {
                return carry_queued_changes_along(queue, *shared, folder_move_stage::applied);
            });
        }
        return;
    }
    takeOwnDeletionOfMove(shared);
    // Read before the report is carried: it is the other file's only when it is not carried.
    const SharedLocalEvent moved_too = movedFileChangedBeforeItsMove(*shared);
    followOwnFolderMoves(*shared);
    {
        std::lock_guard<std::mutex> lock(local_queue_mutex_);
        localEventQueue.append(shared);
        if (carries_queued)
            localEventQueue.rewrite([&](QList<SharedLocalEvent>& queue) {
                return carry_queued_changes_along(queue, *shared, folder_move_stage::queued);
            });
        if (moved_too) localEventQueue.append(moved_too);
    }
    wakeLocalPipeline();
}

void EventManager::addLocalEvents(const QList<SharedLocalEvent>& events) {
    for (const SharedLocalEvent& event : events) {
        if (!event) continue;
        if (is_marker_path(event->path)) {
            handleMarkerEvent(*event);
            continue;
        }
        if (event->done) continue;
        {
            std::lock_guard<std::mutex> lock(local_queue_mutex_);
            if (event->type == LocalElementMoved)
                localEventQueue.prepend(event);
            else
                localEventQueue.append(event);
        }
        wakeLocalPipeline();
    }
}

void EventManager::pushFrontLocalEvent(LocalEventEntity event) {
    SharedLocalEvent shared(new LocalEventEntity(std::move(event)));
    {
        std::lock_guard<std::mutex> lock(local_queue_mutex_);
        localEventQueue.prepend(shared);
    }
    // Often the batch's copy of the event it handles, which it marks done after this.
    ++localRequeues_;
    wakeLocalPipeline();
}

void EventManager::addHeldLocalEvent(LocalEventEntity event) {
    holdLocalEvent(SharedLocalEvent(new LocalEventEntity(std::move(event))));
}

void EventManager::holdLocalEvent(SharedLocalEvent event) {
    {
        std::lock_guard<std::mutex> lock(held_local_mutex_);
        heldLocalEvents.append(std::move(event));
    }
    wakeLocalPipeline();
}

void EventManager::deleteLocalFile(const QString& path) {
    {
        std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
        clientDeletedFiles.append(path);
    }
    QFile::remove(path);
}

void EventManager::fuseStartupMoves(QList<SharedLocalEvent>& events) {
    auto* registry = folder_tree_registry::instance();
    QList<SharedLocalEvent> missing;
    for (const SharedLocalEvent& created : events) {
        if (!created || created->type != LocalElementCreated || created->isFile ||
            created->knownRemoteId == 0)
            continue;
        const std::string old_place = registry->folder_local_path(created->taskId, created->knownRemoteId);
        const bool old_place_exists = !old_place.empty() && genericfilesystem::exists_utf8(old_place);
        const std::string new_place = created->path;

        SharedLocalEvent deletion;
        for (const SharedLocalEvent& other : events) {
            if (other && other->path == old_place && other->type == LocalElementDeleted &&
                other->knownRemoteId != 0) {
                deletion = other;
                break;
            }
        }
        if (!deletion) continue;
        // Another creation with the same marker fused with this deletion already.
        const bool first_fuse = !deletion->done;
        deletion->markDone();
        created->secondPath = new_place;
        created->path = old_place;
        created->type = LocalElementMoved;
        // What the folder holds travels with it; only then may its inner creations go.
        if (old_place_exists) continue;
        for (const SharedLocalEvent& inner : events) {
            if (inner && inner != created && inner->type == LocalElementCreated &&
                inner->knownRemoteId != 0 && path_lies_below(inner->path, new_place) &&
                travels_with_folder(*inner, old_place, new_place))
                inner->markDone();
        }
        if (first_fuse) missing += deletions_missing_after_move(*created, created->knownRemoteId, new_place, events);
    }
    // After the moves, which they follow when handled.
    events += missing;
}

void EventManager::markQueuedPathsSyncing() {
    log_debug("[DBG] Parsing des overlays impactes par les evenements");
    const auto states = seam<path_state_store>::get();
    const auto mark = [&](const QList<SharedLocalEvent>& events) {
        if (!states) return;
        for (const SharedLocalEvent& event : events)
            if (event) states->set_path_state(event->taskId, event->path, 2, true);
    };
    mark(localEventQueueCopy());
    mark(heldLocalEventsCopy());
    log_debug("[DBG] Parsing des overlays impactes par les evenements termine");
}

QList<SharedLocalEvent> EventManager::localEventQueueCopy() {
    std::lock_guard<std::mutex> lock(local_queue_mutex_);
    return localEventQueue.events();
}

QList<SharedLocalEvent> EventManager::heldLocalEventsCopy() {
    std::lock_guard<std::mutex> lock(held_local_mutex_);
    return heldLocalEvents.events();
}

QStringList EventManager::clientDeletedFilesCopy() {
    std::lock_guard<std::mutex> lock(ignored_changes_mutex_);
    return clientDeletedFiles;
}

void EventManager::dropHeldLocalEvents(int task_id) { drop_task_events(held_local_mutex_, heldLocalEvents, task_id); }
