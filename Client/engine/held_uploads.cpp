/*
 * Keeps a list of edit uploads in memory and in a JSON file, and settles each one against its
 * file's versions on the platform. A record starts as running in begin; answered and refused
 * strike it, while unanswered only ends the running mark and so leaves the record to check. A
 * reported change makes records due, and check reads the versions of the due ones, passes those
 * that landed to keep_hidden_versions and strikes them. One mutex guards the list, the running set
 * and the store path; the methods ending in _locked expect it to be held already.
 */
#include "engine/held_uploads.h"

#include "api/apifunctions.h"
#include "api/model/apiresponse.h"
#include "api/model/fileinfo.h"
#include "api/model/tessalyexception.h"
#include "core/lazy_instance.h"
#include "core/logger.h"
#include "engine/buried_versions.h"
#include "engine/filetransferthread.h"
#include "engine/folder_tree_registry.h"
#include "engine/local_event_entity.h"
#include "filesystem/application_folders.h"
#include "filesystem/genericfilesystem.h"
#include "filesystem/record_paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <optional>

namespace {

lazy_instance<held_uploads> the_records;

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QJsonObject to_json(const held_upload& upload) {
    QJsonObject object;
    object["task"] = upload.task_id;
    // The 64-bit values go as text, because a JSON number read as a double is exact only up to
    // 2^53.
    object["file"] = QString::number(upload.file_id);
    object["path"] = QString::fromStdString(upload.path);
    object["started"] = QString::fromStdString(upload.started_md5);
    object["sent"] = QString::fromStdString(upload.sent_md5);
    object["at"] = QString::number(upload.started_at);
    if (upload.landed) object["landed"] = true;
    return object;
}

// A missing key gives zero, false or an empty string rather than an error; load_locked drops the
// records that are unusable for that reason.
held_upload from_json(const QJsonObject& object) {
    held_upload upload;
    upload.task_id = object["task"].toInt();
    upload.file_id = object["file"].toString().toLongLong();
    upload.path = object["path"].toString().toStdString();
    upload.started_md5 = object["started"].toString().toStdString();
    upload.sent_md5 = object["sent"].toString().toStdString();
    upload.started_at = object["at"].toString().toLongLong();
    upload.landed = object["landed"].toBool();
    // Nothing may report its file changed again: looked at by the first check.
    upload.due = upload.landed;
    return upload;
}

// Where the file is now in the local tree; where it was sent from when the tree lost it.
std::string current_path(const held_upload& upload) {
    try {
        const std::string path = folder_tree_registry::instance()->file_local_path(upload.task_id, upload.file_id, true);
        if (!path.empty()) return path;
    } catch (const tessalyexception&) {
    }
    return upload.path;
}

// The record's path as it stands now when it lies inside its task's folder.
std::optional<std::string> path_inside_task(const held_upload& upload, const std::string& path) {
    const std::string root = folder_tree_registry::instance()->root_path(upload.task_id);
    if (root.empty()) return std::nullopt;
    return path_inside_folder(root, path);
}

}  // namespace

held_uploads& held_uploads::instance() { return *the_records.get(); }

held_uploads::held_uploads() = default;

void held_uploads::follow_store_locked() {
    if (store_chosen_) return;
    // Asked for every platform event: the configuration folder moves only with the data folder,
    // and resolving it makes sure it exists on disk each time.
    const std::string data_folder = genericfilesystem::get_local_app_data_folder();
    if (!store_path_.empty() && data_folder == followed_data_folder_) return;
    followed_data_folder_ = data_folder;
    const std::string path = get_config_folder() + "held_uploads.json";
    // The data folder may change while the resolved path stays the same; the records in memory are
    // then kept.
    if (path == store_path_) return;
    store_path_ = path;
    // The running marks go with the records they belong to. next_number_ is not reset, so an
    // upload begun under the former store cannot match a record loaded here when its answer comes.
    records_.clear();
    running_.clear();
    load_locked();
}

void held_uploads::use_store(const std::string& path, std::chrono::seconds age_limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    store_path_ = path;
    // From here on follow_store_locked returns at once, so a change of data folder no longer
    // replaces this path.
    store_chosen_ = true;
    age_limit_ = age_limit;
    records_.clear();
    running_.clear();
    load_locked();
}

void held_uploads::load_locked() {
    QFile file(QString::fromStdString(store_path_));
    // A store that cannot be opened leaves the list empty, and so does one that is not valid JSON,
    // since its document yields an empty array.
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    for (const QJsonValue& value : document.array()) {
        held_upload upload = from_json(value.toObject());
        if (upload.file_id == 0 || upload.sent_md5.empty()) continue;
        // Numbers are not stored: each load gives new ones, which hold for this process only.
        upload.number = next_number_++;
        upload.left_by_ended_process = true;
        records_.push_back(std::move(upload));
    }
}

void held_uploads::save_locked() const {
    // A folder taken away since is made again before the write, as resolving it at each use did.
    if (!store_chosen_) get_config_folder();
    QJsonArray array;
    for (const held_upload& upload : records_) array.append(to_json(upload));
    // The new content replaces the old file only at commit. A failure is logged and nothing more:
    // the records stay in memory and the next save writes them all again.
    QSaveFile file(QString::fromStdString(store_path_));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(array).toJson(QJsonDocument::Compact)) < 0 ||
        !file.commit())
        logger::instance()->log("[KVEvt] Impossible d'ecrire la liste des envois en cours : " + store_path_,
                                loglevel::error);
}

std::int64_t held_uploads::begin(held_upload upload) {
    std::lock_guard<std::mutex> lock(mutex_);
    follow_store_locked();
    upload.number = next_number_++;
    upload.started_at = now_seconds();
    running_.insert(upload.number);
    records_.push_back(std::move(upload));
    save_locked();
    return records_.back().number;
}

// Ends the running mark and removes the record together, so that running_ holds only numbers
// present in records_. An unknown number causes no write.
void held_uploads::strike_locked(std::int64_t number) {
    running_.erase(number);
    const auto gone = std::remove_if(records_.begin(), records_.end(),
                                     [&](const held_upload& upload) { return upload.number == number; });
    if (gone == records_.end()) return;
    records_.erase(gone, records_.end());
    save_locked();
}

void held_uploads::answered(std::int64_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    follow_store_locked();
    const auto it = std::find_if(records_.begin(), records_.end(),
                                 [&](const held_upload& upload) { return upload.number == number; });
    if (it == records_.end()) return;
    // A copy, because striking erases from records_ and would leave the iterator invalid.
    const held_upload done = *it;
    // Numbers are collected first and struck afterwards, since strike_locked changes the list
    // being walked. If record 4 went unanswered and record 5 sends the same content for the same
    // file, the answer to 5 strikes both; a record 6 still running, or one left by an ended
    // process, stays.
    std::vector<std::int64_t> struck{number};
    for (const held_upload& upload : records_)
        if (!upload.left_by_ended_process && !running_.count(upload.number) && upload.file_id == done.file_id &&
            upload.sent_md5 == done.sent_md5)
            struck.push_back(upload.number);
    for (std::int64_t gone : struck) strike_locked(gone);
}

void held_uploads::check_later(held_upload upload) {
    std::lock_guard<std::mutex> lock(mutex_);
    follow_store_locked();
    upload.number = next_number_++;
    // The age limit counts from now, not from when the upload was sent. The record is not marked
    // running, so the next check may take it at once.
    upload.started_at = now_seconds();
    upload.landed = true;
    upload.due = true;
    records_.push_back(std::move(upload));
    save_locked();
}

void held_uploads::refused(std::int64_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    strike_locked(number);
}

void held_uploads::unanswered(std::int64_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The record stays in the list and in the file. It is not made due here: a check reads its
    // versions only after platform_changed has flagged it.
    running_.erase(number);
}

bool held_uploads::has_records() {
    std::lock_guard<std::mutex> lock(mutex_);
    follow_store_locked();
    // Each running number has its record, so the difference in sizes is the number of records a
    // check may look at: 3 records with 2 running give true. It does not tell whether one of them
    // is due yet.
    return engine_running_ && records_.size() > running_.size();
}

void held_uploads::platform_changed(std::int64_t file_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    follow_store_locked();
    for (held_upload& upload : records_)
        if (upload.file_id == file_id) upload.due = true;
}

void held_uploads::set_engine_running(bool running) {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_running_ = running;
}

void held_uploads::read_failed(std::int64_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (held_upload& upload : records_) {
        if (upload.number != number) continue;
        // Sets again the flag that check cleared when it took the record. The pause doubles with
        // each failure, 2 s after the first and 4 s after the second, and stays at 64 s from the
        // sixth on.
        upload.due = true;
        upload.failed_reads = std::min(upload.failed_reads + 1, 6);
        upload.retry_at = std::chrono::steady_clock::now() + std::chrono::seconds(1 << upload.failed_reads);
    }
}

void held_uploads::check(apifunctions& api) {
    // Due records are copied under the lock and worked on without it, so uploads can begin or be
    // answered while the platform is being asked.
    std::vector<held_upload> waiting;
    std::chrono::seconds age_limit{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        follow_store_locked();
        if (!engine_running_) return;
        age_limit = age_limit_;
        std::vector<std::int64_t> too_old;
        for (held_upload& upload : records_) {
            if (running_.count(upload.number)) continue;
            // Running uploads were skipped above, so age does not strike them. With the limit of
            // 600, a record 601 seconds old goes and one of 600 stays.
            if (now_seconds() - upload.started_at > age_limit.count()) {
                too_old.push_back(upload.number);
            } else if (upload.due && std::chrono::steady_clock::now() >= upload.retry_at) {
                waiting.push_back(upload);
                // Cleared before the versions are read: a change reported during the read sets it
                // again and leads to another look.
                upload.due = false;
            }
        }
        for (std::int64_t number : too_old) strike_locked(number);
    }
    for (const held_upload& upload : waiting) {
        // The file is read back from the user's disk: a record naming a place outside its task
        // steers nothing there.
        const std::string named = current_path(upload);
        const std::optional<std::string> path = path_inside_task(upload, named);
        if (!path) {
            logger::instance()->log("[KVEvt] Envoi en attente ecarte : le chemin \"" + named +
                                        "\" est hors du dossier de sa tache (taid=" + std::to_string(upload.task_id) +
                                        ", objid=" + std::to_string(upload.file_id) + ")",
                                    loglevel::warn);
            std::lock_guard<std::mutex> lock(mutex_);
            strike_locked(upload.number);
            continue;
        }
        const auto [code, versions] = api.get_file_versions(upload.file_id);
        // A file the platform no longer has leaves nothing to compare, so its record is struck.
        // Other failures, and an answer without versions, are tried again later.
        bool done = code == API_NOT_FOUND;
        if (code != API_OK || !versions) {
            if (!done) read_failed(upload.number);
        } else if (upload.landed || upload_landed(*versions, upload.started_md5, upload.sent_md5)) {
            LocalEventEntity event;
            event.setTaskId(upload.task_id);
            event.setRemoteId(upload.file_id);
            event.setPath(*path);
            log_upload_event(event,
                             upload.landed ? "Les versions du fichier envoye sont verifiees."
                                           : "Un envoi reste sans reponse a ete recu par la plateforme : ses versions sont verifiees.",
                             loglevel::info);
            // Runs before the strike, so a process that ends in between still has the record in
            // its store. An upload that has not landed yet skips this branch and waits for the
            // next reported change or the age limit.
            keep_hidden_versions(api, event, *versions, upload.started_md5, upload.sent_md5);
            done = true;
        }
        if (done) {
            std::lock_guard<std::mutex> lock(mutex_);
            strike_locked(upload.number);
        }
    }
}
