/*
 * Finds the contents that an upload hid, or that hid the upload, and puts copies of them beside
 * the local file. keep_buried_versions drives it: it compares the synced records from before and
 * after the upload, reads the version list with retries, then hands the list to
 * keep_hidden_versions or queues a later check. keep_hidden_versions picks the versions through
 * hidden_versions, checks the path against the task's folder and brings each one down through a
 * temporary file. The picked pointers refer into the list, so the list must outlive that work.
 */
#include "engine/buried_versions.h"

#include "api/apifunctions.h"
#include "api/conflict_support.h"
#include "api/conflict_verdict.h"
#include "api/model/fileinfo.h"
#include "api/model/tessalyexception.h"
#include "api/transfer_scopes.h"
#include "core/digests.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "engine/filetransferthread.h"
#include "engine/folder_tree_registry.h"
#include "engine/held_uploads.h"
#include "engine/local_event_entity.h"
#include "engine/user_notices.h"
#include "filesystem/application_folders.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/record_paths.h"
#include "platform/private_folder.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <thread>

namespace {

void tell_user(const std::string& path, const std::string& text) {
    if (const auto notices = seam<user_notices>::get()) notices->notify(genericfilesystem::file_name_utf8(path), text);
}

void report_conflict(const LocalEventEntity& upload) {
    logger::instance()->log(translations::instance()->tr("TL2_UPLOAD_CONFLICT", upload.path,
                                                         conflict_reason_name(conflict_file_modified), "true"),
                            loglevel::warn);
}

// The version's content into the temporary file: copied from the local file while that still
// holds it, otherwise downloaded; true only when the copy has the version's digest.
bool fetch_version(apifunctions& api, const std::string& path, const FileInfo& version, const std::string& temporary) {
    // The digest is taken again on the copy because the local file can change between the first
    // check and the end of the copying; a mismatch falls through to the download.
    if (md5_of_file(path) == version.hash && genericfilesystem::copy_utf8(path, temporary) &&
        md5_of_file(temporary) == version.hash)
        return true;
    return api.download_version(version.id, temporary) && md5_of_file(temporary) == version.hash;
}

// Beside the file under the first free conflict name of the suffix; the path it took, or "" when
// it could not be brought there.
std::string bring_beside(apifunctions& api, const std::string& path, const FileInfo& version,
                         const std::string& suffix) {
    // The name depends only on the version id, so two runs for the same version would share this
    // file; without the busy mark nothing is touched and the empty result reports the failure.
    const std::string temporary = get_downloads_folder() + "version-" + std::to_string(version.id);
    const scoped_busy_mark busy(temporary, 0);
    if (!busy.taken()) return {};
    // A leftover of an earlier run is removed first, so that only content fetched now can be moved
    // into place.
    if (genericfilesystem::exists_utf8(temporary)) genericfilesystem::delete_fle_or_folder_utf8(temporary, false, true);
    std::string copy;
    if (fetch_version(api, path, version, temporary)) {
        plat::give_usual_file_mode(temporary);
        std::uint8_t renamed = 0;
        // An exception here counts as a plain failure: the name is cleared even if it was already
        // filled in, so the caller never announces a copy that was not made.
        try {
            genericfilesystem::move_with_rename(temporary, path, suffix, conflict_names_per_suffix, true, renamed,
                                                &copy);
        } catch (const tessalyexception&) {
            copy.clear();
        }
    }
    // An empty name covers a failed fetch as well as a failed move; either can leave the temporary
    // file behind.
    if (copy.empty() && genericfilesystem::exists_utf8(temporary))
        genericfilesystem::delete_fle_or_folder_utf8(temporary, false, true);
    return copy;
}

void tell_left_in_history(const LocalEventEntity& upload) {
    tell_user(upload.path, translations::instance()->tr("TL_GUI_CONFLICT_VERSION_IN_HISTORY",
                                                        genericfilesystem::file_name_utf8(upload.path)));
}

void keep_beside(apifunctions& api, const LocalEventEntity& upload, const FileInfo& version,
                 const std::string& suffix) {
    report_conflict(upload);
    const std::string copy = bring_beside(api, upload.path, version, suffix);
    if (copy.empty()) {
        log_upload_event(upload,
                         "Une version recue entre-temps (id=" + std::to_string(version.id) +
                             ") n'a pu etre gardee a cote du fichier : elle reste dans l'historique des versions.",
                         loglevel::error);
        tell_left_in_history(upload);
        return;
    }
    log_upload_event(upload,
                     "Une version recue entre-temps (id=" + std::to_string(version.id) +
                         ") est gardee a cote du fichier : \"" + copy + "\"",
                     loglevel::warn);
    tell_user(upload.path,
              translations::instance()->tr("TL_GUI_CONFLICT_COPY_KEPT", genericfilesystem::file_name_utf8(upload.path),
                                           genericfilesystem::file_name_utf8(copy)));
}

}  // namespace

// With the list X, S, Y, A, Z (newest first), S sent and A started from, the result is X, which
// lies over ours, then Y, which ours went over; Z is older than the starting content and stays
// out. The result keeps the newest-first order, on which keep_hidden_versions relies when it
// cannot keep them all.
std::vector<const FileInfo*> hidden_versions(const file_version_list& list, const std::string& started_md5,
                                             const std::string& sent_md5) {
    std::vector<const FileInfo*> hidden;
    // The first match is the newest version with our content, should the same content be listed
    // more than once.
    const auto ours = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v->hash == sent_md5; });
    if (ours == list.end()) return hidden;
    // A version over ours: ours is the content the platform no longer shows.
    if (ours != list.begin() && list.front()->hash != sent_md5) hidden.push_back(ours->get());
    // The versions ours went over, down to the content this edit started from; an emptied file
    // is an edit too. When that content is not in the list, only the one right under ours is
    // taken, and not when it is empty: older ones, and the empty file a creation may start
    // with, are history.
    const auto started_from =
        std::find_if(std::next(ours), list.end(), [&](const auto& v) { return v->hash == started_md5; });
    auto last = started_from;
    // `last` is an exclusive end: one past the version right under ours, or the end of the list
    // when ours is the oldest, which leaves the loop below nothing to visit.
    if (last == list.end()) {
        last = std::next(ours);
        if (last != list.end()) ++last;
    }
    // Seeded with both known contents, so that neither is taken as someone else's; a digest that
    // repeats under ours is taken once.
    std::set<std::string> seen{sent_md5, started_md5};
    for (auto under = std::next(ours); under < last; ++under) {
        const FileInfo& buried = **under;
        const bool history = started_from == list.end() && buried.size == 0;
        // A version without a digest is skipped too, since fetch_version would have nothing to
        // check its copy against.
        if (history || buried.hash.empty() || !seen.insert(buried.hash).second) continue;
        hidden.push_back(&buried);
    }
    return hidden;
}

// With S sent and A started from, the lists S, A and S, X both give true, the second because A is
// nowhere in it. The list A, S gives false: A lies only over S, so that S is an older version with
// the same content and not this upload.
bool upload_landed(const file_version_list& list, const std::string& started_md5, const std::string& sent_md5) {
    const auto ours = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v->hash == sent_md5; });
    if (ours == list.end()) return false;
    const auto started = [&](const auto& v) { return v->hash == started_md5; };
    return std::find_if(std::next(ours), list.end(), started) != list.end() ||
           std::find_if(list.begin(), ours, started) == ours;
}

void keep_hidden_versions(apifunctions& api, const LocalEventEntity& upload, const file_version_list& list,
                          const std::string& started_md5, const std::string& sent_md5) {
    const std::vector<const FileInfo*> hidden = hidden_versions(list, started_md5, sent_md5);
    if (hidden.empty()) return;
    // Nothing is read or written beside a path that is not in the task's folder.
    const std::string root = folder_tree_registry::instance()->root_path(upload.taskId);
    // An unknown root is treated like a path outside the folder, because there is nothing to check
    // the path against.
    if (root.empty() || !path_inside_folder(root, upload.path)) {
        log_upload_event(upload, "Les versions ne sont pas gardees a cote d'un chemin hors du dossier de la tache.",
                         loglevel::error);
        return;
    }
    // One suffix for them all, and only as many fetched as its free names can keep: the newest.
    const std::string suffix = conflict_suffix();
    const std::size_t room = static_cast<std::size_t>(
        genericfilesystem::free_conflict_names(upload.path, suffix, conflict_names_per_suffix));
    // With five hidden versions and three free names, the three newest are fetched and the message
    // below counts the two that stay in the history; with no free name nothing is downloaded.
    const std::size_t fetched = std::min(hidden.size(), room);
    for (std::size_t i = 0; i < fetched; ++i) keep_beside(api, upload, *hidden[i], suffix);
    if (fetched == hidden.size()) return;
    report_conflict(upload);
    log_upload_event(upload,
                     std::to_string(hidden.size() - fetched) +
                         " versions recues entre-temps restent dans l'historique des versions : les noms de conflit "
                         "libres n'en gardent que " + std::to_string(room) + ".",
                     loglevel::error);
    tell_left_in_history(upload);
}

// No record and a failed lookup both give id 0 and an empty digest, which keep_buried_versions
// takes as nothing to compare.
synced_content_record synced_record_of(int task_id, const std::string& path) {
    synced_content_record record;
    try {
        const std::unique_ptr<FileInfo> synced =
            folder_tree_registry::instance()->file_by_path(task_id, path, local_tree_index);
        if (synced) {
            record.file_id = synced->id;
            record.md5 = synced->hash;
        }
    } catch (const tessalyexception&) {
    }
    return record;
}

void keep_buried_versions(apifunctions& api, const LocalEventEntity& upload, const synced_content_record& before,
                          const synced_content_record& after) {
    const std::int64_t file_id = after.file_id;
    const std::string& sent_md5 = after.md5;
    // Without a synced content from before, the list cannot separate new versions from old
    // history. Another file id means that the path now stands for a different file, whose list
    // says nothing about the earlier digest, and an unchanged digest means that no edit was sent.
    if (before.file_id == 0 || before.file_id != file_id || before.md5.empty() || sent_md5.empty() ||
        sent_md5 == before.md5)
        return;
    // A failed read is made again: what it would find is kept nowhere else.
    for (const int pause_ms : {500, 1000, 2000, -1}) {
        const auto [code, versions] = api.get_file_versions(file_id);
        if (code == API_OK && versions) {
            keep_hidden_versions(api, upload, *versions, before.md5, sent_md5);
            return;
        }
        // An unknown file has no versions to keep, so this answer ends the work without another
        // try or a later check.
        if (code == API_NOT_FOUND) return;
        // Four reads at most, with pauses of 500, 1000 and 2000 ms between them, so the calling
        // thread can sleep 3.5 seconds in all; the -1 marks the last read, after which waiting
        // would serve nothing.
        if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    log_upload_event(upload, "Impossible de verifier les versions du fichier apres son envoi : elles le seront plus tard.",
                     loglevel::warn);
    // Both digests travel with the entry because the next upload rewrites the synced record, from
    // which they could then no longer be read.
    held_upload later;
    later.task_id = upload.taskId;
    later.file_id = file_id;
    later.path = upload.path;
    later.started_md5 = before.md5;
    later.sent_md5 = sent_md5;
    held_uploads::instance().check_later(std::move(later));
}
