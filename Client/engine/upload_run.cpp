// The upload run of a transfer thread: one local file is sent to its remote folder by blocks,
// and the outcome is recorded in the trees and the path states, or turned into error
// notifications and retry decisions. A record marked done is never retried.

#include "engine/filetransferthread.h"

#include "api/apifunctions.h"
#include "api/apimanager.h"
#include "api/model/fileinfo.h"
#include "api/model/tessalyexception.h"
#include "core/error_manager.h"
#include "core/logger.h"
#include "core/win32file.h"
#include "engine/buried_versions.h"
#include "engine/eventmanager.h"
#include "engine/folder_tree_registry.h"
#include "engine/held_uploads.h"
#include "engine/lock_manager.h"
#include "engine/path_states.h"
#include "engine/suspended_tasks.h"
#include "engine/upload_check_ahead.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/symbolic_links.h"
#include "filesystem/write_times.h"
#include "platform/change_notifications.h"
#include "transfers/busy_paths_registry.h"
#include "transfers/file_digests.h"
#include "transfers/settled_content.h"

#include <functional>
#include <memory>
#include <utility>

namespace {

// How long an upload waits for its file to stand still before it gives the file back to the
// queue.
constexpr std::chrono::seconds settle_limit{10};

// The path is released on every way out of the run.
class busy_path {
public:
    explicit busy_path(std::string path) : path_(std::move(path)) {
        taken_ = busy_paths_registry::instance()->add_path(path_, true);
    }
    ~busy_path() { release(); }
    void release() {
        if (taken_) busy_paths_registry::instance()->remove_path(path_);
        taken_ = false;
    }
    busy_path(const busy_path&) = delete;
    busy_path& operator=(const busy_path&) = delete;
    bool taken() const { return taken_; }

private:
    std::string path_;
    bool taken_ = false;
};

// A forced re-upload sends the whole file again, even though the platform may hold it.
bool reupload(LocalEventEntity& event, apifunctions& api) {
    log_upload_event(event, "Force le re-upload du fichier", loglevel::info);
    if (api.upload_whole_file(event.path, event.parentId, true)) {
        log_upload_event(event, "Reupload du fichier realise avec succes", loglevel::info);
        return true;
    }
    // Tried again within the record's attempts rather than reported as done.
    log_upload_event(event, "Impossible de reuploader le fichier", loglevel::error);
    return false;
}

// The trees still hold a file at the path that the platform has deleted meanwhile: the local
// file is a new one for the platform. Only the stale remote entry goes; the local file stays.
bool forget_deleted_platform_file(const LocalEventEntity& event) {
    try {
        if (!genericfilesystem::is_regular_file_utf8(event.path)) return false;
        folder_tree_registry* registry = folder_tree_registry::instance();
        if (registry->forget_remote_element(event.taskId, event.path).status != Ok) return false;
    } catch (const tessalyexception&) {
        return false;
    }
    log_upload_event(event,
                     "Le fichier distant a ete supprime entre-temps : le fichier local est envoye comme un nouveau "
                     "fichier.",
                     loglevel::info);
    return true;
}

// A file that cannot be opened for reading (its mode, another program holding it) is sent again
// as soon as its mode changes, rather than at the catch-up of changes given up after their
// attempts: the watcher reports its attribute changes until it is sent, removed or renamed.
void watch_if_unreadable(const std::string& path) {
    if (!genericfilesystem::is_regular_file_utf8(path)) return;
    win32file file;
    if (file.open(path, win32file::access_read, win32file::share_read_write_delete, win32file::open_existing)) {
        file.close();
        return;
    }
    plat::watch_attributes_of(path);
}

// An edit of a synced file is written down before its content goes, and struck off once the
// platform answered; a record left unanswered is looked for among the file's versions later.
class upload_record {
public:
    upload_record(const LocalEventEntity& event, const synced_content_record& started)
        : event_(event), started_(started) {}
    ~upload_record() {
        if (number_ != 0) held_uploads::instance().unanswered(number_);
    }
    upload_record(const upload_record&) = delete;
    upload_record& operator=(const upload_record&) = delete;

    std::function<void(const std::string&)> before_sending() {
        if (started_.file_id == 0 || started_.md5.empty()) return {};
        return [this](const std::string& md5) {
            if (md5 == started_.md5) return;
            if (number_ != 0) held_uploads::instance().unanswered(number_);
            held_upload upload;
            upload.task_id = event_.taskId;
            upload.file_id = started_.file_id;
            upload.path = event_.path;
            upload.started_md5 = started_.md5;
            upload.sent_md5 = md5;
            number_ = held_uploads::instance().begin(std::move(upload));
        };
    }
    void answered() {
        if (number_ != 0) held_uploads::instance().answered(number_);
        number_ = 0;
    }
    // Answered with an error, the upload lands nothing later; without an answer it may.
    void ended_without_upload(const apifunctions& api) {
        if (number_ == 0 || api.upload_client().last_status() == 0) return;
        held_uploads::instance().refused(number_);
        number_ = 0;
    }

private:
    const LocalEventEntity& event_;
    const synced_content_record& started_;
    std::int64_t number_ = 0;
};

// The file row of a sent file, then its state.
void record_sent_file(const LocalEventEntity& event, apifunctions& api, std::unique_ptr<FileInfo> file,
                      const boost::posix_time::ptime& sent_write_time) {
    folder_tree_registry::instance()->add_file_to_lists(event.taskId, event.path, std::move(file), &api,
                                                        sent_write_time);
    path_states::show(event.taskId, event.path, 1);
}

}  // namespace

struct FileTransferThread::sent_file {
    std::unique_ptr<FileInfo> file;
    boost::posix_time::ptime write_time;
};

void FileTransferThread::finish_upload() {
    if (const std::function<void()> steps = std::exchange(steps_left_, {})) steps();
}

bool FileTransferThread::send_upload() {
    const QSharedPointer<LocalEventEntity> event = local_job_;
    if (!event) return false;
    // Shared with the steps left of a sent file, which may outlive this call.
    const auto client = std::make_shared<apifunctions>(apimanager::instance()->get_api());
    apifunctions& api = *client;
    const auto held = std::make_shared<busy_path>(event->path);
    if (!held->taken()) {
        log_debug_string("[DBG] Impossible de locker le fichier pour l'upload. fina=\"" + event->path + "\"");
        path_states::show(event->taskId, event->path, 4);
        return false;
    }
    // A task whose folder is away sends nothing; the folder's return brings its comparison.
    if (suspended_tasks::instance().is_suspended(event->taskId)) {
        event->markDone();
        return true;
    }
    // Nothing reached through a link is read: it may lie outside the synced folder.
    if (passes_through_link(folder_tree_registry::instance()->root_path(event->taskId), event->path)) {
        report_skipped_link(event->path);
        path_states::forget(event->taskId, event->path);
        event->markDone();
        return true;
    }
    const bool forced = event->taskId < 0 || event->type == LocalElementForcedCreation;
    const synced_content_record synced_before = forced ? synced_content_record{} : synced_record_of(event->taskId, event->path);
    std::unique_ptr<sent_file> sent;
    const bool handled = forced ? reupload(*event, api) : upload_with(*event, api, synced_before, sent);
    // A file new to this device buried no version: what is left needs no platform request and
    // may run while the next file is sent, the path held until it has.
    if (sent && (synced_before.file_id == 0 || synced_before.md5.empty())) {
        steps_left_ = [client, held, event, sent = std::shared_ptr<sent_file>(std::move(sent))] {
            record_sent_file(*event, *client, std::move(sent->file), sent->write_time);
            held->release();
            plat::stop_watching_attributes_of(event->path);
        };
        return true;
    }
    // After the row of the file this thread sent before, as when each upload ended in turn.
    bookkeeping_.wait();
    if (sent) record_sent_file(*event, api, std::move(sent->file), sent->write_time);
    // Read while the path is still held, so that no download has rewritten the record yet; the
    // versions are looked at once it is free, so that the file's remote events are not held up.
    const synced_content_record synced_after =
        handled && !forced ? synced_record_of(event->taskId, event->path) : synced_content_record{};
    held->release();
    keep_buried_versions(api, *event, synced_before, synced_after);
    if (handled)
        plat::stop_watching_attributes_of(event->path);
    else
        watch_if_unreadable(event->path);
    return handled;
}

bool FileTransferThread::upload_with(LocalEventEntity& event, apifunctions& api, const synced_content_record& started,
                                     std::unique_ptr<sent_file>& sent) {
    const int task = event.taskId;
    const std::string& path = event.path;
    path_states::show(task, path, 2);
    log_upload_event(event, "Upload du fichier local vers le dossier distant.", loglevel::info);
    try {
        if (folder_tree_registry::instance()->has_case_conflict(task, path)) {
            log_upload_event(event,
                             "L'element local ne sera pas synchronise car un element au nom identique mais avec une "
                             "normalisation differente) est deja synchronise par l'application.",
                             loglevel::info);
            path_states::show(task, path, 4);
            return true;
        }
    } catch (const tessalyexception&) {
        return false;
    }

    // Read only once it stands still: a file a program is still writing, or has just emptied to
    // write it again, goes once the program is done with it. The wait spends no attempt.
    std::optional<file_identity> settled;
    try {
        settled = settled_content::wait_until_settled(path, settle_limit);
    } catch (const tessalyexception& e) {
        upload_failed(event, api, e);
        return false;
    }
    if (!settled && identity_of_file(path)) {
        log_upload_event(event, "Le fichier est encore en cours d'ecriture : il sera envoye une fois termine.",
                         loglevel::info);
        if (event.attempts > 0) --event.attempts;
        return false;
    }

    // The file as it is before it is read for sending: its creation's event, when it comes
    // back, is this upload's as long as the file stays so.
    EventManager::own_upload before;
    before.task_id = task;
    before.path = path;
    // Read as an instant, not as a local date-time: the zone look-up would be spent per file.
    if (const std::optional<file_identity> found = identity_of_file(path)) {
        before.size = found->size;
        before.modified_ns = found->modified_ns;
    }
    const auto sent_write_time = genericfilesystem::precise_write_time_utf8(path);

    upload_record record(event, started);
    // The pre-check made while the uploads before this one ran, when it still holds.
    std::optional<early_precheck> early;
    if (EventManager* manager = EventManager::existing(); manager && manager->uploadChecksAhead())
        early = manager->uploadChecksAhead()->take(event);
    std::unique_ptr<FileInfo> file;
    try {
        file = api.upload_file_by_blocks(path, event.parentId, task, false, settled, record.before_sending(),
                                         std::move(early));
    } catch (const tessalyexception& e) {
        record.ended_without_upload(api);
        if (e.code() != 16 || !forget_deleted_platform_file(event)) {
            upload_failed(event, api, e);
            return false;
        }
        // Sent again at once, now as a creation, so that the record's attempts are not spent on it.
        try {
            file = api.upload_file_by_blocks(path, event.parentId, task, false, settled, record.before_sending());
        } catch (const tessalyexception& again) {
            record.ended_without_upload(api);
            upload_failed(event, api, again);
            return false;
        }
    }

    if (file)
        record.answered();
    else
        record.ended_without_upload(api);
    if (!file) {
        log_upload_event(event, "Impossible d'uploader le fichier - Remise en file d'attente", loglevel::error);
        if (!genericfilesystem::is_regular_file_utf8(path)) path_states::forget(task, path);
        return false;
    }
    folder_tree_registry* registry = folder_tree_registry::instance();
    // A file the trees knew under another id, or not at all, was created by this upload: the
    // platform's event of that creation comes back to this client.
    // Recorded before the trees are written, which takes a while: the event may be read already.
    if (registry->id_by_path(task, path, true, false, local_tree_index) != file->id) {
        before.file_id = file->id;
        EventManager::instance()->recordOwnUpload(std::move(before));
    }
    // The folder it went into places it in the trees, should the client have moved that folder meanwhile.
    if (file->parent_id <= 0 && event.parentId > 0) file->parent_id = event.parentId;
    sent = std::make_unique<sent_file>();
    sent->file = std::move(file);
    sent->write_time = sent_write_time;
    return true;
}

void FileTransferThread::upload_failed(LocalEventEntity& event, apifunctions& api, const tessalyexception& e) {
    const int task = event.taskId;
    const std::string& path = event.path;
    error_manager* errors = error_manager::instance();
    switch (e.code()) {
    case 6:
        log_upload_event(event, "Le fichier n'a pas ete envoye a distance : droits insuffisants. (403)",
                         loglevel::error);
        event.markDone();
        path_states::show(task, path, 4);
        errors->add_insufficient_remote_right_error(path, task);
        break;
    case 7:
        log_upload_event(event,
                         "Le fichier n'a pas ete envoye a distance : droits insuffisants. (403) - Evenement drope",
                         loglevel::error);
        event.markDone();
        path_states::show(task, path, 1);
        break;
    case 8:
        log_upload_event(event,
                         "Lors de l'upload, le fichier n'a pu etre renomme en conflit car son chemin depassait "
                         "alors la limite autorisee par Windows",
                         loglevel::error);
        event.markDone();
        lock_manager::instance()->remove_lock(path);
        path_states::show_with_lock(task, path, 4, 1);
        break;
    case 9:
        log_upload_event(event,
                         "Le fichier local n'a pas ete envoye car le fichier distant est verrouille par quelqu'un "
                         "d'autre.",
                         loglevel::error);
        path_states::show(task, path, 4);
        break;
    case 10:
        log_upload_event(event, "Le fichier local n'a pas ete envoye car un probleme d'espace/quota a ete rencontre",
                         loglevel::error);
        errors->add_insufficient_remote_storage_error(path, static_cast<std::uint64_t>(event.parentId),
                                                      genericfilesystem::file_size_utf8(path), task);
        path_states::show(task, path, 4);
        break;
    case 11:
        log_upload_event(event, "Le fichier local n'a pas ete envoye car il contient des caracteres invalides",
                         loglevel::error);
        event.markDone();
        // A name the user must change: shown as an error, with its row in the error list.
        errors->add_refused_local_name_error(path, task);
        path_states::show(task, path, 6);
        break;
    case 5:
        log_upload_event(event, "Upload du fichier interrompu.", loglevel::error);
        // The platform already held a different file at the path and ours was set aside as a
        // conflict copy: the platform's file takes its place. When ours was only an older version,
        // the conflict check has queued that download itself and the file is still here.
        if (!genericfilesystem::is_regular_file_utf8(path)) queue_verification_download(event, api);
        path_states::forget(task, path);
        break;
    case 16:
        log_upload_event(event, "Upload du fichier interrompu car conflit detecte : raison=FileDeleted",
                         loglevel::error);
        log_upload_event(event, "Le fichier va etre place dans la corbeille Windows de l'utilisateur.",
                         loglevel::info);
        path_states::forget(task, path);
        break;
    case 17:
        log_upload_event(event, "Upload du fichier interrompu car conflit detecte : raison=FileModified",
                         loglevel::error);
        queue_verification_download(event, api);
        path_states::forget(task, path);
        break;
    case upload_content_changed:
        // Nothing was sent: the file goes again once it stands still, without spending an attempt.
        log_upload_event(event, "Le fichier a change pendant sa lecture : il sera envoye de nouveau.",
                         loglevel::info);
        if (event.attempts > 0) --event.attempts;
        break;
    default:
        log_debug_string("[KVEvt] Upload interrompu pour une raison inconnue : " + std::to_string(e.code()) +
                         " - " + e.message());
        path_states::forget(task, path);
        break;
    }
}

// The platform's file at the path won over ours: its content comes down first, at the front of
// the remote queue.
void FileTransferThread::queue_verification_download(const LocalEventEntity& event, apifunctions& api) {
    folder_tree_registry* registry = folder_tree_registry::instance();
    std::int64_t root = 0;
    std::string relative = event.path;
    try {
        root = registry->root_id(event.taskId, true);
    } catch (const tessalyexception&) {
    }
    try {
        relative = genericfilesystem::relative_path_utf8(registry->root_path(event.taskId), event.path);
    } catch (const tessalyexception&) {
    }
    const auto found = api.get_file_by_path(root, relative);
    if (!found.first || found.second != API_OK) return;
    RemoteEventEntity download;
    download.setType(3);
    download.targetId = found.first->id;
    download.parentId = event.parentId;
    download.taskId = event.taskId;
    download.setPriority(true);
    download.setUploadCheck(true);
    download.setReportTransfer(false);
    EventManager* manager = EventManager::instance();
    manager->addUncountedEvents(1);
    manager->pushFrontRemoteEvent(download);
}
