// The remote dispatcher of the event worker, the task of an event, and the addressing of the
// platform's commands.

#include "engine/eventworker.h"

#include "api/apimanager.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/serverconfig.h"
#include "engine/eventmanager.h"
#include "engine/remote_precheck.h"
#include "engine/sync_changes.h"
#include "engine/task_directions.h"

namespace {

// A deletion or folder creation raised by a selective-sync change counts towards its end.
void count_sync_change_step(const RemoteEventEntity& event) {
    if ((event.type == 5 || event.type == 6 || event.type == 8) && event.syncChangeId != 0)
        databasemanager::instance()->decrementEventCount(event.syncChangeId, 1, true);
}

}  // namespace

bool EventWorker::processRemoteEvent(SharedRemoteEvent event) {
    if (precheck_remote_event(event)) {
        event->setDone(true);
        return true;
    }
    if (keptFromFolder(event)) {
        count_sync_change_step(*event);
        return true;
    }
    bool result = true;
    const int type = event->type;
    switch (type) {
    case 3: result = remoteFileCreated(event); break;
    case 4: result = remoteFileModified(event); break;
    case 5: result = remoteFileDeleted(event); break;
    case 6: result = remoteFolderCreated(event); break;
    case 7: result = processRemoteFolderChanged(event); break;
    case 8: result = processRemoteFolderDeleted(event); break;
    case 11:
    case 12: result = processRemoteLockChanged(event); break;
    case 16:
    case 17:
    case 18: result = processRemoteRightsChanged(event); break;
    case 15: result = reportRequested(event); break;
    case 20: result = userContentDeleted(event); break;
    case 22: result = fileUploadRequested(event); break;
    case 23: result = rightsCleanRequested(event); break;
    case 25: result = reinitRequested(event); break;
    case 26: result = fullReinitRequested(event); break;
    case 28: result = remotePartialSyncRequested(event); break;
    case 29: result = localPartialSyncRequested(event); break;
    case 31: result = restartRequested(event); break;
    case 32: result = pauseRequested(event); break;
    case 33: result = tempFilesCleanRequested(event); break;
    case 36: result = cacheCheck(event); break;
    case 27:
        result = !folderPartialSync(event->eventId, event->targetId, event->taskId, event->option == 5);
        break;
    case 19:
        log_debug_string("[DBG] Evenement non gere evttype=DeleteUser evid=" + std::to_string(event->eventId));
        break;
    case 24:
        log_debug_string("[DBG] Evenement non gere evttype=ResetRightsRequested evid=" +
                         std::to_string(event->eventId));
        break;
    case 21: break;
    case 35: resolve_pending_sync_changes(); break;
    default:
        log_debug_string("[DBG] Type de l'evenement inconnu evid=" + std::to_string(event->eventId) +
                         " evttype=" + std::to_string(type));
    }
    if (result) count_sync_change_step(*event);
    return result;
}

// A task that only sends keeps its folder as the user has it: the platform's changes to files
// and folders stay there. Locks, rights and commands still apply.
bool EventWorker::keptFromFolder(const SharedRemoteEvent& event) {
    if (event->type < 3 || event->type > 8) return false;
    if (event->taskId == 0) ensureEventTask(event);
    if (event->taskId == 0 || task_directions::receives_remote_changes(event->taskId)) return false;
    logRemoteEvent(event, "Changement distant non applique, la tache ne fait qu'envoyer", loglevel::debug);
    event->setDone(true);
    return true;
}

bool EventWorker::ensureEventTask(const SharedRemoteEvent& event) {
    if (event->taskId != 0) return true;
    EventManager* manager = EventManager::instance();
    if (!manager->localFolderExists(event->parentId)) return false;
    manager->storeEventWithParentTask(event);
    return event->taskId != 0;
}

bool EventWorker::concernsThisClient(const RemoteEventEntity& event, bool author_only, bool from_settings) {
    std::string account;
    if (from_settings) {
        serverconfig config;
        configurationmanager::instance()->get_config(&config);
        account = config.accountid;
    } else {
        account = apimanager::instance()->get_accountinfos().id;
    }
    // An unknown account is nobody's: an empty author must not match it.
    if (account.empty()) return false;
    if (event.author == account) return true;
    return !author_only && std::to_string(event.targetId) == account;
}
