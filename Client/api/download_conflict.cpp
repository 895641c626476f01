#include "api/apifunctions.h"
#include "api/block_download.h"
#include "api/conflict_support.h"
#include "api/log_shorthands.h"
#include "api/task_trees.h"
#include "api/transfer_log.h"
#include "api/unsent_local_changes.h"
#include "core/digests.h"
#include "core/seam.h"
#include "filesystem/genericfilesystem.h"
#include "transfers/file_digests.h"

namespace {

// The refusal's line, and the conflict copy of a local content the platform never had.
conflict_verdict finish_check(conflict_verdict verdict, int task_id, std::int64_t file_id,
                              const std::string& local_path, const std::string& suffix) {
    const std::string name = conflict_reason_name(verdict.reason);
    if (verdict.proceed || verdict.reason >= 5) {
        if (verdict.reason >= 5)
            log_warning_qstring(QString::fromStdString(
                transfer_log::tr("TL2_DOWNLOAD_CONFLICT", local_path, name, std::string("false"))));
        return verdict;
    }
    bool copied = false;
    try {
        copied = make_conflict_copy(task_id, local_path, suffix);
    } catch (tessalyexception& e) {
        log_warning_qstring(QString::fromStdString(
            "[DCH] impossible de renommer le fichier, fichier=" + std::to_string(file_id) + " chemin\"" +
            local_path + "\""));
        throw e.with_call_stack("apifunctions::handle_download_conflict()");
    }
    if (copied) {
        try {
            task_registry()->remove_by_path(task_id, local_path);
        } catch (const tessalyexception&) {
            log_warning_qstring(QString::fromStdString(
                "[DCH] impossible de supprimer le fichier en m\xc3\xa9moire, fichier=" +
                std::to_string(file_id)));
            return {conflict_registry_failed, false};
        }
    }
    transfer_log::line(loglevel::info,
                       transfer_log::tr("TL2_DOWNLOAD_CONFLICT", local_path, name, std::string("false")));
    return verdict;
}

// Whether an empty local file is the user's content, which a download must not write over: a
// file of the task's tree whose cached content is not empty (emptied here since the last
// synchronisation), or a file the trees do not know while a change that put it there waits to
// be sent (a new file emptied before the reply to its first upload was recorded). Any other
// empty file, say one a program made and has not written yet, holds nothing of the user's.
bool users_empty_file(int task_id, const std::string& local_path) {
    tree_path_info known;
    try {
        known = task_registry()->conflict_path_info(task_id, local_path, false);
    } catch (const tessalyexception&) {
        return false;
    }
    if (known.status == 0) return !known.md5.empty() && known.md5 != md5_hex("", 0);
    const auto unsent = seam<unsent_local_changes>::get();
    return unsent && unsent->content_waiting(task_id, local_path);
}

}  // namespace

conflict_verdict block_download_calls::handle_download_conflict(std::int64_t file_id, const std::string& local_path,
                                                                int task_id, const std::string& remote_hash,
                                                                std::string local_md5, bool check_versions) {
    const std::string id = std::to_string(file_id);
    const bool exists = genericfilesystem::exists_utf8(local_path);
    // An empty local file never blocks a download, unless it is the user's content: that is a
    // local change like any other, and the empty content a platform file may have started from
    // is no older version of it.
    const bool empty_file = exists && genericfilesystem::is_regular_file_utf8(local_path) &&
                            genericfilesystem::file_size_utf8(local_path) == 0;
    const bool emptied = empty_file && users_empty_file(task_id, local_path);
    if (empty_file && !emptied) return {};
    const std::string suffix = conflict_suffix();
    if (local_md5.empty() && exists) local_md5 = digests_of_file(local_path, false).md5;

    tree_path_info known;
    try {
        known = task_registry()->conflict_path_info(task_id, local_path, false);
    } catch (const tessalyexception&) {
        log_warning_qstring(QString::fromStdString("[DCH] conflit : manager manquant, fichier=" + id));
        return {conflict_registry_failed, false};
    }

    int scan_reason = conflict_none;
    if (known.status != 0) {
        if (!exists) return {};
        if (local_md5.empty()) {
            log_warning_qstring(
                QString::fromStdString("[DCH] conflit : impossible de calculer le hash, fichier=" + id +
                                       " chemin\"" + local_path + "\""));
            return finish_check({conflict_digest_failed, false}, task_id, file_id, local_path, suffix);
        }
        if (local_md5 == remote_hash) return finish_check({}, task_id, file_id, local_path, suffix);
        scan_reason = conflict_file_created;
    } else {
        if (!exists) {
            log_warning_qstring(
                QString::fromStdString("[DCH] conflit : fichier connu mais supprim\xc3\xa9, fichier=" + id +
                                       " chemin=\"" + local_path + "\""));
            return finish_check({conflict_file_deleted, true}, task_id, file_id, local_path, suffix);
        }
        if (local_md5.empty()) {
            log_warning_qstring(QString::fromStdString("[DCH] conflit : hash abstent, fichier=" + id +
                                                       " chemin=\"" + local_path + "\""));
            return finish_check({conflict_digest_failed, false}, task_id, file_id, local_path, suffix);
        }
        if (!check_versions && local_md5 == known.md5)
            return finish_check({}, task_id, file_id, local_path, suffix);
        scan_reason = conflict_file_modified;
    }

    const version_scan scan = scan_versions(api(), file_id, local_md5);
    if (!scan.listed) {
        log_warning_qstring(
            QString::fromStdString("[DCH] impossible de r\xc3\xa9"
                                   "cup\xc3\xa9rer la liste de versions, fichier=" +
                                   id));
        return finish_check({conflict_versions_failed, false}, task_id, file_id, local_path, suffix);
    }
    if (scan.empty)
        log_warning_qstring(QString::fromStdString("[DCH] la liste de versions est vide, fichier=" + id));
    if (!scan.without_hash.empty())
        log_warning_qstring(QString::fromStdString("[DCH] hash de version manquant, fichier=" + id +
                                                   " versions={ " + joined_ids(scan.without_hash) + " }"));
    const bool old_version = scan.matched && !emptied;
    conflict_verdict verdict{scan_reason, old_version};
    if (old_version) {
        log_warning_qstring(
            QString::fromStdString(transfer_log::tr("TL2_DOWNLOAD_CONFLICT_OLD_VERSION", id)));
    } else {
        log_warning_qstring(QString::fromStdString(
            "[DCH] hash local diff\xc3\xa9rent, fichier=" + id + " hash_local=" + local_md5 +
            " hash_cache=" + (known.status == 0 ? known.md5 : std::string()) + " chemin=\"" + local_path +
            "\" version={ " + scan.listing + " }"));
    }
    return finish_check(verdict, task_id, file_id, local_path, suffix);
}
