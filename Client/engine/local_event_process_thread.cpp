#include "engine/local_event_process_thread.h"

#include "core/logger.h"
#include "core/logstream.h"
#include "engine/event_filter.h"
#include "engine/eventmanager.h"
#include "engine/eventworker.h"
#include "engine/folder_markers.h"
#include "engine/folder_tree_registry.h"
#include "engine/suspended_tasks.h"
#include "engine/synced_entries.h"
#include "engine/task_directions.h"
#include "engine/task_event_lists.h"
#include "engine/tasks_in_removal.h"
#include "filesystem/genericfilesystem.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char* failure_text(int type) {
    switch (type) {
    case LocalElementCreated: return "Fichier ou dossier cree";
    case LocalElementModified: return "Fichier ou dossier modifie";
    case LocalElementDeleted: return "Fichier ou dossier supprime";
    case LocalElementMoved: return "Dossier renomme ou deplace";
    case LocalElementLocked: return "Fichier verrouille";
    case LocalElementUnlocked: return "Fichier deverrouille";
    default: return "Evenement inconnu";
    }
}

void log_failure(const LocalEventEntity& event) {
    log_debug_string("[KVEvt] Impossible de traiter l'event : \"" + event.path + "\" type=" + failure_text(event.type));
}

// A task that only receives keeps its folder's own changes off the platform; locks and the
// platform's own upload requests still go through.
bool kept_local(const LocalEventEntity& event) {
    const bool content = event.type == LocalElementCreated || event.type == LocalElementModified ||
                         event.type == LocalElementDeleted || event.type == LocalElementMoved;
    if (!content || task_directions::sends_local_changes(event.taskId)) return false;
    log_debug_string("[KVEvt] Changement local non envoye, la tache ne fait que recevoir : \"" + event.path +
                     "\" taid=" + std::to_string(event.taskId));
    return true;
}

// A task whose folder was moved away sends nothing: what changed there is compared with the
// cache once the folder is back.
bool folder_away(const LocalEventEntity& event) {
    if (!suspended_tasks::instance().is_suspended(event.taskId)) return false;
    log_debug_string("[KVEvt] Changement local ignore, le dossier de la tache est absent : \"" + event.path +
                     "\" taid=" + std::to_string(event.taskId));
    return true;
}

bool waits_for_upload(const LocalEventEntity& event) {
    return (event.type == LocalElementCreated || event.type == LocalElementModified ||
            event.type == LocalElementForcedCreation) &&
           !event.done && !genericfilesystem::is_directory_utf8(event.path);
}

// A reported folder move while the folder the trees know at the old path still holds its marker
// there, and the destination does not: the folder that moved was another one (say, made, renamed
// and removed by the user while the platform's folder of that name came down, or renamed before a
// new folder given its old name took in the platform's folder of that name). Applying it would
// rename the platform's folder. The client's own making of the folder at the old path, not yet
// reported by the watcher, tells the same before the marker is written: the user moved a folder
// away from there before the client made that one.
// The client set the moved folder aside from the report's destination before the report came (a
// platform folder needed the name): the move ends where the folder stands now.
void follow_folder_set_aside(LocalEventEntity& event, std::int64_t id) {
    if (holds_marker(event.secondPath, id)) return;
    EventManager* manager = EventManager::existing();
    const std::string aside = manager ? manager->ownFolderMoveDestination(event.taskId, event.secondPath) : std::string();
    if (aside.empty() || !holds_marker(aside, id)) return;
    logstream::debug(1, QStringLiteral("[EVENT] FOLDER MOVE [")) << event.path << "] -> [" << event.secondPath
                                                               << "] follows the folder set aside to [" << aside << "]";
    event.setSecondPath(aside);
}

bool move_of_another_folder(const LocalEventEntity& event, std::int64_t id) {
    if (holds_marker(event.secondPath, id)) return false;
    if (marker_stayed_behind(id, event.path, event.secondPath)) return true;
    EventManager* manager = EventManager::existing();
    return manager && genericfilesystem::is_directory_utf8(event.path) && manager->ownCreationAwaitsReport(event.path);
}

}  // namespace

LocalEventProcessThread::LocalEventProcessThread(QObject* parent)
    : batch_thread(parent), worker(new EventWorker(1)) {}

LocalEventProcessThread::~LocalEventProcessThread() {
    shut_down();
    delete worker;
}

void LocalEventProcessThread::appendEvent(const SharedLocalEvent& event) {
    std::lock_guard<std::mutex> lock(inputMutex);
    inputEvents.append(event);
}

void LocalEventProcessThread::clearLists() {
    {
        std::lock_guard<std::mutex> lock(inputMutex);
        inputEvents.clear();
    }
    {
        std::lock_guard<std::mutex> lock(failedMutex);
        failedEvents_.clear();
    }
    std::lock_guard<std::mutex> lock(processedMutex);
    processedFiles_.clear();
}

int LocalEventProcessThread::inputEventCount() {
    std::lock_guard<std::mutex> lock(inputMutex);
    return inputEvents.size();
}

// Looked at where they are instead of in a copy: a copy shares the list's nodes, which the batch
// thread frees as it goes.
bool LocalEventProcessThread::inputHolds(const std::function<bool(const SharedLocalEvent&)>& matches) {
    std::lock_guard<std::mutex> lock(inputMutex);
    return std::any_of(inputEvents.begin(), inputEvents.end(), matches);
}

bool LocalEventProcessThread::resultsHold(const std::function<bool(const SharedLocalEvent&)>& matches) {
    if (failuresHold(matches)) return true;
    std::lock_guard<std::mutex> lock(processedMutex);
    return std::any_of(processedFiles_.begin(), processedFiles_.end(), matches);
}

bool LocalEventProcessThread::failuresHold(const std::function<bool(const SharedLocalEvent&)>& matches) {
    std::lock_guard<std::mutex> lock(failedMutex);
    return std::any_of(failedEvents_.begin(), failedEvents_.end(), matches);
}

void LocalEventProcessThread::dropTaskResults(int task_id) {
    {
        std::lock_guard<std::mutex> lock(failedMutex);
        drop_task_events_of(failedEvents_, task_id);
    }
    std::lock_guard<std::mutex> lock(processedMutex);
    drop_task_events_of(processedFiles_, task_id);
}

int LocalEventProcessThread::failedEventCount() {
    std::lock_guard<std::mutex> lock(failedMutex);
    return failedEvents_.size();
}

int LocalEventProcessThread::processedFileCount() {
    std::lock_guard<std::mutex> lock(processedMutex);
    return processedFiles_.size();
}

QList<SharedLocalEvent> LocalEventProcessThread::failedEvents() {
    std::lock_guard<std::mutex> lock(failedMutex);
    return failedEvents_;
}

QList<SharedLocalEvent> LocalEventProcessThread::processedFiles() {
    std::lock_guard<std::mutex> lock(processedMutex);
    return processedFiles_;
}

void LocalEventProcessThread::queueNewEvent(int type, int task_id, bool is_file, const std::string& path,
                                            bool at_front) {
    SharedLocalEvent event(new LocalEventEntity);
    event->setType(type);
    event->setPath(path);
    event->setTaskId(task_id);
    event->isFile = is_file;
    std::lock_guard<std::mutex> lock(inputMutex);
    if (at_front)
        inputEvents.prepend(event);
    else
        inputEvents.append(event);
}

void LocalEventProcessThread::removeFromInput(const SharedLocalEvent& event) {
    std::lock_guard<std::mutex> lock(inputMutex);
    inputEvents.removeOne(event);
}

// A moved folder the trees do not know is sent as new, with what it holds: the creations the
// watcher reported inside it under its old name were dropped, its parent being unknown. The
// caller queues the folder's own creation in front of these.
void LocalEventProcessThread::queueContentsAsNew(const LocalEventEntity& move) {
    const std::vector<synced_entry> inside = synced_entries_below(move.secondPath);
    for (auto it = inside.rbegin(); it != inside.rend(); ++it)
        queueNewEvent(LocalElementCreated, move.taskId, it->is_file, it->path, true);
}

bool LocalEventProcessThread::prepareMove(const SharedLocalEvent& event) {
    if (event->type != LocalElementMoved) return false;
    std::int64_t id = event->knownRemoteId;
    if (id == 0)
        id = folder_tree_registry::instance()->id_by_path(event->taskId, event->path, false, true, local_tree_index);
    if (event->isFile || id == 0) {
        if (!event->isFile) queueContentsAsNew(*event);
        queueNewEvent(LocalElementCreated, event->taskId, true, event->secondPath, true);
        queueNewEvent(LocalElementDeleted, event->taskId, true, event->path, true);
        event->setDone(true);
        logstream::debug(1, QStringLiteral("[EVENT] FILE MOVE converted in DELETION ["))
            << event->path << "] + CREATION [" << event->secondPath << "]";
        return true;
    }
    follow_folder_set_aside(*event, id);
    if (move_of_another_folder(*event, id)) {
        // The known folder stays where it is; the one that moved, when still there, is unknown.
        const bool moved_one_there = genericfilesystem::exists_utf8(event->secondPath);
        if (moved_one_there) {
            queueContentsAsNew(*event);
            queueNewEvent(LocalElementCreated, event->taskId, false, event->secondPath, true);
        }
        event->setDone(true);
        logstream::debug(1, QStringLiteral("[EVENT] FOLDER MOVE [")) << event->path << "] -> [" << event->secondPath
                                                                   << "] ignored, the folder is still at its old place"
                                                                   << (moved_one_there ? ", the moved one goes as new"
                                                                                       : "");
        return true;
    }
    event->knownRemoteId = id;
    event->setPath(event->secondPath);
    return false;
}

void LocalEventProcessThread::batch() {
    for (;;) {
        SharedLocalEvent event;
        {
            std::lock_guard<std::mutex> lock(inputMutex);
            if (inputEvents.isEmpty()) return;
            event = inputEvents.first();
        }
        if (tasks_in_removal::instance().holds(event->taskId)) {
            removeFromInput(event);
            continue;
        }
        if (event->attempts >= event->maxAttempts) {
            log_failure(*event);
            EventManager::instance()->catchUpLocalChange(*event);
            removeFromInput(event);
            continue;
        }
        // Out of the queue, an event no longer follows the watcher's report of the client's own
        // move of its folder: it follows the move here.
        if (EventManager* manager = EventManager::existing()) manager->followOwnFolderMoves(*event);
        if (kept_local(*event) || folder_away(*event)) {
            event->setDone(true);
            removeFromInput(event);
            continue;
        }
        const FilterResult verdict = filter_local_event(event);
        if (verdict != Pass) {
            if (verdict == Cancel) cancel_local_event(event);
            event->setDone(true);
            removeFromInput(event);
            continue;
        }
        if (prepareMove(event)) {
            removeFromInput(event);
            continue;
        }
        ++event->attempts;
        if (worker->processLocalEvent(event)) {
            if (waits_for_upload(*event)) {
                std::lock_guard<std::mutex> lock(processedMutex);
                processedFiles_.append(event);
            }
        } else {
            log_failure(*event);
            std::lock_guard<std::mutex> lock(failedMutex);
            failedEvents_.append(event);
        }
        removeFromInput(event);
    }
}
