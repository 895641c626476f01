// Partial synchronisations: one folder of the platform compared with its local copy, and the
// events that bring the missing side up to date queued.

#include "engine/eventworker.h"

#include "api/apimanager.h"
#include "api/local_tree.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/name_filters.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

// Compares folders on the platform with their local copies by name and queues events for the
// differences; nothing is transferred here. Towards the disk, a platform listing is walked and
// remote events are raised for entries with no local counterpart. Towards the platform, the disk
// listing is taken, the names the platform holds are struck out, and the rest is queued as local
// creations once old tree and database entries are cleared. The two request handlers check that
// the event concerns this client, find the task from the folder and treat option 5 as recursive.
bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

// A platform name that cannot be a local name never becomes a path.
bool usable_name(const std::string& name) { return local_tree::is_valid_remote_name(name); }

// Serves files and folders alike: only the path, the type and the task are filled in.
void queue_local_creation(const std::string& path, int task) {
    LocalEventEntity event;
    event.setType(LocalElementCreated);
    event.setPath(path);
    event.setTaskId(task);
    EventManager::instance()->addLocalEvent(event);
}

// Reduces runs of slashes or backslashes to a single one, so that paths built from the result have
// one form. The search resumes at the same position after each replacement, which handles longer
// runs: "a///b" becomes "a//b", then "a/b".
std::string normalised(std::string path) {
    for (const std::string& twice : {std::string("//"), std::string("\\\\")}) {
        for (std::size_t at = path.find(twice); at != std::string::npos; at = path.find(twice, at))
            path.replace(at, 2, twice.substr(0, 1));
    }
    return path;
}

// A file must pass all three tests before an event is raised for it; the name test also keeps an
// unusable platform name from being joined to a local path.
bool downloadable(const FileInfo& file) { return file.can_download && !is_ignored_name_local(file.name) && usable_name(file.name); }

}  // namespace

// Returns true only when at least one file event was raised. Refusals, errors and a folder with
// nothing to download all give false.
bool EventWorker::folderPartialSync(std::int64_t event_id, std::int64_t folder_id, int task_id, bool recursive) {
    TaskManager* tasks = TaskManager::instance();
    // Stops only for a task that exists and has not finished its first synchronisation; an unknown
    // task id passes this test.
    if (tasks->getTask(task_id) && !tasks->isAlreadySynced(task_id)) return false;
    apifunctions api = apimanager::instance()->get_api();
    folder_tree_result answer = api.get_folder_tree(folder_id, 0, 2);
    log_debug_string("[KVEvt] Synchronisation partielle pour le dossier foid=" + std::to_string(folder_id) +
                     " evid=" + std::to_string(event_id));
    if (answer.code == API_PERMISSION_DENIED) {
        log_debug("[DBG] Permission denied...");
        return false;
    }
    if (answer.code == API_NOT_FOUND) {
        log_debug("[DBG] Element not found...");
        return false;
    }
    // The null test also covers statuses not named above that come without a tree, since the code
    // below dereferences it.
    if (answer.code == API_OTHER_ERROR || !answer.tree) {
        log_debug("[DBG] Unknown or folder is NULL...");
        return false;
    }
    // Only the low three bits of the parent's type count: a stored 15 would be read as 7.
    const int parent_bits =
        databasemanager::instance()->getFolderSyncType(task_id, static_cast<qint64>(answer.tree->parent_id)) & 7;
    // Only this value asks for the content, the whole subtree when recursive and one level
    // otherwise. The new answer replaces the first one, so its tree has to be tested again.
    if (parent_bits == 7) {
        answer = api.get_folder_tree(folder_id, recursive ? -1 : 1, 0);
        if (!answer.tree) return false;
    }
    // With this value nothing is raised. The remaining values go on with the first listing, which
    // was requested at depth 0.
    if (parent_bits == 1) return false;
    return raiseFolderSyncEvents(task_id, event_id, *answer.tree);
}

// Raises the folder's own event before those of its content, then descends. The result counts file
// events at any depth but not folder events, so a tree that only lacks folders returns false.
bool EventWorker::raiseFolderSyncEvents(int task_id, std::int64_t event_id, const FolderInfo& folder) {
    const std::string path = folder_tree_registry::instance()->folder_local_path(task_id, folder.id);
    // The path comes from the registry by id, not from the platform's name. A folder that is on
    // disk gets one kind of event; a missing one gets another, and only if the parent's type has
    // the bit of value 2: 6 has it, 5 does not.
    if (!path.empty() && exists(path)) {
        EventManager::raiseRemoteEvent(7, task_id, folder.id, folder.parent_id, event_id);
    } else if (databasemanager::instance()->getFolderSyncType(task_id, static_cast<qint64>(folder.parent_id)) & 2) {
        EventManager::raiseRemoteEvent(6, task_id, folder.id, folder.parent_id, event_id);
    }
    bool raised = false;
    // The recursive call comes first in the test, so every subfolder is visited even after one has
    // already raised something.
    for (const FolderInfo* sub : folder.folders)
        if (sub && raiseFolderSyncEvents(task_id, event_id, *sub)) raised = true;
    for (const FileInfo* file : folder.files) {
        if (!file || !downloadable(*file)) continue;
        // Without a known local path the file counts as missing, and its event is raised.
        if (!path.empty() && exists(path + "/" + file->name)) continue;
        EventManager::raiseRemoteEvent(3, task_id, file->id, folder.id, event_id);
        raised = true;
    }
    return raised;
}

// An event meant for another client is answered true, as there is nothing left to do for it here.
bool EventWorker::remotePartialSyncRequested(SharedRemoteEvent event) {
    if (!concernsThisClient(*event, false, false)) {
        log_debug("[TLEvt] L'evenement de synchronisation partielle forcee de Kestrova Derav ne nous concerne pas.");
        return true;
    }
    const bool recursive = event->option == 5;
    log_debug_string(std::string(recursive ? "[TLEvt] Synchronisation partielle recursive forcee pour le dossier foid="
                                           : "[TLEvt] Synchronisation partielle non recursive forcee pour le dossier foid=") +
                     std::to_string(event->targetId) + " evid=" + std::to_string(event->eventId));
    // May be 0 when the folder belongs to no known task; remotePartialSync then looks for the task
    // through the parent.
    event->taskId = databasemanager::instance()->getTaskIdOfFolder(event->targetId);
    remotePartialSync(event->targetId, event->taskId, recursive);
    log_debug_string("[TLEvt] Fin de la synchronisation partielle forcee pour le dossier foid=" +
                     std::to_string(event->targetId) + " evid=" + std::to_string(event->eventId));
    return true;
}

// Lists one level per call and recurses by id, so a large tree costs one platform request per
// folder. A folder that is gone or forbidden ends with true; other errors give false, and the
// results of nested calls are not used, so one unreadable branch does not stop its siblings.
bool EventWorker::remotePartialSync(std::int64_t folder_id, int task_id, bool recursive) {
    apifunctions api = apimanager::instance()->get_api();
    const folder_tree_result answer = api.get_folder_tree(folder_id, 1, 0);
    if (answer.code == API_NOT_FOUND) {
        log_debug_string("[TLEvt] Le dossier n'existe pas sur la plateforme foid=" + std::to_string(folder_id));
        return true;
    }
    if (answer.code == API_PERMISSION_DENIED) {
        log_debug_string("[TLEvt] Vous n'avez pas les droits foid=" + std::to_string(folder_id));
        return true;
    }
    if (answer.code != API_OK || !answer.tree) {
        log_debug_string("[TLEvt] Une erreur est survenue code=" + std::to_string(answer.code) +
                         " foid=" + std::to_string(folder_id));
        return false;
    }
    const FolderInfo& folder = *answer.tree;
    int task = task_id;
    // The folder is not known locally but its parent may be: it then joins the parent's task, and
    // its own event is raised before those of its content. Nested calls receive the task found
    // here and do not repeat the search.
    if (task == 0) {
        task = databasemanager::instance()->getTaskIdOfFolder(folder.parent_id);
        if (task == 0) return false;
        EventManager::raiseRemoteEvent(6, task, folder.id, folder.parent_id);
    }
    const std::string path = normalised(folder_tree_registry::instance()->folder_local_path(task, folder_id));
    log_debug_string("[TLEvt] Synchronisation partielle recursive foid=" + std::to_string(folder_id) +
                     " taid=" + std::to_string(task) +
                     (path.empty() ? "fona=\"" + folder.name + "\"" : " fona=\"" + path + "\""));
    // The subfolder's event is raised before the recursion, so parents are queued ahead of their
    // content. A folder with an unusable name is skipped with everything below it.
    for (const FolderInfo* sub : folder.folders) {
        if (!sub || !usable_name(sub->name)) continue;
        if (path.empty() || !exists(path + "/" + sub->name)) EventManager::raiseRemoteEvent(6, task, sub->id, sub->parent_id);
        if (recursive) remotePartialSync(sub->id, task, true);
    }
    for (const FileInfo* file : folder.files) {
        if (!file || !downloadable(*file)) continue;
        // An empty path means the folder has no local place yet, so each downloadable file in it
        // counts as missing.
        if (path.empty() || !exists(path + "/" + file->name)) EventManager::raiseRemoteEvent(3, task, file->id, folder_id, 0, true);
    }
    return true;
}

bool EventWorker::localPartialSyncRequested(SharedRemoteEvent event) {
    if (!concernsThisClient(*event, false, false)) {
        log_debug("[TLEvt] L'evenement de synchronisation partielle forcee de Kestrova Derav ne nous concerne pas.");
        return true;
    }
    const bool recursive = event->option == 5;
    log_debug_string(std::string(recursive ? "[TLEvt] Synchronisation partielle recursive forcee locale pour le dossier foid="
                                           : "[TLEvt] Synchronisation partielle non recursive forcee locale pour le dossier foid=") +
                     std::to_string(event->targetId) + " evid=" + std::to_string(event->eventId));
    event->taskId = databasemanager::instance()->getTaskIdOfFolder(event->targetId);
    apifunctions api = apimanager::instance()->get_api();
    // The whole subtree is requested in one answer, even for a non-recursive request, and
    // localPartialSync makes no platform calls of its own.
    const folder_tree_result answer = api.get_folder_tree(event->targetId, -1, 0);
    if (answer.code == API_NOT_FOUND) {
        log_debug_string("[TLEvt] Le dossier n'existe pas sur la plateforme foid=" + std::to_string(event->targetId));
        return true;
    }
    if (answer.code == API_PERMISSION_DENIED) {
        log_debug_string("[TLEvt] Vous n'avez pas les droits foid=" + std::to_string(event->targetId));
        return true;
    }
    // A subtree with unlisted branches would make their local content look local-only.
    if (answer.code != API_OK || !answer.tree) {
        log_debug_string("[TLEvt] Une erreur est survenue code=" + std::to_string(answer.code) +
                         " foid=" + std::to_string(event->targetId));
        return false;
    }
    // The answer owns the tree; the comparison only borrows pointers into it, so the answer must
    // outlive the whole recursion.
    localPartialSync(answer.tree.get(), event->taskId, recursive);
    log_debug_string("[TLEvt] Fin de la synchronisation partielle forcee locale pour le dossier foid=" +
                     std::to_string(event->targetId) + " evid=" + std::to_string(event->eventId));
    return true;
}

// Works from the disk outwards: whatever remains after the platform's names are removed exists
// only here. A null folder or one without a local path gives false, and callers go on regardless.
bool EventWorker::localPartialSync(const FolderInfo* folder, int task_id, bool recursive) {
    if (!folder) return false;
    folder_tree_registry* registry = folder_tree_registry::instance();
    const std::string path = normalised(registry->folder_local_path(task_id, folder->id));
    if (path.empty()) return false;
    log_debug_string(std::string(recursive ? "[TLEvt] Synchronisation partielle locale recursive fona=\""
                                           : "[TLEvt] Synchronisation partielle locale fona=\"") +
                     path + "\" taid=" + std::to_string(task_id));
    // Symbolic links are left out of both listings, so neither a link nor what it points to is
    // queued.
    const QDir dir(QString::fromStdString(path));
    // Hidden entries too: the watcher sends them, and the event filter drops the client's own.
    QStringList local_folders =
        dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    QStringList local_files =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const FolderInfo* sub : folder->folders) {
        if (!sub) continue;
        // Names are compared exactly, case included. With A, B and C on disk and B on the
        // platform, A and C remain to be sent.
        local_folders.removeAll(QString::fromStdString(sub->name));
        if (recursive) localPartialSync(sub, task_id, true);
    }
    for (const FileInfo* file : folder->files)
        if (file) local_files.removeAll(QString::fromStdString(file->name));

    databasemanager* db = databasemanager::instance();
    for (const QString& name : local_folders) {
        const std::string entry = path + "/" + name.toStdString();
        log_debug_string("[TLEvt] Evenement de creation de dossier fona=\"" + entry + "\"");
        // The platform does not list this folder, so an id still found under its path is out of
        // date. Both the remote tree entry and the database row are cleared before the creation is
        // queued, so that the folder is not taken for one already known. An id of 0 means there is
        // no entry to clear.
        const std::int64_t remote = registry->id_by_path(task_id, entry, false, true, remote_tree_index);
        if (remote != 0) registry->remove_remote_folder(task_id, remote);
        const std::int64_t local = registry->id_by_path(task_id, entry, false, true, local_tree_index);
        if (local != 0) db->deleteFolder(local, task_id, true);
        queue_local_creation(entry, task_id);
        // The content is queued after the folder itself and at every depth, even when the request
        // is not recursive, because the platform has no copy of the folder to compare with.
        QDirIterator it(QString::fromStdString(entry),
                        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) queue_local_creation(it.next().toStdString(), task_id);
    }
    for (const QString& name : local_files) {
        const std::string entry = path + "/" + name.toStdString();
        log_debug_string("[TLEvt] Evenement de creation de fichier fina=\"" + entry + "\"");
        // Same clearing as for folders, with the lookup flags swapped to search for a file.
        const std::int64_t remote = registry->id_by_path(task_id, entry, true, false, remote_tree_index);
        if (remote != 0) registry->remove_file(task_id, remote);
        const std::int64_t local = registry->id_by_path(task_id, entry, true, false, local_tree_index);
        if (local != 0) db->deleteFile(local, task_id, true);
        queue_local_creation(entry, task_id);
    }
    return true;
}
