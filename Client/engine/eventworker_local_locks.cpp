// Local lock and unlock requests applied to the platform and mirrored in the local lock
// registry and the lock state the file manager shows. Requests from the context menu report
// every refusal to the user; the automatic locks of office documents never do.

#include "engine/eventworker.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/model/tessalyexception.h"
#include "core/seam.h"
#include "core/translations.h"
#include "engine/folder_tree_registry.h"
#include "engine/lock_manager.h"
#include "engine/path_state_store.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/name_filters.h"
#include "platform/open_elsewhere.h"

#include <QThread>

namespace {

// Carries out a lock or unlock request in a fixed order: local checks first, then the platform
// call, then the local registry and the displayed state. Both methods resolve the task root, drop
// ignored names, consult the registry and look up the file's platform id before they send a
// change. Registry and display follow only once the platform has accepted; if the registry then
// refuses, the opposite platform call is sent so that both sides agree again. Refusals are
// reported through a helper that stays silent unless the event came from the shell.
void notify(const SharedLocalEvent& event, const char* header, const char* message) {
    if (!event->fromShell) return;
    auto* tr = translations::instance();
    logger::instance()->log(tr->tr(header, genericfilesystem::file_name_utf8(event->path)) + tr->tr(message),
                            loglevel::all, guilogging::lock);
}

// The store may be absent, in which case the displayed state is skipped and the lock itself is
// unaffected.
void set_lock_state(const SharedLocalEvent& event, int state) {
    if (const auto states = seam<path_state_store>::get())
        states->set_path_lockstate(event->taskId, event->path, state, true);
}


// These are translation keys: notify translates the header with the file name as its argument, and
// the message without one.
const char* const lock_header = "TL_GUI_NOTIFICATION_LOCK_ERROR_HEADER";
const char* const unlock_header = "TL_GUI_NOTIFICATION_UNLOCK_ERROR_HEADER";

}  // namespace

// True means the request is settled, which includes final refusals such as a lock held by someone
// else. False is kept for cases that could not be decided or carried out yet: no root path, a
// lookup that threw, or a file without a platform id.
bool EventWorker::localFileLocked(SharedLocalEvent event) {
    // An automatic request is dropped when no other process has the file open. A shell request
    // skips this test, since a user may lock a closed file.
    if (!event->fromShell && !plat::file_open_in_another_process(event->path)) {
        logLocalEvent(event, "Le fichier ne doit pas etre verrouille car il n'est pas reellement ouvert : " + event->path,
                      loglevel::info);
        return true;
    }
    logLocalEvent(event, "Un fichier a ete verrouille en local", loglevel::info);
    apifunctions api = apimanager::instance()->get_api();
    auto* registry = folder_tree_registry::instance();
    const std::string root = registry->root_path(event->taskId);
    if (root.empty()) {
        logLocalEvent(event, "Impossible de recuperer le path du repertoire racine de la tache de synchronisation",
                      loglevel::error);
        return false;
    }
    if (is_ignored_path_both(event->path, root, true)) {
        notify(event, lock_header, "TL_GUI_NOTIFICATION_HIDDEN_FILE_LOCK");
        return true;
    }
    auto* locks = lock_manager::instance();
    // The registry answers before any platform call: a lock already held by this account is a
    // silent success, one held by another is refused here.
    switch (locks->lock_state(event->path)) {
    case LockedByMe: return true;
    case LockedByOther:
        notify(event, lock_header, "TL_GUI_NOTIFICATION_FILE_ALREADY_LOCKED_BY_SOMEONE_ELSE");
        return true;
    default: break;
    }
    std::int64_t file_id = 0;
    try {
        // Such an element is not synchronised, so the lookup below must not go on to lock a file
        // on its behalf.
        if (registry->has_case_conflict(event->taskId, event->path)) {
            logLocalEvent(event,
                          "L'element local ne sera pas synchronise car un element au nom identique (mais avec une "
                          "normalisation differente) est deja synchronise par l'application.",
                          loglevel::info);
            return true;
        }
    } catch (const tessalyexception&) {
        logLocalEvent(event,
                      "Impossible de verifier si l'element (ou l'un de ses parents) existe sous une normalisation "
                      "differente.",
                      loglevel::error);
        return false;
    }
    try {
        file_id = registry->id_by_path(event->taskId, event->path, true, false, remote_tree_index);
    } catch (const tessalyexception&) {
        log_debug_string("[DBG] Impossible de recuperer l'id du fichier depuis son path et le cache distant objsrc=\"" +
                         event->path + "\"");
        return false;
    }
    // The id comes from the cached remote tree, where 0 means the file is not there yet, as with
    // one still to be uploaded. The pause blocks this thread for a second, so a caller that tries
    // again at once does not spin.
    if (file_id == 0) {
        log_debug_string("[DBG] Le fichier a locker n'est pas (encore) present sur la plateforme objsrc=\"" +
                         event->path + "\"");
        notify(event, lock_header, "TL_GUI_NOTIFICATION_LOCK_FILEID_NOT_FOUND");
        QThread::msleep(1000);
        return false;
    }
    // Each refusal listed here is final for this request, hence true; the registry has not been
    // touched at this point.
    switch (api.lock_file(file_id)) {
    case lock_permission_denied:
        notify(event, lock_header, "TL_GUI_NOTIFICATION_REMOTE_LOCK_NO_PERMISSION_ERROR");
        return true;
    case lock_held_by_other:
        notify(event, lock_header, "TL_GUI_NOTIFICATION_FILE_ALREADY_LOCKED_BY_SOMEONE_ELSE");
        return true;
    case lock_payment_required:
        notify(event, lock_header, "TL_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED");
        return true;
    case lock_failed:
        notify(event, lock_header, "TL_GUI_NOTIFICATION_REMOTE_LOCK_ERROR");
        return true;
    default: break;
    }
    // Entered in the registry only after the platform took the lock. If this fails, the platform
    // lock is released below, so none remains that the registry does not know.
    if (locks->add_lock(event->path, own_lock, std::string(), false)) {
        logLocalEvent(event, "Fichier verrouille", loglevel::info);
        set_lock_state(event, LockedByMe);
        return true;
    }
    notify(event, lock_header, "TL_GUI_NOTIFICATION_LOCK_UNKNOWN_ERROR");
    logLocalEvent(event, "Impossible de locker le fichier", loglevel::error);
    // The lock was taken a moment ago by this account.
    api.unlock_file(file_id);
    return true;
}

// Mirrors localFileLocked, without the open-file test. An unknown id settles the request here
// instead of leaving it open.
bool EventWorker::localFileUnlocked(SharedLocalEvent event) {
    logLocalEvent(event, "Un fichier a ete deverrouille en local", loglevel::info);
    apifunctions api = apimanager::instance()->get_api();
    auto* registry = folder_tree_registry::instance();
    const std::string root = registry->root_path(event->taskId);
    if (root.empty()) return false;
    if (is_ignored_path_both(event->path, root, true)) {
        notify(event, unlock_header, "TL_GUI_NOTIFICATION_HIDDEN_FILE_LOCK");
        return true;
    }
    auto* locks = lock_manager::instance();
    // With no local entry the request ends silently and the platform is not asked; only a lock
    // recorded as this account's goes further.
    switch (locks->lock_state(event->path)) {
    case NotLocked: return true;
    case LockedByOther:
        notify(event, unlock_header, "TL_GUI_NOTIFICATION_FILE_ALREADY_LOCKED_BY_SOMEONE_ELSE");
        return true;
    default: break;
    }
    std::int64_t file_id = 0;
    try {
        file_id = registry->id_by_path(event->taskId, event->path, true, false, remote_tree_index);
    } catch (const tessalyexception&) {
        return false;
    }
    if (file_id == 0) {
        notify(event, unlock_header, "TL_GUI_NOTIFICATION_LOCK_FILEID_NOT_FOUND");
        return true;
    }
    // The platform's unlock removes any lock: it is sent only for a lock the platform records as
    // this account's, so that a stale local entry never lifts another user's lock.
    const auto platform_file = api.get_file_infos(file_id, false);
    const std::string account = apimanager::instance()->get_accountinfos().id;
    // Anything unknown counts as not ours: no file details, no lock, no account id or a different
    // owner all stop the unlock.
    if (!platform_file.first || !platform_file.first->lock || account.empty() ||
        platform_file.first->lock->owner_id != account) {
        // With owner "42" and account "17" the message names someone else's lock. With an empty
        // account the ownership cannot be judged, so the general error is used.
        const bool other = platform_file.first && platform_file.first->lock && !account.empty();
        notify(event, unlock_header,
               other ? "TL_GUI_NOTIFICATION_FILE_ALREADY_LOCKED_BY_SOMEONE_ELSE" : "TL_GUI_NOTIFICATION_REMOTE_LOCK_ERROR");
        // The platform answered and shows no lock, so the local entry is stale and is dropped.
        // Without an answer nothing is known, and the entry stays.
        if (platform_file.first && !platform_file.first->lock && locks->remove_lock(event->path))
            set_lock_state(event, NotLocked);
        return true;
    }
    // On failure the registry entry is kept, because the platform may still hold the lock.
    if (!api.unlock_file(file_id)) {
        notify(event, unlock_header, "TL_GUI_NOTIFICATION_REMOTE_LOCK_ERROR");
        return true;
    }
    if (locks->remove_lock(event->path)) {
        logLocalEvent(event, "Fichier deverrouille", loglevel::info);
        set_lock_state(event, NotLocked);
        return true;
    }
    notify(event, unlock_header, "TL_GUI_NOTIFICATION_LOCK_UNKNOWN_ERROR");
    logLocalEvent(event, "Impossible de deverrouille le fichier.", loglevel::error);
    // The registry still lists the lock, so it is taken again on the platform to match.
    api.lock_file(file_id);
    return true;
}
