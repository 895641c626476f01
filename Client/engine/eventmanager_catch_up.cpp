// Changes given up after their attempts are not lost: the task that held them compares its
// cached tree with the disk again, which queues what the platform still lacks, and each platform
// element whose event was given up is read again by its id, so that what the platform holds now
// comes down as a new platform event would bring it. The catch-up waits a pause that grows from
// 30 s to 30 min while changes keep being given up, and runs at once when the platform answers
// again after an outage.

#include "engine/eventmanager.h"

#include "api/apimanager.h"
#include "api/model/fileinfo.h"
#include "api/model/remote_event_types.h"
#include "core/logger.h"
#include "core/seam.h"
#include "database/taskmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/task_cache_comparison.h"
#include "filesystem/genericfilesystem.h"

#include <QMetaObject>

void EventManager::setCatchUpPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    catchUpPause.set_pauses(first, longest);
}

// An event already done has nothing to catch up. The path passed on, the second one when it is
// set, ends up only in the log line of runCatchUps: the comparison covers the whole task.
void EventManager::catchUpLocalChange(const LocalEventEntity& event) {
    if (event.done) return;
    markForCatchUp(event.taskId, event.secondPath.empty() ? event.path : event.secondPath);
}

namespace {

constexpr int most_reads_again = 5;

// The first test relies on the file event types being numbered without a gap from file_created to
// file_deleted. Types outside it and outside the folder events name no element that could be read
// by id.
bool is_element_event(int type) {
    using namespace remote_event_type;
    return (type >= file_created && type <= file_deleted) || is_folder_event(type);
}

}  // namespace

// Does both halves of the catch-up: the element is queued for a read by id, and its task is marked
// for a comparison. The place may still be empty when the registry has no path for the parent; the
// task is marked all the same.
void EventManager::catchUpRemoteChange(const RemoteEventEntity& event) {
    if (event.taskId <= 0) return;
    std::string where = event.localPath();
    if (where.empty()) where = folder_tree_registry::instance()->folder_local_path(event.taskId, event.parentId);
    readAgainLater(event);
    markForCatchUp(event.taskId, where);
}

// Queues one read per task and element. The count in catchUpReadCount is shared with runCatchUps,
// which adds to it for each read without a usable answer, so fresh events and failed reads use up
// the same allowance.
void EventManager::readAgainLater(const RemoteEventEntity& event) {
    if (event.taskId <= 0 || event.targetId <= 0 || !is_element_event(event.type)) return;
    {
        std::lock_guard<std::mutex> lock(catch_up_mutex_);
        int& reads = catchUpReadCount[{event.taskId, event.targetId}];
        if (reads >= most_reads_again) {
            log_debug_string("[DBG] L'element id=" + std::to_string(event.targetId) +
                             " taid=" + std::to_string(event.taskId) + " a deja ete relu " +
                             std::to_string(reads) + " fois : il n'est plus relu");
            return;
        }
        // An element already queued is not added twice, and the duplicate does not use up a read.
        for (const RemoteEventEntity& queued : catchUpReads)
            if (queued.taskId == event.taskId && queued.targetId == event.targetId) return;
        ++reads;
        RemoteEventEntity read;
        // The type is kept because readElementAgain takes from it whether the id is a folder's or
        // a file's, and whether a removal was given up.
        read.setType(event.type);
        read.taskId = event.taskId;
        read.targetId = event.targetId;
        read.parentId = event.parentId;
        catchUpReads.append(read);
    }
    QMetaObject::invokeMethod(
        this, [this] { scheduleCatchUp(); }, Qt::QueuedConnection);
}

// Returns true when the element is settled and false when it must be asked for again. A task that
// no longer exists counts as settled, so its reads end here.
bool EventManager::readElementAgain(const RemoteEventEntity& event) {
    using namespace remote_event_type;
    if (!TaskManager::instance()->getTask(event.taskId)) return true;
    folder_tree_registry* registry = folder_tree_registry::instance();
    apifunctions api = apimanager::instance()->get_api();
    const std::string element =
        " id=" + std::to_string(event.targetId) + " taid=" + std::to_string(event.taskId);
    const bool folder = remote_event_type::is_folder_event(event.type);
    std::int64_t parent = 0;
    ApiResponse answer = API_OTHER_ERROR;
    if (folder) {
        std::tie(parent, answer) = api.get_folder_parent_id(event.targetId);
    } else {
        const file_node_result node = api.get_file_infos(event.targetId, true);
        answer = node.second;
        if (node.first)
            parent = node.first->parent_id;
        else if (answer == API_OK)
            answer = API_OTHER_ERROR;
    }
    // A cached path means the element is known locally. This decides between a modified and a
    // created event, and whether a removal still has something to remove.
    const bool known = folder ? !registry->folder_local_path(event.taskId, event.targetId).empty()
                              : !registry->file_local_path(event.taskId, event.targetId, true).empty();
    const bool removal = event.type == file_deleted || event.type == folder_deleted;
    if (removal && (answer == API_NOT_FOUND || answer == API_PERMISSION_DENIED)) {
        log_debug_string("[DBG] Relecture de l'element" + element + " : absent de la plateforme" +
                         (known ? ", sa suppression est appliquee" : ""));
        if (known) {
            // The platform can no longer name the parent of a missing element, so the cached one
            // is used, or the event's own when the cache gives 0.
            const std::int64_t local_parent =
                folder ? registry->folder_parent_id(event.taskId, event.targetId, true)
                       : registry->file_parent_id(event.taskId, event.targetId, true);
            raiseRemoteEvent(event.type, event.taskId, event.targetId,
                             local_parent != 0 ? local_parent : event.parentId);
        }
        return true;
    }
    // A "not found" too may pass (a file being moved or replaced there): asked again later, a
    // few times.
    if (answer != API_OK || parent == 0) {
        log_debug_string("[DBG] Relecture de l'element" + element + " sans reponse exploitable (code " +
                         std::to_string(answer) + ") : elle sera refaite");
        return false;
    }
    // The new event follows what the platform holds now, not the type given up: a file_deleted
    // whose file still answers with parent 42 becomes file_modified under 42 if cached,
    // file_created otherwise.
    const int type =
        folder ? (known ? folder_modified : folder_created) : (known ? file_modified : file_created);
    log_debug_string("[DBG] Relecture de l'element" + element +
                     " : son etat sur la plateforme est applique (type=" + std::to_string(type) +
                     " parentid=" + std::to_string(parent) + ")");
    raiseRemoteEvent(type, event.taskId, event.targetId, parent);
    return true;
}

void EventManager::markForCatchUp(int task_id, const std::string& where) {
    if (task_id <= 0) return;
    {
        std::lock_guard<std::mutex> lock(catch_up_mutex_);
        // Indexing creates the task's entry, and the set keeps a place marked twice only once.
        catchUpTasks[task_id].insert(where);
    }
    // Queued, so that the wait and its pauses are handled on the event manager's own thread,
    // whichever thread marked the change.
    QMetaObject::invokeMethod(this, [this] { scheduleCatchUp(); }, Qt::QueuedConnection);
}

void EventManager::scheduleCatchUp() {
    // A wait under way also serves changes marked meanwhile, since runCatchUps takes all that has
    // gathered by then.
    if (catchUpWait.waiting()) return;
    // Quiet for longer than the longest pause: the next catch-up starts from the first again.
    if (std::chrono::steady_clock::now() - lastCatchUp > std::chrono::minutes(30)) catchUpPause.end();
    catchUpPause.begin();
    const std::chrono::milliseconds pause = catchUpPause.next_pause();
    log_debug_string("[DBG] Des changements abandonnes apres leurs tentatives seront rattrapes par une comparaison "
                     "du cache dans " + std::to_string(pause.count() / 1000) + " s");
    catchUpWait.start(pause, [this] { runCatchUps(); });
}

void EventManager::runCatchUps() {
    std::map<int, std::set<std::string>> tasks;
    QList<RemoteEventEntity> reads;
    {
        std::lock_guard<std::mutex> lock(catch_up_mutex_);
        // Swapping empties the shared lists under a short lock; the slow reads and comparisons
        // then run without it, and changes marked meanwhile go into the next round.
        tasks.swap(catchUpTasks);
        reads.swap(catchUpReads);
    }
    lastCatchUp = std::chrono::steady_clock::now();
    QList<RemoteEventEntity> read_later;
    for (const RemoteEventEntity& read : reads)
        if (!readElementAgain(read)) read_later.append(read);
    {
        std::lock_guard<std::mutex> lock(catch_up_mutex_);
        for (const RemoteEventEntity& read : read_later) {
            int& done_reads = catchUpReadCount[{read.taskId, read.targetId}];
            // The first queueing counted 1, so failed reads bring the count to 2, 3, 4 and 5, each
            // queued again; the fifth failure makes 6 and the element is dropped after five reads.
            if (++done_reads > most_reads_again) {
                log_debug_string("[DBG] L'element id=" + std::to_string(read.targetId) + " taid=" +
                                 std::to_string(read.taskId) + " n'a pu etre relu : il n'est plus relu");
                continue;
            }
            catchUpReads.append(read);
        }
    }
    const auto comparison = seam<task_cache_comparison>::get();
    for (const auto& [task_id, places] : tasks) {
        // A task removed since it was marked is dropped, not put back.
        if (!TaskManager::instance()->getTask(task_id)) continue;
        std::string listed;
        for (const std::string& place : places) listed += " \"" + place + "\"";
        log_debug_string("[DBG] Comparaison du cache taid=" + std::to_string(task_id) +
                         " pour des changements abandonnes apres leurs tentatives :" + listed);
        // The whole task, so that a folder renamed or moved meanwhile is found as a move.
        if (!comparison || !comparison->compare_task_cache(task_id)) {
            // Without a comparison, or when it reports failure, the places are merged back with
            // those marked meanwhile, and the task is tried in the next round.
            std::lock_guard<std::mutex> lock(catch_up_mutex_);
            catchUpTasks[task_id].insert(places.begin(), places.end());
        }
    }
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(catch_up_mutex_);
        again = !catchUpTasks.empty() || !catchUpReads.isEmpty();
    }
    // Whatever was put back or newly marked needs a further wait; with both lists empty the
    // catch-up rests until the next mark.
    if (again) scheduleCatchUp();
}
