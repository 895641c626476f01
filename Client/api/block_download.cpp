/*
 * Brings one remote file to its local path by the cheapest route that applies: nothing when the
 * digests agree, an emptied file for size 0, a copy of a local twin, one GET of the whole, or a
 * rebuild from the blocks already at hand. Except for the empty file, new content is built in a
 * temporary file named after the file id and installed by finish_download, which looks for a
 * conflict once more and moves it into place. A temporary file that remains after a failure is the
 * starting point of the next attempt. Failures come back as download codes; a tessalyexception
 * goes on to the caller with the operation added.
 */
#include "api/block_download.h"

#include "api/apifunctions.h"
#include "api/lock_holds.h"
#include "api/model/fileinfo.h"
#include "api/own_changes.h"
#include "api/task_trees.h"
#include "api/transfer_log.h"
#include "api/transfer_scopes.h"
#include "core/digests.h"
#include "core/program_info.h"
#include "core/seam.h"
#include "core/text_utils.h"
#include "core/win32file.h"
#include "filesystem/application_folders.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/ntfs_rights.h"
#include "platform/private_folder.h"
#include "transfers/blockshandler.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/digesting_writer.h"
#include "transfers/file_digests.h"
#include "transfers/lan_block_source.h"
#include "transfers/transferbroadcast.h"
#include "transfers/transfertimer.h"

#include <QString>

#include <algorithm>
#include <optional>


namespace {

using transfer_log::tr;

// finish_download adds this same name to the call stack of its exceptions, not its own.
const char* const operation = "apifunctions::download_file_by_blocks()";

void log_at(int level, const std::string& text) { transfer_log::line(level, text); }

// The local file's digests, block digests included (the plan reuses its blocks), taken in one
// pass unless they are known; empty when there is no file to read.
file_digests local_digests_of(const std::string& path) {
    return genericfilesystem::exists_utf8(path) ? digests_of_file(path, true) : file_digests{};
}

// Peers may hold the file's blocks only while LAN sharing runs: the rebuild asks them first.
bool lan_sharing_runs() {
    // A process without a LAN block source counts as one where sharing does not run.
    const auto lan = seam<lan_block_source>::get();
    return lan && lan->is_running();
}

// The temporary file of a whole download, written and digested while the bytes arrive. A reply
// longer than the size the platform announced is not the file: the transfer stops there.
class content_writer : public content_receiver {
public:
    content_writer(const std::string& path, std::uint64_t size) : writer_(path), size_(size) {}

    bool opened() const { return writer_.opened(); }
    bool take(const char* bytes, std::size_t length) override {
        // The right side is the room left under the announced size: with 1000 announced and 900
        // received, a piece of 200 exceeds the 100 left and is refused whole, none of it written.
        // The min keeps the unsigned subtraction from wrapping.
        if (length > size_ - std::min(size_, writer_.received())) {
            longer_ = true;
            return false;
        }
        return writer_.add(bytes, length);
    }
    // More bytes came than were announced.
    bool longer() const { return longer_; }
    std::uint64_t received() const { return writer_.received(); }
    // Closes the file: the digests of what arrived, or empty ones when a write failed.
    file_digests finish() { return writer_.finish(); }

private:
    digesting_writer writer_;
    std::uint64_t size_;
    bool longer_ = false;
};

// create_always serves both uses: download_empty may find a file to empty or none at all, and a
// rebuild needs a new temporary file.
bool create_empty(const std::string& path) {
    win32file file;
    if (!file.open(path, win32file::access_write, win32file::share_none, win32file::create_always)) return false;
    file.close();
    return true;
}

// Gives no result: a temporary file that cannot be deleted does not change the answer of the
// download.
void delete_file(const std::string& path) { genericfilesystem::delete_fle_or_folder_utf8(path, false, false); }

// The content a download puts in place, for the announcement of the write; unknown without a
// digest.
std::optional<written_content> content_of(std::uint64_t size, const std::string& md5) {
    if (md5.empty()) return std::nullopt;
    return written_content{size, md5};
}

// Counts the add_block actions alone; blocks reused from a file on disk are not part of the total.
// The sum is the size given to the transfer timer and the fetched size in the final log line.
std::uint64_t bytes_to_fetch(const block_plan& plan) {
    std::uint64_t total = 0;
    for (const auto& action : plan)
        if (action->kind() == blockactionbase::add_block) total += static_cast<const baaddblock&>(*action).length;
    return total;
}

// A remote file of size 0: the local file is created or emptied, once the platform accepts
// the download.
int download_empty(apifunctions& client, const std::string& local_path, const FileInfo& file, int task_id,
                   bool check_versions, const transfer_log::stopwatch& watch) {
    const std::string id = std::to_string(file.id);
    // A size of 0 with another file's digest says two things at once: nothing is written.
    if (file.hash != md5_hex("", 0)) {
        log_at(loglevel::error, "[API] fiid=" + id + " Taille 0 annoncee avec l'empreinte d'un fichier non vide (" +
                                    file.hash + ") : fichier refuse");
        return download_failed;
    }
    // Declared before the announcement and the rights guard, so it is destroyed after them and
    // covers the conflict check and the write together.
    const scoped_hold_release hold(local_path);
    const conflict_verdict verdict =
        client.handle_download_conflict(file.id, local_path, task_id, file.hash, std::string(), check_versions);
    if (!verdict.proceed) {
        log_at(loglevel::warn, "Conflit d\xc3\xa9tect\xc3\xa9 en cours de t\xc3\xa9l\xc3\xa9" "chargement, fichier=" + id);
        return download_failed;
    }
    // No content has to travel for an empty file, but the platform must still accept the download
    // before the local file is touched.
    if (!client.fake_download(file.id)) return download_failed;
    scoped_own_change created(task_id, own_change_created, local_path, content_of(0, md5_hex("", 0)));
    const kestro::ntfs::rights_guard rights(genericfilesystem::parent_path_utf8(local_path), true, true, true);
    if (!create_empty(local_path)) {
        log_at(loglevel::error, tr("TL2_DOWNLOAD_FILE_CLEAR_FILE_ERROR", id));
        // A file that exists but could not be emptied is one that cannot be replaced. If there is
        // none, creating it failed, which is an ordinary failure.
        return genericfilesystem::exists_utf8(local_path) ? download_not_replaceable : download_failed;
    }
    // Reached only when the empty file is in place: the announcement is made before the write and
    // confirmed after it.
    created.keep();
    log_at(loglevel::debug, tr("TL2_DOWNLOAD_DONE", local_path, std::string("0"), std::string("0"),
                               std::string("100"), watch.elapsed_ms()));
    return download_done;
}

// A local file that the task's tree records with the remote MD5, copied into the temporary file
// and moved into place. The copy is hashed first: the twin may have changed since the tree
// recorded it. The temporary file is deleted when the twin is not installed.
bool install_twin(apifunctions& client, const std::string& twin, const std::string& temporary,
                  const std::string& local_path, const FileInfo& file, int task_id, bool check_versions) {
    if (genericfilesystem::copy_utf8(twin, temporary) && md5_of_file(temporary) == file.hash) {
        scoped_own_change created(task_id, own_change_created, local_path, content_of(file.size, file.hash));
        // Only the MD5 and the size are known here; the block digests stay unset, since hashing
        // the copy gave none.
        file_digests installed;
        installed.md5 = file.hash;
        installed.size = file.size;
        // No `refused` is passed, so a move that was denied looks like any other failure and the
        // caller tries the next twin.
        if (client.finish_download(task_id, file.id, temporary, local_path, file.hash, check_versions, &installed)) {
            created.keep();
            return true;
        }
    }
    // Reached after a failed copy, a wrong digest or a failed installation. The caller found no
    // temporary file at the start and goes on under that assumption, so none may be left behind.
    delete_file(temporary);
    return false;
}

// A file without any local content to reuse and no peer to ask: one GET of the whole content
// into the temporary file, digested while it is written, and no digest request at all. A cut
// transfer leaves what arrived in the temporary file, which the next attempt completes by blocks.
int download_whole(apifunctions& client, const std::string& temporary, const std::string& local_path,
                   const FileInfo& file, int task_id, bool check_versions, bool skip_timer_start,
                   scoped_busy_mark& busy, scoped_own_change& created, const transfer_log::stopwatch& watch) {
    const std::string id = std::to_string(file.id);
    int status = 0;
    file_digests digests;
    std::uint64_t received = 0;
    bool longer = false;
    {
        content_writer writer(temporary, file.size);
        if (!writer.opened()) {
            busy.release();
            log_at(loglevel::error, tr("TL2_DOWNLOAD_CREATE_TMP_FILE_ERROR", id));
            return download_failed;
        }
        safe_transfer_timer timer(task_id, local_path, file.size, transfer_download);
        // The timer exists either way, because get_file_content reports to it; the flag only
        // leaves out its start.
        if (!skip_timer_start) timer.start();
        try {
            status = client.get_file_content(file.id, writer, &timer);
        } catch (const tessalyexception&) {
            timer.finish();
            // The file has to be closed before it is deleted, since Windows refuses to delete a
            // file that is open without delete sharing. After an exception no beginning is kept,
            // unlike after a reply that was merely cut.
            writer.finish();
            delete_file(temporary);
            throw;
        }
        timer.finish();
        received = writer.received();
        longer = writer.longer();
        // The digests are complete only once the file is closed, which also has to happen before
        // it is moved.
        digests = writer.finish();
    }
    if (longer)
        log_at(loglevel::error, "[API] fiid=" + id + " La plateforme envoie plus que les " + std::to_string(file.size) +
                                    " octets annonces : telechargement interrompu");
    // All four must hold. With 1000 bytes announced and 600 received, size and digest differ: the
    // file is not installed, but stays as a beginning. The next call finds it and fetches by
    // blocks.
    if (status != 200 || digests.md5.empty() || digests.size != file.size || digests.md5 != file.hash) {
        busy.release();
        // Nothing arrived: no beginning for the next attempt to complete.
        if (received == 0) delete_file(temporary);
        log_at(loglevel::error, tr("TL2_DOWNLOAD_FILE_BUILD_FILE_ERROR", id));
        // A whole reply that is not the content expected.
        if (status == 200 && !digests.md5.empty()) {
            log_at(loglevel::error, tr("TL2_DOWNLOAD_FILE_BUILD_MD5_ERROR", temporary, file.hash, digests.md5));
            return download_checksum_mismatch;
        }
        return download_failed;
    }
    bool refused = false;
    // The digests taken while writing go along, so finish_download need not ask the disk for the
    // size.
    const bool finished =
        client.finish_download(task_id, file.id, temporary, local_path, file.hash, check_versions, &digests, &refused);
    busy.release();
    // `refused` tells a target that could not be replaced from the other failures, such as a
    // conflict found at the end.
    if (!finished) return refused ? download_not_replaceable : download_failed;
    created.keep();
    log_at(loglevel::debug, tr("TL2_DOWNLOAD_DONE", local_path, std::to_string(file.size), std::to_string(file.size),
                               std::string("100"), watch.elapsed_ms()));
    return download_done;
}

}  // namespace

// The order of the steps matters: the busy mark before any look at the temporary file, the
// conflict check before any write, and the routes from the cheapest to the dearest. A route that
// returns leaves the later ones untried; only the twins fall through to the next when none could
// be installed.
int block_download_calls::download_file_by_blocks(const std::string& local_path, const FileInfo& file,
                                                  int task_id, bool check_versions, bool skip_timer_start,
                                                  const std::string& downloads_folder) {
    const transfer_cancel_scope transfer;
    TransferBroadcast::instance()->set_size(QString::fromStdString(local_path), file.size);
    const std::string id = std::to_string(file.id);
    // Folder and id are joined as they are, so the folder must end with its separator: "D:\tmp\"
    // and 42 give "D:\tmp\42". Two downloads of the same remote file therefore share one temporary
    // file.
    const std::string temporary = (downloads_folder.empty() ? get_downloads_folder() : downloads_folder) + id;
    const transfer_log::stopwatch watch;
    if (!file.size_valid) {
        log_at(loglevel::error, "[API] fiid=" + id + " La taille annoncee par la plateforme n'est pas valide : fichier refuse");
        return download_failed;
    }
    // Keeps a second download of the same file id away from the temporary file. It is taken before
    // the existence test below, which could otherwise find a file that another download is still
    // writing.
    scoped_busy_mark busy(temporary, 0);
    if (!busy.taken()) {
        log_at(loglevel::warn, tr("TL2_DOWNLOAD_FILE_INTERNAL_LOCKED", id));
        return download_temporary_busy;
    }
    try {
        // Existence alone decides. What the file contains is judged later, through its block
        // digests.
        const bool resume = genericfilesystem::exists_utf8(temporary);

        file_digests local;
        {
            // Limited to this block, so the release covers the digests and the conflict check but
            // not the transfer that follows.
            const scoped_hold_release hold(local_path);
            local = local_digests_of(local_path);
            const conflict_verdict verdict =
                handle_download_conflict(file.id, local_path, task_id, file.hash, local.md5, check_versions);
            if (!verdict.proceed) {
                log_at(loglevel::warn, "Conflit d\xc3\xa9tect\xc3\xa9 en d\xc3\xa9" "but de t\xc3\xa9l\xc3\xa9" "chargement, fichier=" + id);
                return download_conflict_at_start;
            }
        }

        const std::string& local_md5 = local.md5;
        // A missing local file has an empty digest and must not pass for equal. When the content
        // is already there, a leftover temporary file has no more use and is deleted.
        if (!local_md5.empty() && local_md5 == file.hash) {
            if (resume) delete_file(temporary);
            busy.release();
            log_at(loglevel::info, tr("TL2_DOWNLOAD_NOT_NEEDED", local_path));
            return download_not_needed;
        }

        if (file.size == 0) return download_empty(api(), local_path, file, task_id, check_versions, watch);

        // Not done on a resume, because copying a twin would overwrite the part that has already
        // arrived.
        if (!resume) {
            const std::vector<std::string> twins = [&] {
                const auto trees = seam<task_trees>::get();
                return trees ? trees->files_like(task_id, file.hash) : std::vector<std::string>();
            }();
            // A twin saves the transfer, not the platform's consent. It is asked once, before the
            // first copy, whatever the number of twins.
            if (!twins.empty() && !api().fake_download(file.id)) return download_failed;
            for (const std::string& twin : twins) {
                if (install_twin(api(), twin, temporary, local_path, file, task_id, check_versions)) {
                    busy.release();
                    log_at(loglevel::debug, tr("TL2_DOWNLOAD_DONE", local_path, std::string("0"),
                                               std::to_string(file.size), std::string("0"), watch.elapsed_ms()));
                    return download_done;
                }
            }
        }

        // Made after the twins, which announce their own writes. It stands through the transfer
        // and is kept only after the move.
        scoped_own_change created(task_id, own_change_created, local_path, content_of(file.size, file.hash));

        // A local size of 0 covers both a missing file and an empty one: in neither case is there
        // a block to reuse, so asking for the block digests would gain nothing.
        if (!resume && local.size == 0 && !lan_sharing_runs())
            return download_whole(api(), temporary, local_path, file, task_id, check_versions, skip_timer_start, busy,
                                  created, watch);

        // No value means that the digests could not be taken, which ends the download. An empty
        // list is a valid answer: there is nothing to reuse and every block has to be fetched.
        std::optional<blockshandler::md5_list> local_md5s;
        if (resume) {
            // The temporary file comes before the local one: its blocks are the part of this
            // download that has already arrived.
            local_md5s = blockshandler::get_block_md5s(temporary);
        } else if (!local_md5.empty()) {
            local_md5s = local.blocks;
        } else {
            local_md5s.emplace();
        }
        if (!local_md5s) {
            busy.release();
            log_at(loglevel::error, tr("TL2_DOWNLOAD_FILE_MD5_BLOCKS_ERROR", id,
                                       std::string("depuis le fichier local/temporaire")));
            return download_failed;
        }

        std::optional<blockshandler::md5_list> remote_md5s;
        try {
            remote_md5s = api().get_md5_hashes(file.id);
        } catch (const tessalyexception&) {
            log_at(loglevel::error, tr("TL2_DOWNLOAD_FILE_MD5_BLOCKS_ERROR", id, std::string("par l'api")));
            throw;
        }
        if (!remote_md5s) {
            busy.release();
            log_at(loglevel::error, tr("TL2_DOWNLOAD_FILE_MD5_BLOCKS_ERROR", id, std::string("par l'api")));
            return download_failed;
        }

        const bool from_local_file = !resume && !local_md5.empty();
        std::optional<block_plan> plan;
        try {
            // The two generators take their lists in opposite order, remote first here and local
            // first below. Both lists have the same type, so the compiler would not notice a swap.
            if (from_local_file)
                plan = blockshandler::generate_missing_parts_actions(*remote_md5s, *local_md5s, local_path, file.size,
                                                                     file.id, api());
            else
                plan = blockshandler::generate_download_actions(*local_md5s, *remote_md5s, temporary, file.size,
                                                                file.id, api());
        } catch (const tessalyexception&) {
            log_at(loglevel::error, resume            ? "[API] Erreur dans generate_download_actions"
                                    : from_local_file ? "[API] Erreur dans generate_missing_parts_actions"
                                                      : "[API] Erreur dans generate_download_actions 2");
            log_at(loglevel::error, tr("TL2_DOWNLOAD_FILE_GENERATE_DOWNLOAD_ACTIONS_ERROR", id));
            throw;
        }
        local_md5s.reset();
        if (!plan) {
            busy.release();
            log_at(loglevel::error, "[API] Erreur blockaction = 0");
            log_at(loglevel::error, tr("TL2_DOWNLOAD_FILE_GENERATE_DOWNLOAD_ACTIONS_ERROR", id));
            return download_failed;
        }

        // Only a fresh build starts from an empty file. Doing this on a resume would throw away
        // the blocks the plan means to reuse.
        if (!resume && !create_empty(temporary)) {
            busy.release();
            log_at(loglevel::error, tr("TL2_DOWNLOAD_CREATE_TMP_FILE_ERROR", id));
            return download_failed;
        }

        // Summed now, because the plan is handed to build_file and dropped afterwards, while the
        // final log line still needs the figure.
        const std::uint64_t fetched = bytes_to_fetch(*plan);
        int built = blockshandler::build_invalid_arguments;
        {
            safe_transfer_timer timer(task_id, local_path, fetched, transfer_download);
            std::optional<scoped_hold_release> hold;
            // Needed only when the local file is the source of the blocks; the other routes read
            // nothing from it.
            if (from_local_file) hold.emplace(local_path);
            try {
                // On a resume, source and target are the same temporary file, which is completed
                // in place. With a local file as the source, that file is only replaced by the
                // final move.
                built = blockshandler::build_file(from_local_file ? local_path : temporary, temporary, file.hash,
                                                  file.size, &*plan, file.id, &api(), &timer, skip_timer_start);
            } catch (const tessalyexception&) {
                plan.reset();
                // An exception, a cancellation included, discards the work, whereas a plain
                // failure below leaves the temporary file for the next attempt.
                delete_file(temporary);
                throw;
            }
        }
        plan.reset();
        if (built != blockshandler::build_done) {
            busy.release();
            log_at(loglevel::error, tr("TL2_DOWNLOAD_FILE_BUILD_FILE_ERROR", id));
            return built == blockshandler::build_md5_mismatch ? download_checksum_mismatch : download_failed;
        }

        // The rebuilt file has the platform's content, whose block digests are the platform's.
        file_digests rebuilt;
        rebuilt.md5 = file.hash;
        rebuilt.size = file.size;
        // The division rounds up to the number of blocks the size needs: two full blocks and one
        // byte need 3, exactly two full blocks need 2. A list of another length does not describe
        // this file and is left out, while the MD5 and the size still go along.
        if (remote_md5s->size() == (file.size + blockshandler::block_size - 1) / blockshandler::block_size)
            rebuilt.blocks = std::move(remote_md5s);
        bool refused = false;
        const bool finished =
            finish_download(task_id, file.id, temporary, local_path, file.hash, check_versions, &rebuilt, &refused);
        // Released only after the move, since until then the temporary file is still in use.
        busy.release();
        if (!finished) return refused ? download_not_replaceable : download_failed;
        created.keep();
        log_at(loglevel::debug,
               tr("TL2_DOWNLOAD_DONE", local_path, std::to_string(fetched), std::to_string(file.size),
                  double_to_string(percentage(file.size, fetched), 2), watch.elapsed_ms()));
        return download_done;
    } catch (tessalyexception& e) {
        throw e.with_call_stack(operation);
    }
}

// The last step of every route that builds a temporary file. The caller must have checked the
// content against remote_md5, because it is not hashed here. On false the temporary file stays
// where it is, and keeping or deleting it is up to the caller.
bool block_download_calls::finish_download(int task_id, std::int64_t file_id, const std::string& temporary_path,
                                           const std::string& local_path, const std::string& remote_md5,
                                           bool check_versions, const file_digests* content, bool* refused) {
    scoped_hold_release hold(local_path);
    conflict_verdict verdict;
    try {
        verdict = handle_download_conflict(file_id, local_path, task_id, remote_md5, std::string(), check_versions);
    } catch (tessalyexception& e) {
        // Taken back before the exception leaves, so the caller does not handle it while the hold
        // is still given up.
        hold.reacquire();
        throw e.with_call_stack(operation);
    }
    if (!verdict.proceed) {
        log_at(loglevel::warn, "Conflit d\xc3\xa9tect\xc3\xa9 en fin de t\xc3\xa9l\xc3\xa9" "chargement, fichier=" +
                                   std::to_string(file_id));
        return false;
    }
    // The temporary file holds the platform's content: its digest was checked when it was built,
    // with its size when the caller gives the digests.
    std::uint8_t size_error = 0;
    const std::uint64_t size =
        content ? content->size : genericfilesystem::file_size_utf8(temporary_path, &size_error);
    // Announced before the move, so that the change is known as the task's own when it appears. If
    // the size could not be read, the content is announced as unknown rather than with a wrong
    // size.
    scoped_own_change replaced(task_id, own_change_created, local_path,
                               size_error ? std::nullopt : content_of(size, remote_md5));
    // Made private in the downloads folder, the file takes the mode any file of the user gets.
    plat::give_usual_file_mode(temporary_path);
    // Taken after the change of mode, so it describes the file as it will be moved, and before the
    // move, after which nothing is left at the temporary path.
    const content_before_move before = mark_before_move(temporary_path);
    std::int32_t failure = 0;
    if (!genericfilesystem::move_utf8(temporary_path, local_path, failure)) {
        log_at(loglevel::error, tr("TL2_DOWNLOAD_FILE_MOVE_ERROR", local_path, temporary_path, local_path));
        // Access denied (codes 2 and 3) or a file held open (5).
        if (refused) *refused = failure == 2 || failure == 3 || failure == 5;
        return false;
    }
    // The digests are remembered for the local path only if they belong to the content just
    // installed; without them, or with another MD5, nothing is recorded.
    if (content && content->md5 == remote_md5) remember_moved_content(local_path, before, *content);
    replaced.keep();
    return true;
}
