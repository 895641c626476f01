/*
 * Sends one local file to the platform in blocks, and picks up a session that broke off earlier.
 * The public call digests the file, looks for conflicts and missing rights, derives the session
 * key and marks the two cache paths; upload_run then asks for the state of that key and returns
 * the file already there, refuses, sends a whole stream or resumes one. The two caches link one
 * attempt to the next: send writes them, resume reads them, and they are removed when the file is
 * made or the session is given up. Refusals leave as tessalyexception codes, while other failures
 * may end in a null result.
 */
#include "api/block_upload.h"

#include "api/apifunctions.h"
#include "api/block_readers.h"
#include "api/conflict_support.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/model/pseudo_folders.h"
#include "api/model/remoteevententity.h"
#include "api/platform_configuration.h"
#include "api/remote_event_intake.h"
#include "api/task_trees.h"
#include "api/transfer_log.h"
#include "api/transfer_scopes.h"
#include "api/upload_caches.h"
#include "api/upload_stream.h"
#include "core/digests.h"
#include "core/file_contents.h"
#include "core/program_info.h"
#include "core/seam.h"
#include "core/text_utils.h"
#include "database/threadcanceller.h"
#include "filesystem/genericfilesystem.h"
#include "transfers/blockshandler.h"
#include "transfers/file_digests.h"
#include "transfers/transferbroadcast.h"

#include <QString>

#include <boost/timer/timer.hpp>

namespace {

using transfer_log::tr;

// A stream this short writes its resume caches only once its sending ended without a file (a
// transport failure, a time-out, a cancellation, a server error), so that the next attempt still
// resumes it: the two files made and removed around every small upload cost more than sending
// it again whole after a kill, which is what a kill during its sending then leads to.
constexpr std::uint64_t caches_first_above = 1024 * 1024;

const char* const operation = "apifunctions::upload_file_by_blocks()";

void log_at(int level, const std::string& text) { transfer_log::line(level, text); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Being noreturn, it can end a switch case without a break, which create_empty and upload_run::run
// rely on.
[[noreturn]] void refuse(int code, const std::string& message) { throw tessalyexception(code, message, operation); }

// The platform refused the upload: its session and caches are of no further use.
bool refused(int status) { return status >= 400 && status < 500; }

// False as well while no configuration is published: an unknown setting counts as rights being on.
bool rights_feature_off() {
    const auto config = published_public_config();
    return config && !config->rights;
}

// A failed removal is logged and not thrown, because both callers go on to throw their own refusal
// with code 7.
void recycle_local_file(const std::string& local_path) {
    if (!genericfilesystem::delete_fle_or_folder_utf8(local_path, true, false))
        log_debug_string("[DBG] fina=" + quoted(local_path) +
                         " n'a pas pu etre supprime alors que l'utilisateur est en lecture seul sur ce dossier distant");
}

// A local change in a folder where the user may only read is undone: the platform's version is
// downloaded again first, or the file goes to the recycle bin when the platform does not have it.
// Only a "not found" counts as not having it; any other failure leaves the file alone.
void undo_read_only_change(apifunctions& client, const std::string& local_path, std::int64_t parent_id, int task_id) {
    log_debug_string("[DBG] fina=" + quoted(local_path) +
                     " sera ecrase car il a ete modifie alors que l'utilisateur est en lecture seul sur ce dossier "
                     "distant. Un evenement de telechargement va etre genere");
    // The platform is asked for the file by its path below the task's root, so both values come
    // from the trees. Without trees, the defaults 0 and empty go into the request.
    std::int64_t root_id = 0;
    std::string root_path;
    if (const auto trees = seam<task_trees>::get()) {
        try {
            root_id = trees->root_id(task_id, true);
            root_path = trees->root_path(task_id);
        } catch (const tessalyexception&) {
        }
    }
    const auto [remote, response] =
        client.get_file_by_path(root_id, genericfilesystem::relative_path_utf8(root_path, local_path));
    // The event goes to the front of the queue to bring the platform's version back over the local
    // one. An API_OK without a file matches neither branch, and the local file stays as it is.
    if (remote && response == API_OK) {
        RemoteEventEntity download;
        download.setType(3);
        download.targetId = remote->id;
        download.parentId = parent_id;
        download.taskId = task_id;
        download.setPriority(true);
        download.setReportTransfer(false);
        download.setUploadCheck(true);
        if (const auto queue = seam<remote_event_intake>::get()) queue->push_front_remote_event(download);
    } else if (response == API_NOT_FOUND) {
        recycle_local_file(local_path);
    }
    // Reached after each branch, whether or not a download could be queued, so the upload never
    // goes on once this function was called.
    refuse(7, "Probleme de droit");
}

// True only when the listing succeeded and shows both rights missing. A failed listing counts as
// writable, which leaves the decision to the platform's own answer and keeps undo_read_only_change
// from touching a file on a guess.
bool read_only_destination(apifunctions& client, std::int64_t parent_id) {
    const folder_tree_result listed = client.get_folder_tree(parent_id, 0, 0);
    return listed.code == API_OK && listed.tree && !listed.tree->can_write && !listed.tree->can_edit;
}

// An empty file has no blocks to send, so one request with its name, folder and digest takes the
// place of a session. Denials become exceptions; any other failure comes back as whatever file the
// request gave, possibly null.
std::unique_ptr<FileInfo> create_empty(apifunctions& client, const std::string& local_path, const std::string& name,
                                       std::int64_t parent_id, const std::string& digest) {
    auto [file, response] = client.create_empty_file(name, parent_id, digest);
    switch (response) {
    case API_PERMISSION_DENIED:
        // With the rights feature off, a denial is handled like a change in a read-only folder:
        // the local file goes to the recycle bin and code 7 is thrown. Otherwise the file stays
        // and the code is 6.
        if (rights_feature_off()) {
            recycle_local_file(local_path);
            refuse(7, "Probleme de droit");
        }
        refuse(6, "Probleme de droits sur create_empty_file");
    case API_LOCKED: refuse(9, "Element locked sur create_empty_file");
    case API_INSUFFICIENT_STORAGE:
        throw tessalyexception(10, "Insufficient Storage sur create_empty_file", operation).with_info("ex_file_size", 0);
    case API_INVALID_NAME: refuse(11, "Invalid name sur create_empty_file");
    default: break;
    }
    // The platform answers an existing file of that name as it is: a file emptied here still
    // holds its old content there, and only sending the empty content empties it.
    if (file && file->size != 0) return client.upload_file_content(local_path, file->id);
    // file is a structured binding, which a return does not move by itself, and a unique_ptr
    // cannot be copied.
    return std::move(file);
}

void log_done(const std::string& local_path, std::uint64_t sent, std::uint64_t size,
              const transfer_log::stopwatch& watch) {
    // Tested first to spare the formatting below when a debug line would not be kept.
    if (logger::instance()->level() > loglevel::debug) return;
    log_at(loglevel::debug, tr("TL2_UPLOAD_DONE", local_path, std::to_string(sent), std::to_string(size),
                               double_to_string(percentage(size, sent), 2), watch.elapsed_ms()));
}

// Everything of one upload once its key is known and its cache paths are marked.
class upload_run {
public:
    upload_run(apifunctions& client, const std::string& local_path, const std::string& name, std::int64_t parent_id,
               int task_id, const file_digests& digests, const std::string& key, const upload_caches& caches,
               const transfer_log::stopwatch& watch)
        : client_(client),
          read_as_(digests.read_as),
          local_path_(local_path),
          name_(name),
          parent_id_(parent_id),
          task_id_(task_id),
          digest_(digests.md5),
          block_digests_(digests.blocks),
          size_(digests.size),
          key_(key),
          caches_(caches),
          watch_(watch) {}

    // `made` is the answer of a pre-check of the same key made just before, when there is one
    // (null when that pre-check failed).
    std::unique_ptr<FileInfo> run(std::optional<std::unique_ptr<file_check_result>> made) {
        // made has two empty forms. Without a value, no pre-check took place and the platform is
        // asked now; with a null pointer inside, the pre-check failed, and the call ends in the
        // error line below without asking a second time.
        std::unique_ptr<file_check_result> check =
            made ? std::move(*made) : client_.check_file_state(name_, digest_, size_, parent_id_, key_);
        if (check && check->state == check_empty_session) {
            // A session without any byte cannot be resumed: it is dropped and the upload starts
            // afresh.
            abandon();
            // Asked once more under the same key. A second empty session is treated as no answer,
            // so there is a single retry and no loop.
            check = client_.check_file_state(name_, digest_, size_, parent_id_, key_);
            if (check && check->state == check_empty_session) check.reset();
        }
        if (!check) {
            log_at(loglevel::error, "[API] Erreur lors de la requete de verification de l'etat du fichier");
            return nullptr;
        }
        switch (check->state) {
        case check_same_content: return std::move(check->file);
        case check_permission_denied: refuse(6, "check_file_state permission denied");
        case check_locked: refuse(9, "check_file_state remote element locked");
        case check_insufficient_storage:
            throw tessalyexception(10, "check_file_state insufficient remote storage", operation)
                .with_info("ex_file_size", size_);
        case check_invalid_name: refuse(11, "check_file_state invalid remote name");
        case check_partial_session: return resume(check->length);
        // Takes each state not named above. For anything but check_new_file the answer must carry
        // both file and remote_md5s, because send dereferences the two without a test.
        default: return send(std::move(check));
        }
    }

private:
    // Built from the key alone, so the rest of a stream goes to the same address as its beginning.
    std::string url() const { return "/api/sync/upload/" + key_; }

    // Session and caches are given up together, since resume needs both: caches without a session
    // have nothing to continue, and a session without caches cannot be continued. The local files
    // go first and are thus gone even if the request to the platform fails.
    void abandon() {
        caches_.remove();
        client_.abort_upload_session(key_);
    }

    std::unique_ptr<FileInfo> send(std::unique_ptr<file_check_result> check) {
        const bool new_file = check->state == check_new_file;
        // The block digests normally come from the pass that digested the file; only when they are
        // missing is the file read again here, and a failure of that reading ends the upload with
        // null.
        std::optional<blockshandler::md5_list> local_md5s = block_digests_;
        if (!local_md5s) local_md5s = blockshandler::get_block_md5s(local_path_);
        if (!local_md5s) return nullptr;
        try {
            // Stops a cancelled upload between the block digests and the plan, before the work of
            // comparing blocks begins.
            threadcanceller::instance()->throw_if_cancelled();
        } catch (tessalyexception& e) {
            throw e.with_call_stack(operation);
        }
        // Copied out now because check is released before the header is built. 0 is used only for
        // a new file, whose header names the folder and the file instead of an id.
        const std::int64_t remote_id = new_file ? 0 : check->file->id;
        std::optional<block_plan> plan;
        try {
            if (new_file) {
                plan = blockshandler::generate_upload_actions(*local_md5s, {}, local_path_, size_, 0, client_);
            } else {
                boost::timer::cpu_timer timer;
                plan = blockshandler::generate_upload_actions(*local_md5s, *check->remote_md5s, local_path_, size_,
                                                              remote_id, client_);
                timer.stop();
                // The default text of the boost timer ends in a newline, which is cut off for the
                // log. If there were none, find would give npos and substr would keep the whole
                // text.
                std::string report = timer.format(6);
                log_at(loglevel::debug, tr("TL2_GENERATEUPLOADACTIONS_DONE", report.substr(0, report.find('\n'))));
            }
        } catch (tessalyexception& e) {
            log_at(loglevel::error, tr("TL2_GENERATEUPLOADACTIONS_ERROR", local_path_));
            throw e.with_call_stack(operation);
        }
        // Releases the digest lists held here before a transfer that may take long; nothing below
        // needs them.
        local_md5s.reset();
        check.reset();
        if (!plan) {
            log_at(loglevel::error, tr("TL2_GENERATEUPLOADACTIONS_ERROR", local_path_));
            return nullptr;
        }

        // A new file is described by its folder and name, an existing one by its id. Both forms
        // carry the digest and the size of the whole content.
        const std::optional<byte_buffer> header = new_file
                                                      ? blockshandler::encode_upload_header(parent_id_, name_, digest_, size_)
                                                      : blockshandler::encode_upload_md5(remote_id, digest_, size_);
        if (!header) {
            log_at(loglevel::error, tr("TL2_HEADER_BUILD_ERROR", local_path_));
            return nullptr;
        }
        const std::optional<byte_buffer> copies = blockshandler::encode_copy_actions(*plan);
        const std::uint64_t stream_length =
            upload_stream::length(header->size(), copies ? copies->size() : 0, blockshandler::get_add_ranges(*plan));
        // The comparison is strict: a stream of 1048576 bytes still waits with its caches, one of
        // 1048577 has them written first. In the second case a failure to write them stops the
        // upload before a byte is sent, because it could not be resumed.
        const bool caches_first = stream_length > caches_first_above;
        if (caches_first && !write_caches(*header, copies, *plan)) return nullptr;

        std::unique_ptr<FileInfo> uploaded;
        try {
            uploaded = client_.upload_client().upload_file_by_blocks(task_id_, local_path_, url(), nullptr, *header,
                                                                     copies ? &*copies : nullptr, *plan, read_as_);
        } catch (tessalyexception& e) {
            // A 4xx status or a changed file ends the session for good; in the second case the
            // cached offsets would describe content that no longer exists. After any other
            // exception the session is kept, and a short stream gets its caches now. Whether that
            // writing succeeds is not looked at, so that the exception of the sending itself is
            // the one passed on.
            if (refused(client_.upload_client().last_status()) || e.code() == upload_content_changed)
                abandon();
            else if (!caches_first)
                write_caches(*header, copies, *plan);
            throw e.with_call_stack(operation);
        }
        // A null without an exception means that the request was not queued or that a 200 held no
        // readable file. The caches then stay, or are written now for a short stream, so a later
        // attempt can still resume.
        if (uploaded) {
            log_done(local_path_, stream_length, size_, watch_);
            caches_.remove();
        } else if (!caches_first) {
            write_caches(*header, copies, *plan);
        }
        return uploaded;
    }

    // The first bytes of the stream and its adds, from which a later attempt sends the rest.
    bool write_caches(const byte_buffer& header, const std::optional<byte_buffer>& copies, const block_plan& plan) {
        // The header file holds the header followed by the copy records, in stream order. Its size
        // is therefore the offset of the first add record, which resume uses to turn a received
        // length into a position among the adds.
        if (!caches_.write_header(header, copies ? &*copies : nullptr)) {
            log_at(loglevel::error, tr("TL2_OPEN_CACHE_ERROR", caches_.header_path));
            return false;
        }
        if (!caches_.write_offsets(build_offsets_text(plan))) {
            log_at(loglevel::error, tr("TL2_OPEN_CACHE_ERROR", caches_.offsets_path));
            // One cache without the other is of no use to resume, so the header goes when the
            // offsets could not be written.
            caches_.remove_header();
            return false;
        }
        return true;
    }

    // Continues from the caches and not from a new plan: the bytes sent now must follow exactly on
    // those the platform already holds, and only the stored header and offsets say what that
    // stream was. Caches that do not fit lead to abandon and null, which leaves the way open for a
    // fresh start at the next attempt.
    std::unique_ptr<FileInfo> resume(std::uint64_t received) {
        const std::string header = read_file_to_string(caches_.header_path);
        const std::string offsets = read_file_to_string(caches_.offsets_path);
        // A written offsets text is never empty, even for a plan without adds, as
        // build_offsets_text then still gives its brackets.
        if (header.empty() || offsets.empty()) {
            log_at(loglevel::error, tr("TL2_INVALID_UPLOADCACHES", caches_.header_path, caches_.offsets_path));
            abandon();
            return nullptr;
        }
        const std::optional<block_plan> adds = jsonparsing::get_offsets_from_text(offsets);
        if (!adds) {
            log_at(loglevel::error, tr("TL2_INVALID_UPLOADCACHE", caches_.offsets_path));
            abandon();
            return nullptr;
        }
        const std::vector<byte_range> ranges = blockshandler::get_add_ranges(*adds);
        const std::uint64_t rest = upload_stream::records_length(ranges);
        // With a header cache of 120 bytes and a rest of 1000, received may run from 120 to 1119.
        // Below that, header or copy bytes are missing, which resume_task cannot send; from 1120
        // on, nothing is left to send. The first test must stay first, because the unsigned
        // subtraction in the second would wrap around.
        if (received < header.size() || received - header.size() >= rest) {
            log_at(loglevel::error, tr("TL2_INVALID_TASK_OFFSET"));
            abandon();
            return nullptr;
        }
        // Continuing that example, 500 bytes received give a skip of 380 and leave 620 to send.
        // The broadcast gets these 620, the size of this transfer, and not that of the whole
        // stream.
        const std::uint64_t skip = received - header.size();
        TransferBroadcast::instance()->set_size(QString::fromStdString(local_path_), rest - skip);
        block_http_client& sender = client_.upload_client();
        std::unique_ptr<FileInfo> uploaded;
        // resume_task throws only for a cancellation, a refused progress report or a changed file,
        // and answers a failing status with null. That is why the refusal is tested both in the
        // handler and after the call.
        try {
            uploaded = sender.resume_task(task_id_, local_path_, url(), nullptr, skip, ranges, rest - skip, read_as_);
        } catch (tessalyexception& e) {
            if (refused(sender.last_status()) || e.code() == upload_content_changed) abandon();
            throw e.with_call_stack(operation);
        }
        // A null with a status outside 400 to 499 keeps the session and both caches for another
        // attempt. The length logged on success is that of the whole stream, including what
        // earlier attempts sent.
        if (uploaded) {
            log_done(local_path_, header.size() + rest, size_, watch_);
            caches_.remove();
        } else if (refused(sender.last_status())) {
            abandon();
        }
        return uploaded;
    }

    // Apart from read_as_, the ids and the size, the members refer to objects of the caller. A run
    // must therefore not outlive the call that made it; upload_file_by_blocks uses it as a
    // temporary within one statement.
    apifunctions& client_;
    const std::optional<file_identity> read_as_;
    const std::string& local_path_;
    const std::string& name_;
    std::int64_t parent_id_;
    int task_id_;
    const std::string& digest_;
    const std::optional<std::vector<std::string>>& block_digests_;
    std::uint64_t size_;
    const std::string& key_;
    const upload_caches& caches_;
    const transfer_log::stopwatch& watch_;
};

// Whether the last synchronisation knew no file at the path (false when the trees cannot tell).
bool new_to_last_sync(int task_id, const std::string& local_path) {
    // A status of 0 is the case of a known file. An exception answers false, the careful side,
    // because the caller then goes through the conflict check.
    try {
        return task_registry()->conflict_path_info(task_id, local_path, true).status != 0;
    } catch (const tessalyexception&) {
        return false;
    }
}

// Whether the early pre-check answers for the upload about to be made: it found nothing there, the
// file is still the one it digested, the call would make a pre-check of its own, and with the
// same key.
bool early_precheck_holds(const early_precheck& early, const std::string& local_path, std::int64_t parent_id,
                          int task_id, const std::optional<file_identity>& before) {
    // A failed early pre-check, whose answer is null, is turned down here as well, and the caller
    // makes a new one.
    if (!early.answer || early.answer->state != check_new_file) return false;
    // Three identities have to agree: the one the call started from, the one under which the early
    // digests were read, and that of the file at this moment.
    if (!before || early.digests.read_as != before || identity_of_file(local_path) != before) return false;
    // An empty file uses no session, and without block digests send would have to read the file
    // again.
    if (early.digests.md5.empty() || early.digests.size == 0 || !early.digests.blocks) return false;
    if (rights_feature_off() || !new_to_last_sync(task_id, local_path)) return false;
    // The key is built from name, size, digest and folder, so computing it afresh shows a rename
    // or another destination since the early pre-check.
    return early.key ==
           upload_key(genericfilesystem::file_name_utf8(local_path), early.digests.size, early.digests.md5, parent_id);
}

}  // namespace

std::optional<std::unique_ptr<file_check_result>> block_upload_calls::precheck_new_file(
    const std::string& local_path, std::int64_t parent_id, int task_id, file_digests& digests, std::string& key) {
    // No value means that no request was made, a null pointer inside the value that the request
    // failed. digests is filled as soon as the file has been read, even if an empty file then ends
    // the function without a request, and the caller goes on with it; key is set only when a
    // request follows.
    if (rights_feature_off() || !new_to_last_sync(task_id, local_path)) return std::nullopt;
    digests = digests_of_file(local_path, true);
    if (digests.md5.empty() || digests.size == 0) return std::nullopt;
    const std::string name = genericfilesystem::file_name_utf8(local_path);
    key = upload_key(name, digests.size, digests.md5, parent_id);
    return check_file_state(name, digests.md5, digests.size, parent_id, key);
}

std::unique_ptr<FileInfo> block_upload_calls::upload_file_by_blocks(const std::string& local_path,
                                                                    std::int64_t parent_id, int task_id,
                                                                    bool check_versions,
                                                                    const std::optional<file_identity>& settled,
                                                                    const std::function<void(const std::string&)>& before_sending,
                                                                    std::optional<early_precheck> early) {
    const transfer_cancel_scope transfer;
    const transfer_log::stopwatch watch;
    // Taken before anything here reads the content, so that a change during the digesting or the
    // conflict check shows in the comparison further down.
    const std::optional<file_identity> before = settled ? settled : identity_of_file(local_path);
    // Replaced before any key is computed, because the folder id is part of the key and must be
    // the same in the pre-check and in the upload.
    parent_id = platform_folder_id(parent_id);
    file_digests digests;
    conflict_verdict verdict;
    // A file new to the trees that the destination folder has no file of its name for cannot
    // overwrite anything: the conflict check would look it up by its path and in that folder and
    // find nothing. Any other answer of the pre-check goes through the conflict check first, and
    // is the upload's own when that check, which changes nothing, finds no conflict.
    std::optional<std::unique_ptr<file_check_result>> precheck;
    std::string precheck_key;
    // With check_versions, precheck stays empty: the conflict check is then made in any case, and
    // upload_run asks for the state itself.
    if (!check_versions) {
        if (early && early_precheck_holds(*early, local_path, parent_id, task_id, before)) {
            digests = std::move(early->digests);
            precheck_key = std::move(early->key);
            precheck = std::move(early->answer);
        } else {
            precheck = precheck_new_file(local_path, parent_id, task_id, digests, precheck_key);
        }
    }
    const bool nothing_there = precheck && *precheck && (*precheck)->state == check_new_file;
    try {
        if (!nothing_there) {
            // The conflict check may leave digests empty. The copy then brings back those of the
            // pre-check, which saves reading the whole file a second time.
            const file_digests taken = digests;
            verdict = handle_upload_conflict(local_path, task_id, digests, check_versions);
            if (digests.md5.empty()) digests = taken;
        }
    } catch (tessalyexception& e) {
        throw e.with_call_stack(operation);
    }
    // Applies to the deleted-file conflict that is let through below as well: after any conflict
    // the early answer no longer counts and upload_run asks again.
    if (verdict.reason != conflict_none) precheck.reset();
    if (verdict.reason == conflict_permission_denied) refuse(6, "Probl\xc3\xa8me de droits");
    // For a file whose extension contains "4S", in exactly that case, a deletion on the other side
    // does not hold up the upload, which goes on as if there were no conflict.
    if (verdict.reason == conflict_file_deleted &&
        genericfilesystem::extension_utf8(local_path).find("4S") != std::string::npos) {
        log_debug_string("[DBG] Conflit FileDeleted desactive fpath=" + quoted(local_path));
    } else if (verdict.reason != conflict_none) {
        log_at(loglevel::warn, tr("TL2_UPLOAD_CONFLICT", local_path, conflict_reason_name(verdict.reason),
                                  std::string(verdict.proceed ? "true" : "false")));
        if (!verdict.proceed) return nullptr;
        // A verdict to proceed does not send the file from here but leaves as an exception: code
        // 16 for a deleted file, 17 for a modified one and 5 for any other reason. Without
        // proceed, the call has already ended in null.
        const int code = verdict.reason == conflict_file_deleted    ? 16
                         : verdict.reason == conflict_file_modified ? 17
                                                                    : 5;
        throw tessalyexception(code, "", "apifunctions::upload_file_by_blocks");
    }

    const std::string name = genericfilesystem::file_name_utf8(local_path);
    // One pass over the file gives the digest and the block digests the plan needs.
    if (digests.md5.empty()) digests = digests_of_file(local_path, true);
    const std::string& digest = digests.md5;
    if (digest.empty()) {
        log_at(loglevel::error, tr("TL2_OPENFORMD5_ERROR", local_path));
        return nullptr;
    }
    // What was digested is the file as it stood before, and still stands.
    if (before && (digests.read_as != before || identity_of_file(local_path) != before)) {
        log_at(loglevel::warn, "[API] fina=" + quoted(local_path) +
                                   " : le fichier a change pendant sa lecture, il sera envoye plus tard");
        // The same code as for a change noticed during the sending, so that callers can treat the
        // two alike.
        refuse(upload_content_changed, "Fichier modifie pendant sa lecture");
    }
    const std::uint64_t size = digests.size;
    // Called once the digest is settled and the file is known to be unchanged, for empty files
    // too. The rights check and the sending come later, so the upload can still fail after this
    // call.
    if (before_sending) before_sending(digest);
    if (size == 0) return create_empty(api(), local_path, name, parent_id, digest);
    // The folder is listed only when the rights feature is off, which spares the other uploads a
    // request.
    if (rights_feature_off() && read_only_destination(api(), parent_id))
        undo_read_only_change(api(), local_path, parent_id, task_id);

    const std::string key = upload_key(name, size, digest, parent_id);
    const upload_caches caches(key);
    // Both marks live until the function returns, thus through the whole transfer and the removal
    // of the caches. A mark that is not taken ends the call before either cache or the session is
    // touched.
    const scoped_busy_mark header_mark(caches.header_path, 1);
    if (!header_mark.taken()) {
        log_at(loglevel::error, "[API] fina=" + quoted(local_path) + " foid=" + std::to_string(parent_id) +
                                    " : impossible de verouiller le cache des headers lors de l'envoi");
        return nullptr;
    }
    const scoped_busy_mark offsets_mark(caches.offsets_path, 1);
    if (!offsets_mark.taken()) {
        log_at(loglevel::error, "[API] fina=" + quoted(local_path) + " foid=" + std::to_string(parent_id) +
                                    " : impossible de verouiller le cache des offsets lors de l'envoi");
        return nullptr;
    }
    // An answer is valid only for the key it was asked with. If the digests changed after the
    // pre-check, the key differs, and the reset makes run ask again.
    if (precheck && precheck_key != key) precheck.reset();
    return upload_run(api(), local_path, name, parent_id, task_id, digests, key, caches, watch)
        .run(std::move(precheck));
}
