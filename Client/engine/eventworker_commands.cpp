// The platform's commands to the clients of an account: the report request, the cache check the
// engine raises itself, clean-ups, the user-content deletion, the forced upload, and the
// re-initialisations, restart and pause.

#include "engine/eventworker.h"

#include "api/apimanager.h"
#include "api/model/folderinfo.h"
#include "core/seam.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/serverconfig.h"
#include "database/taskmanager.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/report_export.h"
#include "engine/restart_scripts.h"
#include "filesystem/application_folders.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/ntfs_rights.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <list>
#include <memory>

namespace {

// Starts the script from the program's folder and leaves the event loop; the script brings the
// client back.
void restart_with(const std::string& script) {
    // Asking the event loop to exit returns at once, so the caller's code goes on after this
    // function. The sleep holds the calling thread for the settle pause meanwhile, instead of
    // letting it start on further work while the program is closing.
    start_restart_script(script);
    QCoreApplication::exit(0);
    QThread::msleep(static_cast<unsigned long>(EventManager::restartSettlePause().count()));
}

// Turns the option of a re-initialisation command into the direction text stored with the task's
// sync row. Options other than 2, 3 and 4 give an empty text, which the caller stores as it is.
std::string direction_of(int option) {
    switch (option) {
    case 2: return "none";
    case 3: return "remote";
    case 4: return "local";
    default: return std::string();
    }
}

}  // namespace

// --- Report and cache check. ---

bool EventWorker::reportRequested(SharedRemoteEvent event) {
    logRemoteEvent(event, "Demande de rapport d'erreur recue", loglevel::info);
    if (!concernsThisClient(*event, false, false)) {
        log_debug("[KVEvt] L'evenement de generation de log ne nous concerne pas.");
        return true;
    }
    serverconfig config;
    configurationmanager::instance()->get_config(&config);
    // The refusal is answered with true, like a command for another account: the request is
    // settled and must not come back for a further attempt.
    if (!config.acceptReports) {
        log_debug("[KVEvt] L'utilisateur a refuse l'envoi du rapport d'erreur");
        return true;
    }
    // The exporter is looked up when it is needed and may not be there; the request is then only
    // logged and still counts as handled.
    if (const auto reports = seam<report_export>::get())
        reports->export_report(0, "requested", "");
    else
        log_debug("[KVEvt] Aucun rapport ne peut etre envoye");
    return true;
}

// With no remembered position the first search is skipped and the one from 0 decides. With
// position 500 remembered, the table is read from 500, and from 0 only if that finds nothing. The
// file id and the result come from whichever search succeeded.
bool EventWorker::nextFileWithoutGuid(int task_id, qint64& file_id) {
    databasemanager* db = databasemanager::instance();
    qint64 row = 0;
    const auto resume = guidSearchFrom_.find(task_id);
    bool found = resume != guidSearchFrom_.end() && db->getFileWithoutGuid(task_id, resume->second, file_id, row);
    // Nothing after it: a row written meanwhile may have taken a free place before it, so "none"
    // is only said after a search from the top.
    if (!found) found = db->getFileWithoutGuid(task_id, 0, file_id, row);
    // The position is kept per task, since searches of different tasks must not move each other's
    // start. Forgetting it after an empty search makes the next check begin at the top again.
    if (found)
        guidSearchFrom_[task_id] = row;
    else
        guidSearchFrom_.erase(task_id);
    return found;
}

// Repairs at most one file per event, then queues a further check for the same task, so a long
// repair is spread over many events and other work can run in between. Only a check that finds no
// file without a GUID goes on to compare the root folders. A false result leaves the event for
// another attempt and queues no follow-up, which keeps a single chain running per check.
bool EventWorker::cacheCheck(SharedRemoteEvent event) {
    databasemanager* db = databasemanager::instance();
    apifunctions api = apimanager::instance()->get_api();
    qint64 file = 0;
    // The task's own rows, and its own follow-ups: a row of another task would never be deleted
    // here, and each check would queue the next for ever.
    if (nextFileWithoutGuid(event->taskId, file)) {
        log_error_qstring(QString("[CMF] un fichier n'a pas de GUID, fichier:%1").arg(file));
        std::string guid;
        unsigned status = 0;
        if (!api.get_file_guid(file, guid, status)) {
            // These two answers are final for this account: the file is forbidden or gone. Its row
            // is dropped, since it could never get a GUID and the following checks would meet it
            // again. Other failures may pass, so they keep the row and return false.
            if (status == 403 || status == 404) {
                log_error_qstring(QString(status == 403 ? "[CMF] fichier non autorisé, suppression de la BDD, fichier:%1"
                                                        : "[CMF] fichier supprimé, suppression de la BDD, fichier:%1")
                                      .arg(file));
                event->setDone(true);
                db->deleteFile(file, event->taskId, false);
                EventManager::raiseCacheCheckEvent(event->taskId);
                return true;
            }
            logger::instance()->log(
                QString("[CMF] la requête de GUID a échoué, fichier:%1 code:%2").arg(file).arg(status).toStdString(),
                loglevel::warn);
            return false;
        }
        std::list<std::int64_t> versions;
        if (!api.get_file_version_ids(file, versions, status)) {
            logger::instance()->log(
                QString("[CMF] la requête de versions a échoué, fichier:%1 code:%2").arg(file).arg(status).toStdString(),
                loglevel::warn);
            return false;
        }
        // Only versions the cache holds a row of count: where version ids are not file ids,
        // the largest of them has no row and the file's own row would go as its duplicate.
        versions.remove_if([&](std::int64_t id) {
            // The file itself is taken out because it is added back by hand below, and a parent of
            // 0 stands for an id without a row in this task.
            return id == file || db->getFileParentId(id, event->taskId, false) == 0;
        });
        // The highest id keeps its row and takes the GUID, the others are duplicates. With file
        // 120 and cached versions 100 and 150, newest becomes 150, versions shrinks to 100, and
        // rows 100 and 120 are removed. With file 200 instead, newest stays 200 and rows 100 and
        // 150 go.
        std::int64_t newest = file;
        for (std::int64_t id : versions) newest = std::max(newest, id);
        versions.remove(newest);
        // The GUID is written before the duplicates are removed: if this fails, no row has been
        // lost yet and the whole step can be repeated.
        if (!db->setFilesGuid(newest, QString::fromStdString(guid))) {
            logger::instance()->log(QString("[CMF] impossible de définir , fichier:%1").arg(newest).toStdString(),
                                    loglevel::warn);
            return false;
        }
        QList<qint64> others;
        for (std::int64_t id : versions) others.append(id);
        if (file != newest) others.append(file);
        unsigned deleted = 0;
        if (!db->removeFiles(others, false, deleted)) {
            logger::instance()->log(QString("[CMF] impossible de supprimer les doublons , fichier:%1").arg(newest).toStdString(),
                                    loglevel::warn);
            return false;
        }
        log_error_qstring(QString("[CMF] entrée BDD nettoyée , fichier:%1 doublons_supprimés:%2").arg(newest).arg(deleted));
        // Three files without a GUID, none a version of another, take three successful checks; the
        // fourth finds none and reaches the root folders.
        EventManager::raiseCacheCheckEvent(event->taskId);
        event->setDone(true);
        return true;
    }

    log_debug("[CMF] Consultation des dossiers racines");
    std::list<std::shared_ptr<FolderInfo>> roots;
    // If the roots cannot be fetched, the comparison is left out and the event is still marked
    // done below.
    if (api.get_roots(roots)) {
        for (const auto& root : roots) {
            if (!root) continue;
            for (const FolderInfo* top : root->folders) {
                // Only the records are read: their contents play no part here.
                const std::unique_ptr<FolderInfo> cached = db->get_folder_row(top->id, event->taskId, false);
                // A folder without a row in this task, or whose sync_type lacks the bit of value
                // 2, is passed over together with its subfolders. A sync_type of 3 is taken (3 & 2
                // is 2), while 1 or 4 is not.
                if (!cached || (cached->sync_type & 2) == 0) continue;
                for (const FolderInfo* sub : top->folders) {
                    const std::unique_ptr<FolderInfo> local = db->get_folder_row(sub->id, event->taskId, true);
                    if (!local) {
                        log_error_qstring(QString("[CMF] Un dossier racine n'existe pas, génération d'un événement de "
                                                  "création de dossier, dossier=%1 nom=\"%2\" parent=%3")
                                              .arg(sub->id)
                                              .arg(QString::fromStdString(sub->name))
                                              .arg(sub->parent_id));
                        // Nothing is created or moved here. The difference is raised as a remote
                        // event carrying the platform's parent id, so the change itself is left to
                        // the handling of that event.
                        EventManager::raiseRemoteFolderCreated(event->taskId, sub->id, sub->parent_id, 0, 0);
                    } else if (local->parent_id != sub->parent_id) {
                        log_error_qstring(QString("[CMF] Un dossier racine est mal placé, génération d'un événement de "
                                                  "modification de dossier, dossier=%1 nom=\"%2\" ancien_parent=%3 "
                                                  "nouveau_parent=%4")
                                              .arg(sub->id)
                                              .arg(QString::fromStdString(sub->name))
                                              .arg(local->parent_id)
                                              .arg(sub->parent_id));
                        EventManager::raiseRemoteFolderChanged(event->taskId, sub->id, sub->parent_id, 0, 0);
                    }
                }
            }
        }
    }
    event->setDone(true);
    return true;
}

// --- Clean-ups, user content, forced upload. ---

bool EventWorker::rightsCleanRequested(SharedRemoteEvent event) {
    logRemoteEvent(event, "Demande de nettoyage des droits recue (clean)", loglevel::info);
    if (!concernsThisClient(*event, false, true)) {
        log_debug("[KVEvt] L'evenement de nettoyage des droits ne nous concerne pas.");
        return true;
    }
    for (TaskInfo* task : TaskManager::instance()->getTasks()) {
        if (!task) continue;
        // Target 0 stands for the whole task, so its root is cleaned; otherwise just the path of
        // that folder in the task. A task that yields no path is skipped, so the clean-up is not
        // started on an empty one.
        const std::string path = event->targetId != 0
                                     ? folder_tree_registry::instance()->folder_local_path(task->task_id, event->targetId)
                                     : folder_tree_registry::instance()->root_path(task->task_id);
        if (!path.empty()) kestro::ntfs::clean_rights(path);
    }
    return true;
}

bool EventWorker::tempFilesCleanRequested(SharedRemoteEvent event) {
    logRemoteEvent(event, "Demande suppression de fichiers temporaires de transferts", loglevel::info);
    if (!concernsThisClient(*event, false, true)) {
        log_debug("[KVEvt] L'evenement de suppression de fichiers temporaires ne nous concerne pas.");
        return true;
    }
    for (const std::string& folder : {get_downloads_folder(), get_uploads_folder()}) {
        const QDir dir(QString::fromStdString(folder));
        // The names are listed before the first deletion, so removing files does not disturb the
        // loop. Only files directly in the two folders are taken, not subfolders. One that cannot
        // be deleted is logged and the rest still go; the log line names the last folder part
        // rather than the full path.
        for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted)) {
            const std::string path = folder + "/" + name.toStdString();
            if (!genericfilesystem::delete_fle_or_folder_utf8(path, false, false))
                log_debug_string("[KVEvt] L'evenement de suppression de fichiers temporaires n'a pas pu supprimer le "
                                 "fichier " +
                                 QFileInfo(dir.path()).fileName().toStdString() + "/" + name.toStdString());
        }
    }
    return true;
}

bool EventWorker::userContentDeleted(SharedRemoteEvent event) {
    if (!concernsThisClient(*event, false, true)) {
        log_debug("[KVEvt] L'evenement de suppression du contenu local ne nous concerne pas.");
        return true;
    }
    logger::instance()->log(
        "L'utilisateur a ete supprime. Et tessaly_nuke est active. Suppression des taches de synchronisation en "
        "cours...",
        loglevel::info);
    TaskManager* tasks = TaskManager::instance();
    // The folders are emptied while the tasks still exist, because their local paths are read from
    // the task entries that the loop below removes.
    for (TaskInfo* task : tasks->getTasks())
        if (task) genericfilesystem::delete_folder_contents(task->local_path, true);
    logger::instance()->log("Suppression des taches de synchronisation terminee.", loglevel::info);
    databasemanager* db = databasemanager::instance();
    // The list is fetched afresh in each round, since removeTask changes it and earlier pointers
    // may no longer hold. The id is copied out first for the same reason. The loop ends when no
    // task is left, so it relies on removeTask dropping the entry.
    for (QList<TaskInfo*> left = tasks->getTasks(); !left.isEmpty(); left = tasks->getTasks()) {
        const int id = left.first() ? left.first()->task_id : 0;
        db->deleteEventNumbers(id);
        db->deleteTask(id);
        db->deleteTaskSync(id);
        tasks->removeTask(id);
    }
    logger::instance()->log("Tache de synchronisation purgee en cache.", loglevel::info);
    return true;
}

bool EventWorker::fileUploadRequested(SharedRemoteEvent event) {
    // Marked done before anything is checked: whatever happens below, the command gets one
    // attempt.
    event->setDone(true);
    // Only the author is compared, because the target is a file id here: file 42 must not be taken
    // for account 42.
    if (!concernsThisClient(*event, true, true)) {
        log_debug("[KVEvt] L'evenement force d'upload de fichier ne nous concerne pas.");
        return true;
    }
    const int task = databasemanager::instance()->getTaskIdOfFile(event->targetId);
    if (task == 0) {
        log_debug_string(
            "[DBG] Impossible de trouver la tache de synchronisation pour l'evenement d'upload force de fichier fiid=" +
            std::to_string(event->targetId));
        return true;
    }
    // The upload goes through the ordinary local pipeline. The forced creation type leads the
    // dispatcher to the same handler as a newly created file, and pushing it to the front puts it
    // ahead of the local changes already waiting.
    LocalEventEntity upload;
    upload.setTaskId(task);
    upload.setPath(folder_tree_registry::instance()->file_local_path(task, event->targetId, true));
    upload.setType(LocalElementForcedCreation);
    EventManager::instance()->pushFrontLocalEvent(upload);
    return true;
}

// --- Re-initialisations, restart, pause. ---

bool EventWorker::reinitRequested(SharedRemoteEvent event) {
    logRemoteEvent(event, "Demande de reinitialisation legere recue", loglevel::info);
    if (!concernsThisClient(*event, true, false)) return true;
    // API work is paused before the sync rows and caches are changed. The pause is lifted below
    // only when no task was reset; otherwise it stays on until the restart.
    apimanager::instance()->set_paused(true);
    const std::string direction = direction_of(event->option);
    log_debug_string("[DBG] Direction de la reinitialisation : " + direction);
    databasemanager* db = databasemanager::instance();
    QList<tasksync_entry> rows = db->getTaskSyncs();
    bool reset = false;
    for (TaskInfo* task : TaskManager::instance()->getTasks()) {
        if (!task) continue;
        // This must come before the target test, which may skip the task: what remains in rows is
        // deleted as leftovers. With tasks 1 and 2, rows 1, 2 and 7 and a target matching task 2,
        // rows 1 and 2 leave the list, only task 2 is reset, and only row 7 is deleted. Erased
        // after the test, row 1 would be lost too.
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const tasksync_entry& row) { return row.task_id == task->task_id; }),
                   rows.end());
        // A target limits the reset to the task with that remote root, and the event is stored as
        // done before the restart. Without one, each task is reset, and the caches and stored
        // event numbers are cleared as well.
        if (event->targetId != 0) {
            if (task->remote_root_id != event->targetId) continue;
            db->updateTaskSync(task->task_id, false, direction);
            event->setDone(true);
            db->updateEventNumber(*event);
        } else {
            db->updateTaskSync(task->task_id, false, direction);
            db->clearCaches();
            db->deleteAllEventNumbers();
        }
        reset = true;
    }
    if (!rows.isEmpty()) {
        log_debug(
            "[DBG] Il existe des reliquats de tache de synchronisation. Debut du nettoyage des bases de donnee...");
        for (const tasksync_entry& row : rows) db->deleteTaskSync(row.task_id);
    }
    if (reset) {
        restart_with("reboot");
    } else {
        log_debug_string("[DBG] Aucune tache de synchronisation sur foid=" + std::to_string(event->targetId));
        apimanager::instance()->set_paused(false);
    }
    return true;
}

bool EventWorker::fullReinitRequested(SharedRemoteEvent event) {
    logRemoteEvent(event, "Demande de reinitialisation complete recue", loglevel::info);
    if (!concernsThisClient(*event, false, false)) return true;
    // Written now, the waiting done marks cannot make a new, empty config.db once it is removed.
    databasemanager::instance()->flushDoneMarks();
    // Unlike the light re-initialisation, nothing is chosen per task: the two caches and the
    // configuration are removed as whole files, and a different script is started.
    for (const std::string& path : {get_statescache_db_path(), get_folderscache_db_path(), get_config_db_path()})
        genericfilesystem::delete_fle_or_folder_utf8(path, false, false);
    restart_with("fullreload");
    return true;
}

bool EventWorker::restartRequested(SharedRemoteEvent event) {
    logRemoteEvent(event, "Demande de redemarrage de Kestrova Derav recue", loglevel::info);
    if (!concernsThisClient(*event, false, false)) {
        log_debug("[KVEvt] L'evenement de redemarrage de Kestrova Derav ne nous concerne pas.");
        return true;
    }
    // The command's number is stored as done for each task that has already synced, before the
    // process goes down, so that the record is there when the client comes back. Tasks not yet
    // synced get no such row.
    for (TaskInfo* task : TaskManager::instance()->getTasks()) {
        if (!task || !TaskManager::instance()->isAlreadySynced(task->task_id)) continue;
        RemoteEventEntity row;
        row.eventId = event->eventId;
        row.taskId = task->task_id;
        row.setDone(true);
        databasemanager::instance()->addEventNumber(row, true);
    }
    // The settle pause is spent twice in this command: here, before the script starts, and again
    // in restart_with after the exit request. A pause of 500 ms would therefore hold this thread
    // for about a second.
    QThread::msleep(static_cast<unsigned long>(EventManager::restartSettlePause().count()));
    restart_with("reboot");
    return true;
}

bool EventWorker::pauseRequested(SharedRemoteEvent event) {
    logRemoteEvent(event, "Demande de mise en pause de Kestrova Derav", loglevel::info);
    if (!concernsThisClient(*event, false, true)) {
        log_debug("[KVEvt] L'evenement de mise en pause ne nous concerne pas.");
        return true;
    }
    // Only the API is paused; tasks, queues and databases are left as they are, and nothing in
    // this handler resumes it.
    apimanager::instance()->set_paused(true);
    return true;
}
