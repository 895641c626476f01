// The remote dispatcher of the event worker, the task of an event, and the addressing of the
// platform's commands.

#include "engine/eventworker.h"

#include "api/apimanager.h"
#include "api/model/remote_event_types.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "database/serverconfig.h"
#include "engine/eventmanager.h"
#include "engine/missing_parent_wait.h"
#include "engine/remote_precheck.h"
#include "engine/sync_changes.h"
#include "engine/task_directions.h"

namespace {

// A deletion or folder creation raised by a selective-sync change counts towards its end.
void count_sync_change_step(const RemoteEventEntity& event) {
    using namespace remote_event_type;
    if ((event.type == file_deleted || event.type == folder_created || event.type == folder_deleted) &&
        event.syncChangeId != 0)
        databasemanager::instance()->decrementEventCount(event.syncChangeId, 1, true);
}

}  // namespace

bool EventWorker::processRemoteEvent(SharedRemoteEvent event) {
    // A wait for the parent folder belongs to the attempt that took it: left on an event whose
    // next attempt failed otherwise, it would be released as a waiter again and again, its
    // attempts given back each time.
    if (event->transferOutcome == missing_parent::event_outcome) event->transferOutcome = 0;
    // Before the pre-check, which reads a folder neither tree knows yet as one not synchronised.
    if (missing_parent::waits_for_folder_creation(event)) return false;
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
    case remote_event_type::file_created: result = remoteFileCreated(event); break;
    case remote_event_type::file_modified: result = remoteFileModified(event); break;
    case remote_event_type::file_deleted: result = remoteFileDeleted(event); break;
    case remote_event_type::folder_created: result = remoteFolderCreated(event); break;
    case remote_event_type::folder_modified: result = processRemoteFolderChanged(event); break;
    case remote_event_type::folder_deleted: result = processRemoteFolderDeleted(event); break;
    case remote_event_type::lock_set:
    case remote_event_type::lock_removed: result = processRemoteLockChanged(event); break;
    case remote_event_type::right_created:
    case remote_event_type::rights_changed:
    case remote_event_type::right_deleted: result = processRemoteRightsChanged(event); break;
    case remote_event_type::report_upload: result = reportRequested(event); break;
    case remote_event_type::user_content_deleted: result = userContentDeleted(event); break;
    case remote_event_type::upload_request: result = fileUploadRequested(event); break;
    case remote_event_type::cleanup_request: result = rightsCleanRequested(event); break;
    case remote_event_type::reinitialise: result = reinitRequested(event); break;
    case remote_event_type::full_reinitialise: result = fullReinitRequested(event); break;
    case remote_event_type::partial_sync: result = remotePartialSyncRequested(event); break;
    case remote_event_type::local_partial_sync: result = localPartialSyncRequested(event); break;
    case remote_event_type::restart_client: result = restartRequested(event); break;
    case remote_event_type::pause_sync: result = pauseRequested(event); break;
    case remote_event_type::delete_temporary_files: result = tempFilesCleanRequested(event); break;
    case remote_event_type::cache_check: result = cacheCheck(event); break;
    case remote_event_type::folder_partial_sync:
        result = !folderPartialSync(event->eventId, event->targetId, event->taskId, event->option == 5);
        break;
    case remote_event_type::user_deleted:
        log_debug_string("[DBG] Evenement non gere evttype=DeleteUser evid=" + std::to_string(event->eventId));
        break;
    case remote_event_type::rights_reset_request:
        log_debug_string("[DBG] Evenement non gere evttype=ResetRightsRequested evid=" +
                         std::to_string(event->eventId));
        break;
    case remote_event_type::user_changed: break;
    case remote_event_type::apply_sync_changes: resolve_pending_sync_changes(); break;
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
