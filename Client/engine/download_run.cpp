// The download run of a transfer thread: the local side is prepared (own changes, a name that
// differs only in its Unicode form, busy path, filters, locks, path length, free space), the
// file is brought by blocks, and the outcome is recorded in the trees and the path states.
// The event's transferOutcome tells the event manager why a run failed.

#include "engine/filetransferthread.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/local_tree.h"
#include "api/model/fileinfo.h"
#include "api/model/tessalyexception.h"
#include "core/error_manager.h"
#include "core/logger.h"
#include "core/system_helpers.h"
#include "core/translations.h"
#include "engine/eventmanager.h"
#include "engine/file_event_marks.h"
#include "engine/folder_tree_registry.h"
#include "engine/folder_watcher.h"
#include "engine/lock_manager.h"
#include "engine/path_states.h"
#include "engine/suspended_tasks.h"
#include "engine/tree_walk.h"
#include "engine/watcher_registry.h"
#include "filesystem/application_folders.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/name_filters.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "transfers/busy_paths_registry.h"
#include "transfers/file_digests.h"

#include <QFile>
#include <QThread>

namespace {

enum download_code : int {
    no_local_path = 2,
    refused_for_rights = 3,
    path_too_long = 4,
    no_local_space = 16,
    remote_lock = 20,
    case_variant = 27,
    checksum_retry = 29,
    proxy_cache_busy = 30,
    interrupted = 13,
    retry_later = 31,
};

// The remote name's stem, the conflict word, the local time and the variant's extension.
std::string conflict_copy_name(const std::string& remote_name, const std::string& variant) {
    const auto remote_dot = remote_name.rfind('.');
    const std::string stem = remote_dot == std::string::npos ? remote_name : remote_name.substr(0, remote_dot);
    const auto variant_dot = variant.rfind('.');
    const std::string extension = variant_dot == std::string::npos ? std::string() : variant.substr(variant_dot);
    const std::string time =
        plat::current_local_date_time().toString(QStringLiteral("dd.MM.yyyy hh.mm.ss")).toStdString();
    return stem + " " + translations::instance()->tr("TL_CONFLICT") + " " + time + extension;
}

LocalEventEntity own_change(int task_id, const std::string& path, int type) {
    LocalEventEntity change;
    change.setTaskId(task_id);
    change.setPath(path);
    change.setType(type);
    return change;
}

// Whether the file can be opened for reading and writing; a missing file answers `missing`.
enum class open_check { usable, missing, in_use };
open_check try_open(const std::string& path) {
    if (!genericfilesystem::exists_utf8(path)) return open_check::missing;
    const plat::file_handle handle =
        plat::create_file(path, plat::file_access_read | plat::file_access_write,
                          plat::file_share_read | plat::file_share_write, plat::file_disposition::open_existing);
    if (handle == plat::invalid_file_handle) return open_check::in_use;
    plat::close_file(handle);
    return open_check::usable;
}

// Both volumes the download writes to: the target's and the temporary folder's.
bool enough_space_for(std::uint64_t size, const std::string& parent_path, const std::string& downloads_folder) {
    for (const std::string& folder : {parent_path, downloads_folder}) {
        std::uint64_t free_bytes = 0;
        if (genericfilesystem::get_free_disk_space(folder, free_bytes) && size >= free_bytes) return false;
    }
    return true;
}

void log_named(const RemoteEventEntity& event, const std::string& name, const std::string& message, int level) {
    RemoteEventEntity named(event);
    named.setName(name);
    log_download_event(named, message, level);
}

// The local tree records this very platform file, with the digest the platform gives now, at the
// place the download would write to: the platform's event was of a change this side already has
// (its own upload, or a move it made itself). What the disk holds since, an edit, a move or a
// deletion, is a local change of its own, which a download would undo or copy.
bool platform_content_known_here(const FileInfo* recorded, const FileInfo& remote) {
    return recorded && !remote.hash.empty() && recorded->id == remote.id && recorded->hash == remote.hash;
}

// What the disk says of a file the local tree records with the platform's content.
enum class known_content {
    // On disk, or gone with a change of it on its way: the user's own change, which goes up.
    local_change,
    // Gone, while the watcher holds reports not handed on yet: asked again after them.
    report_awaited,
    // Gone with nothing to explain it: the trees followed a platform move the disk did not.
    missing,
};
known_content local_side_of_known_content(int task, const std::string& target) {
    if (genericfilesystem::exists_utf8(target)) return known_content::local_change;
    // The watcher's reports are counted before the queues are looked at: one handed on between the
    // two looks is found in the queues.
    bool reports_held = false;
    const auto count_reports = [&] {
        reports_held =
            watcher_registry::instance()->with_watcher(task, [](FolderWatcher& w) { return w.pendingCount() != 0; });
        return false;
    };
    if (EventManager::instance()->localRemovalPending(task, target, count_reports)) return known_content::local_change;
    return reports_held ? known_content::report_awaited : known_content::missing;
}

// The local tree records another platform file at the place the download would write to, and the
// disk still has it. Two platform files never share a name, so unless the platform says that file
// is still there, it was moved or removed and its change is on its way: written over now, the
// content that change must carry would be lost here.
bool another_file_still_to_leave(const FileInfo* recorded, const FileInfo& remote, const std::string& target,
                                 apifunctions& api) {
    if (!recorded || recorded->id <= 0 || recorded->id == remote.id || !genericfilesystem::exists_utf8(target))
        return false;
    const file_node_result there = api.get_file_infos(recorded->id, false);
    return !there.first || there.first->parent_id != remote.parent_id || there.first->name != remote.name;
}

}  // namespace

bool FileTransferThread::run_download() {
    const QSharedPointer<RemoteEventEntity> event = remote_job_;
    if (!event) return false;
    event->transferOutcome = retry_later;
    // Back through the remote queue, it waits there while its task's folder is away.
    if (suspended_tasks::instance().is_suspended(event->taskId)) return false;
    apifunctions api = apimanager::instance()->get_api();

    // The node attached by the handler while no event of the file came since (used once: a
    // retry reads again), or the platform's latest description.
    std::shared_ptr<FileInfo> remote = event->sharedFileInfo();
    event->setFileNode(nullptr);
    if (remote && file_event_marks::instance().mark(event->targetId) != event->fileNodeMark) remote.reset();
    if (!remote) remote = api.get_file_infos(event->targetId, true).first;
    if (!remote) {
        log_download_event(*event, "Impossible de récupérer les informations du fichier distant", loglevel::error);
        return false;
    }
    return download_with(*event, api, *remote);
}

bool FileTransferThread::download_with(RemoteEventEntity& event, apifunctions& api, const FileInfo& remote) {
    if (event.isUploadCheck()) {
        const open_check check = try_open(event.localPath());
        // A file held open is tried again within the event's attempts, never endlessly.
        if (check == open_check::in_use) return false;
        if (check == open_check::usable && check_uploaded_file(event, remote)) return true;
    }
    set_case_variant_aside(event, remote);

    if (event.parentLocalPath().empty() || event.localPath().empty()) {
        event.transferOutcome = no_local_path;
        log_download_event(event, "[FTT] Path vers le fichier introuvable. Impossible de telecharger le fichier.",
                           loglevel::error);
        return false;
    }
    // A name that cannot be a local name never reaches the disk.
    if (!local_tree::is_valid_remote_name(remote.name)) {
        error_manager::instance()->add_invalid_remote_name_error(event.parentLocalPath() + "/" + remote.name,
                                                                 event.taskId);
        log_download_event(event, "Nom de fichier distant invalide. Le fichier ne peut etre telecharge",
                           loglevel::error);
        return true;
    }
    std::string folder = folder_tree_registry::instance()->folder_local_path(event.taskId, remote.parent_id);
    if (folder.empty()) folder = event.parentLocalPath();
    const std::string target = folder + "/" + remote.name;
    // Written there the file would make the folder again at a place the user left, or fail: the
    // handler finds where the folder is now when the event goes again.
    if (!genericfilesystem::is_directory_utf8(folder)) {
        log_download_event(event, "Le dossier du fichier n'est pas sur le disque : le telechargement attend.",
                           loglevel::info);
        event.transferOutcome = retry_later;
        return false;
    }
    // The file is here under another name or in another folder: a rename or move made on the
    // platform since is still on its way, and a download now would leave a second copy in its
    // path. The download waits until the file is in its place.
    const std::string known = folder_tree_registry::instance()->file_local_path(event.taskId, remote.id, true);
    if (!known.empty() && known != target && genericfilesystem::exists_utf8(known)) {
        event.transferOutcome = retry_later;
        return false;
    }

    // What the local tree records at the target.
    const std::unique_ptr<FileInfo> recorded =
        folder_tree_registry::instance()->file_by_path(event.taskId, target, local_tree_index);
    if (another_file_still_to_leave(recorded.get(), remote, target, api)) {
        event.transferOutcome = retry_later;
        return false;
    }

    if (!event.raisedByPartialSync() && platform_content_known_here(recorded.get(), remote)) {
        switch (local_side_of_known_content(event.taskId, target)) {
        case known_content::local_change:
            log_download_event(event,
                               "Le fichier distant est celui que les arborescences enregistrent deja : rien a telecharger",
                               loglevel::info);
            event.setReportTransfer(false);
            return true;
        case known_content::report_awaited:
            event.transferOutcome = retry_later;
            return false;
        case known_content::missing: break;
        }
    }

    if (!busy_paths_registry::instance()->add_path(target, false)) {
        event.transferOutcome = retry_later;
        return false;
    }
    const bool settled = download_to(event, api, remote, target);
    busy_paths_registry::instance()->remove_path(target);
    return settled;
}

// A verification download after an own upload: nothing to fetch when the local file holds the
// platform's content; otherwise the local file goes to the recycle bin first.
bool FileTransferThread::check_uploaded_file(RemoteEventEntity& event, const FileInfo& remote) {
    const std::string& path = event.localPath();
    if (digests_of_file(path, false).md5 == remote.hash) {
        EventManager::instance()->removeUncountedEvents(1);
        return true;
    }
    const LocalEventEntity deletion = own_change(event.taskId, path, LocalElementDeleted);
    EventManager::instance()->addIgnoredLocalChange(deletion);
    if (!genericfilesystem::delete_fle_or_folder_utf8(path, true, false))
        EventManager::instance()->removeIgnoredLocalChange(deletion);
    return false;
}

// A local file whose name has another Unicode form than the remote one is removed when it holds
// the same content, and otherwise renamed to a conflict copy, before the download.
void FileTransferThread::set_case_variant_aside(RemoteEventEntity& event, const FileInfo& remote) {
    const std::string variant =
        folder_tree_registry::instance()->case_variant_in_folder(event.taskId, event.parentId, remote.name);
    if (variant.empty()) return;
    log_named(event, variant, "Difference de normalisation : Le fichier local va etre mis a jour depuis le fichier distant",
              loglevel::info);
    event.transferOutcome = case_variant;
    const std::string variant_path = event.parentLocalPath() + "/" + variant;
    EventManager* manager = EventManager::instance();
    QThread::msleep(250);
    if (digests_of_file(variant_path, false).md5 == remote.hash) {
        const LocalEventEntity deletion = own_change(event.taskId, variant_path, LocalElementDeleted);
        manager->addIgnoredLocalChange(deletion);
        if (!QFile::remove(QString::fromStdString(variant_path))) manager->removeIgnoredLocalChange(deletion);
        return;
    }
    // The watcher reports a rename as a move from the old name to the new one.
    const std::string copy_path = event.parentLocalPath() + "/" + conflict_copy_name(remote.name, variant);
    LocalEventEntity move = own_change(event.taskId, variant_path, LocalElementMoved);
    move.setSecondPath(copy_path);
    manager->addIgnoredLocalChange(move);
    if (!QFile::rename(QString::fromStdString(variant_path), QString::fromStdString(copy_path)))
        manager->removeIgnoredLocalChange(move);
}

// Everything from the filters on, while the target is held busy.
bool FileTransferThread::download_to(RemoteEventEntity& event, apifunctions& api, const FileInfo& remote,
                                     const std::string& target) {
    const int task = event.taskId;
    if (is_ignored_name_both(remote.name)) {
        log_download_event(event, "sync_filter a ignorer le fichier.", loglevel::info);
        path_states::forget(task, target);
        event.setReportTransfer(false);
        return true;
    }
    if (remote.lock && !remote.lock->readable) {
        event.transferOutcome = remote_lock;
        log_download_event(event, "Le fichier distant est verrouille, il sera telecharge lors de son deverrouillage.",
                           loglevel::info);
        path_states::show_if_file(task, target, 1);
        return true;
    }
    if (is_path_too_long(target)) {
        event.transferOutcome = path_too_long;
        if (lock_manager::instance()->lock_state(target) != 1) lock_manager::instance()->remove_lock(target);
        if (genericfilesystem::is_regular_file_utf8(target))
            path_states::show_with_lock(task, target, 4, 1);
        else
            path_states::forget(task, target);
        error_manager::instance()->add_path_too_long_error(static_cast<std::uint64_t>(event.eventId),
                                                           static_cast<std::uint64_t>(event.targetId),
                                                           static_cast<std::uint64_t>(event.parentId), true, target,
                                                           task);
        log_download_event(event, "Le path excede la limitation de l'OS. Le fichier ne peut etre telecharge",
                           loglevel::error);
        event.setReportTransfer(false);
        return true;
    }
    // Made once for the space check and the temporary file.
    const std::string downloads_folder = get_downloads_folder();
    if (!enough_space_for(remote.size, event.parentLocalPath(), downloads_folder)) {
        log_download_event(event, "Espace disque local insuffisant pour telecharger le fichier.", loglevel::error);
        event.transferOutcome = no_local_space;
        error_manager::instance()->add_insufficient_local_storage_error();
        return false;
    }

    path_states::show(task, target, 2);
    log_download_event(event, "Telechargement du fichier distant vers le fichier local", loglevel::info);
    int result = download_failed;
    try {
        result = api.download_file_by_blocks(target, remote, task, event.raisedByPartialSync(), !event.reportTransfer,
                                             downloads_folder);
    } catch (const tessalyexception& e) {
        switch (e.code()) {
        case 8:
            event.transferOutcome = path_too_long;
            log_download_event(event,
                               "Lors du telechargement, le fichier n'a pu etre renomme car son chemin depassait alors "
                               "la limite autorisee par Windows",
                               loglevel::info);
            path_states::show_if_file(task, target, 4);
            return false;
        case 6:
            log_download_event(event, "Telechargement du fichier interrompu. Droits insuffisants (403)", loglevel::info);
            event.transferOutcome = refused_for_rights;
            path_states::show_if_file(task, target, 4);
            event.setReportTransfer(false);
            if (event.isUploadCheck()) EventManager::instance()->removeUncountedEvents(1);
            return true;
        case 19:
            log_download_event(event,
                               "Telechargement du fichier interrompu. Le telechargement du fichier est deja en cours "
                               "sur le serveur RerevAdodu, l'evenement va etre delaye",
                               loglevel::info);
            event.transferOutcome = proxy_cache_busy;
            return false;
        default:
            log_download_event(event, "Telechargement du fichier interrompu.", loglevel::info);
            event.transferOutcome = interrupted;
            path_states::show_if_file(task, target, 1);
            return false;
        }
    }
    if (result == download_not_replaceable) {
        // The platform's content waits among the delayed events and comes once the file can
        // be replaced; the user sees why meanwhile.
        event.transferOutcome = not_replaceable;
        error_manager::instance()->add_local_safety_error(local_safety_reason::not_replaceable, target);
        log_download_event(event, "Le fichier local ne peut pas etre remplace : le telechargement attend.",
                           loglevel::error);
        path_states::show_if_file(task, target, 4);
        return false;
    }
    if (result != download_done && result != download_not_needed) {
        if (genericfilesystem::is_directory_utf8(event.parentLocalPath())) {
            log_download_event(event,
                               "L'evenement de telechargement n'a pas pu etre traite, il est replace en file d'attente.",
                               loglevel::info);
            if (result == download_checksum_mismatch) event.transferOutcome = checksum_retry;
            if (result == download_conflict_at_start && !genericfilesystem::exists_utf8(target))
                event.transferOutcome = set_aside_retry;
        } else {
            path_states::forget(task, target);
        }
        return false;
    }
    folder_tree_registry::instance()->add_file_to_lists(task, target, tree_walk::copy_of(remote), &api);
    error_manager::instance()->remove_local_safety_error(local_safety_reason::not_replaceable, target);
    path_states::show(task, target, 1);
    if (result == download_not_needed && event.type != 4) event.setReportTransfer(false);
    if (event.isUploadCheck()) EventManager::instance()->removeUncountedEvents(1);
    return true;
}
