/*
 * Decides whether a local file about to be uploaded conflicts with the platform's file at the same
 * place, and settles the conflict where it can. handle_upload_conflict finds the remote file,
 * compares it with what the task's remote tree last knew, and hands differing content to
 * compare_versions. That either queues a download of the platform's version or leaves the conflict
 * open, and an open one may end in a conflict copy of the local file. The verdict pairs a reason
 * with whether to proceed, and digests computed on the way go back to the caller.
 */
#include "api/apifunctions.h"
#include "api/block_upload.h"
#include "api/conflict_support.h"
#include "api/log_shorthands.h"
#include "api/model/fileinfo.h"
#include "api/model/remoteevententity.h"
#include "api/remote_event_intake.h"
#include "api/task_trees.h"
#include "api/transfer_log.h"
#include "core/seam.h"
#include "filesystem/genericfilesystem.h"
#include "transfers/file_digests.h"

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The version comparison of a local digest that differs from the remote file's. An older
// version is settled by a download of the platform's (proceed); otherwise {reason, false}.
conflict_verdict compare_versions(apifunctions& client, int reason, const FileInfo& remote, int task_id,
                                  const std::string& digest, const std::string& local_path) {
    const std::string id = std::to_string(remote.id);
    const version_scan scan = scan_versions(client, remote.id, digest);
    // A list that could not be fetched is kept apart from an empty one: here nothing can be
    // concluded, while an empty list is only logged and falls through as unmatched.
    if (!scan.listed) {
        log_warning_qstring(
            QString::fromStdString("[UCH] impossible de r\xc3\xa9"
                                   "cup\xc3\xa9rer la liste de versions, fichier=" +
                                   (reason == conflict_file_created ? quoted(id) : id)));
        return {conflict_versions_failed, false};
    }
    if (scan.empty)
        log_warning_qstring(QString::fromStdString("[UCH] la liste de versions est vide, fichier=" + id));
    // Versions without a hash cannot be compared, so they are named in the log; the match still
    // rests on the others.
    if (!scan.without_hash.empty())
        log_warning_qstring(QString::fromStdString("[UCH] hash de version manquant, fichier=" + id +
                                                   " versions={ " + joined_ids(scan.without_hash) + " }"));
    // No version has the local digest, so the local content is unknown to the platform and the
    // caller's reason stands as a real conflict.
    if (!scan.matched) return {reason, false};

    // The download event needs the parent folder's id, and 0 means that it could not be found.
    const std::int64_t parent = client.get_file_parent_id(remote.id).first;
    if (parent == 0) {
        log_warning_qstring(
            QString::fromStdString("[UCH] impossible de r\xc3\xa9"
                                   "cup\xc3\xa9rer l'ID du dossier parent, fichier=" +
                                   id));
        return {conflict_parent_unknown, false};
    }
    RemoteEventEntity download;
    download.eventId = 0;
    download.targetId = remote.id;
    download.parentId = parent;
    download.setType(3);
    download.taskId = task_id;
    const auto queue = seam<remote_event_intake>::get();
    // Without the engine's queue nobody would fetch the platform's version: the local content
    // is kept aside as for any other conflict instead.
    if (!queue) return {reason, false};
    queue->add_remote_event(download, true);
    log_warning_qstring(
        QString::fromStdString(transfer_log::tr("TL2_UPLOAD_CONFLICT_OLD_VERSION", local_path)));
    return {reason, true};
}

}  // namespace

// Registry exceptions become conflict_registry_failed, except at the final removal, where they are
// ignored. `check_versions` asks for the version comparison even when the remote file has not
// changed since the tree knew it.
conflict_verdict block_upload_calls::handle_upload_conflict(const std::string& local_path, int task_id,
                                                            file_digests& digests, bool check_versions) {
    std::string root_path;
    try {
        root_path = task_registry()->root_path(task_id);
    } catch (const tessalyexception&) {
        log_warning_qstring(QString::fromStdString("[UCH] manager manquant, fichier=" + quoted(local_path)));
        return {conflict_registry_failed, false};
    }
    // Cleared here so that later returns which compute nothing hand back empty digests instead of
    // those of an earlier call.
    digests = file_digests{};
    const std::string suffix = conflict_suffix();

    const std::string relative = genericfilesystem::relative_path_utf8(root_path, local_path);
    // An empty relative path means that the path is the task's root folder, which cannot be looked
    // up as a file.
    if (relative.empty()) {
        log_fatal_text(
            "[API] lors de la g\xc3\xa9n\xc3\xa9ration des conflits, le path correspond a un dossier de "
            "base");
        return {conflict_path_is_root, false};
    }
    std::int64_t root_id = 0;
    try {
        root_id = task_registry()->root_id(task_id, true);
    } catch (const tessalyexception&) {
        log_warning_qstring(QString::fromStdString("[UCH] manager manquant, fichier=" + quoted(local_path)));
        return {conflict_registry_failed, false};
    }
    // The lookup below starts from this id, so an unknown root (0) stops here.
    if (root_id == 0) {
        log_warning_qstring(QString::fromStdString("[UCH] dossier racine inconnu, fichier=" +
                                                   quoted(local_path) + " tache=" + std::to_string(task_id)));
        return {conflict_root_unknown, false};
    }

    auto [remote, response] = api().get_file_by_path(root_id, relative);
    // The remote folders may be named or placed differently from the local ones. The second
    // attempt therefore takes the parent folder's remote id from the local tree and looks up just
    // the file name in it; its response replaces the first and is the one judged below.
    if (!remote) {
        std::int64_t parent_id = 0;
        try {
            parent_id = task_registry()->id_by_path(task_id, genericfilesystem::parent_path_utf8(local_path), false, true,
                                               tree_local);
        } catch (const tessalyexception&) {
            log_warning_qstring(
                QString::fromStdString("[UCH] manager manquant, fichier=" + quoted(local_path)));
            return {conflict_registry_failed, false};
        }
        std::tie(remote, response) = api().get_file_by_path(parent_id, genericfilesystem::file_name_utf8(local_path));
        if (response == API_OK)
            log_error_text(
                "[DBG] Recuperation des informations du fichier impossible car le path distant semble "
                "etre different du path local. Recuperation par id du dossier parent. fina=" +
                quoted(local_path));
    }
    // Only these three responses end the check. A file that was not found goes on, since its
    // absence is an answer that the tree comparison needs.
    switch (response) {
    case API_OTHER_ERROR:
        log_warning_qstring(
            QString::fromStdString("[UCH] impossible de r\xc3\xa9"
                                   "cup\xc3\xa9rer les info distantes : raison inconnue, fichier=" +
                                   quoted(local_path)));
        return {conflict_description_failed, false};
    case API_PERMISSION_DENIED:
        log_warning_qstring(
            QString::fromStdString("[UCH] impossible de r\xc3\xa9"
                                   "cup\xc3\xa9rer les info distantes : permission refus\xc3\xa9"
                                   "e, fichier=" +
                                   quoted(local_path)));
        return {conflict_permission_denied, false};
    case API_PAYMENT_REQUIRED:
        log_warning_qstring(
            QString::fromStdString("[UCH] impossible de r\xc3\xa9"
                                   "cup\xc3\xa9rer les info distantes : paiement requis, fichier=" +
                                   quoted(local_path)));
        return {conflict_payment_required, false};
    default:
        break;
    }

    tree_path_info known;
    try {
        // `true` chooses the remote tree: what the last synchronisation knew of the platform's
        // side, not of the disk.
        known = task_registry()->conflict_path_info(task_id, local_path, true);
    } catch (const tessalyexception&) {
        log_warning_qstring(QString::fromStdString("[UCH] manager manquant, fichier=" + quoted(local_path)));
        return {conflict_registry_failed, false};
    }

    conflict_verdict verdict;
    // The tree knew a file here. If the platform no longer has it, it was deleted there since; the
    // verdict lets the caller proceed and no conflict copy is made.
    if (known.status == 0) {
        if (response == API_NOT_FOUND || !remote) {
            log_debug_string("[DBG] Conflit FileDeleted detecte pour le fichier : fpath=" + quoted(local_path) +
                             " taid=" + std::to_string(task_id));
            return {conflict_file_deleted, true};
        }
        // With MD5 A in the tree and B on the platform, the file changed remotely and the versions
        // are compared. With A on both sides and no `check_versions`, the verdict keeps its
        // defaults and the local file is not even read for its digests.
        if (remote->hash != known.md5 || check_versions) {
            digests = digests_of_file(local_path, true);
            verdict = compare_versions(api(), conflict_file_modified, *remote, task_id, digests.md5, local_path);
        }
    } else if (response == API_OK && remote) {
        // The tree knew no file here, yet the platform has one: it appeared on both sides
        // independently.
        digests = digests_of_file(local_path, true);
        // Without a local digest, equal content could not be told from different content, so the
        // check stops.
        if (digests.md5.empty())
            return {conflict_digest_failed, false};
        // The same content on both sides is no conflict, and the verdict keeps its defaults.
        if (digests.md5 != remote->hash)
            verdict = compare_versions(api(), conflict_file_created, *remote, task_id, digests.md5, local_path);
    }
    remote.reset();

    // Verdicts that already allow proceeding need no copy, and reasons from 5 up return as they
    // are. Only what remains gets a conflict copy.
    if (verdict.proceed || verdict.reason >= 5) return verdict;
    bool copied = false;
    try {
        copied = make_conflict_copy(task_id, local_path, suffix);
    } catch (tessalyexception& e) {
        throw e.with_call_stack("apifunctions::handle_upload_conflict()");
    }
    // Without a copy the local content is not kept aside, so the verdict still refuses to proceed.
    if (!copied) return verdict;
    verdict.proceed = true;
    try {
        // Drops the path from the local tree and its cache row, leaving the disk alone. A registry
        // failure is ignored here because the copy is already made and the verdict holds without
        // it.
        task_registry()->remove_by_path(task_id, local_path);
    } catch (const tessalyexception&) {
    }
    return verdict;
}
