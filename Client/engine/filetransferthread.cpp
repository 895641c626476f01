// The transfer thread's job slots, its body and its event log lines.

#include "engine/filetransferthread.h"

#include "core/logger.h"
#include "database/databasemanager.h"
#include "database/threadcanceller.h"
#include "platform/private_folder.h"
#include "transfers/busy_paths_registry.h"

#include <utility>

FileTransferThread::FileTransferThread(QObject* parent) : batch_thread(parent) {}

FileTransferThread::~FileTransferThread() { shut_down(); }

bool FileTransferThread::set_local_event(QSharedPointer<LocalEventEntity> event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (local_job_ || remote_job_) return false;
    local_job_ = std::move(event);
    return true;
}

bool FileTransferThread::set_remote_event(QSharedPointer<RemoteEventEntity> event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (local_job_ || remote_job_) return false;
    remote_job_ = std::move(event);
    return true;
}

QSharedPointer<LocalEventEntity> FileTransferThread::local_event() {
    std::lock_guard<std::mutex> lock(mutex_);
    return local_job_;
}

QSharedPointer<RemoteEventEntity> FileTransferThread::remote_event() {
    std::lock_guard<std::mutex> lock(mutex_);
    return remote_job_;
}

void FileTransferThread::continue_with(QSharedPointer<LocalEventEntity> next) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One whose steps left still run joins the list once they have ended.
    if (local_job_ != finishing_) continued_.append(local_job_);
    local_job_ = std::move(next);
    // With the job, under the same lock as cancel_upload: a cancellation that reached the upload
    // that ended is not the next one's.
    threadcanceller::instance()->clear_current();
}

QList<QSharedPointer<LocalEventEntity>> FileTransferThread::take_continued_uploads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(continued_, {});
}

void FileTransferThread::add_bookkept_upload(QSharedPointer<LocalEventEntity> upload) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finishing_ == upload) finishing_.reset();
    continued_.append(std::move(upload));
}

QSharedPointer<LocalEventEntity> FileTransferThread::finishing_upload() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finishing_;
}

bool FileTransferThread::finishing_upload_at(const std::string& path) {
    std::string key;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!finishing_) return false;
        if (finishing_->path == path) return true;
        key = finishing_key_;
    }
    // Another spelling of the path meets the same held path: it waits rather than spend an attempt.
    return busy_paths_registry::key_of(path) == key;
}

void FileTransferThread::continue_with(QSharedPointer<RemoteEventEntity> next) {
    std::lock_guard<std::mutex> lock(mutex_);
    continued_downloads_.append(remote_job_);
    remote_job_ = std::move(next);
    // Under the same lock as mark_remote_event_done: a cancellation aimed at the download that
    // ended does not stop the next one.
    threadcanceller::instance()->clear_current();
}

QList<QSharedPointer<RemoteEventEntity>> FileTransferThread::take_continued_downloads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(continued_downloads_, {});
}

bool FileTransferThread::is_busy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_;
}

void FileTransferThread::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    local_job_.reset();
    remote_job_.reset();
    continued_.clear();
    continued_downloads_.clear();
    finishing_.reset();
    busy_ = false;
}

void FileTransferThread::mark_remote_event_done() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (remote_job_) remote_job_->setDone(true);
    cancel_running_transfer();
}

void FileTransferThread::cancel_upload(const QSharedPointer<LocalEventEntity>& upload) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (local_job_ == upload) cancel_running_transfer();
}

void FileTransferThread::cancel_running_transfer() {
    const int id = thread_id_.load();
    if (id != 0) threadcanceller::instance()->cancel_thread(id, std::string());
}

void FileTransferThread::batch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = true;
    }
    // The thread is kept between jobs: a cancellation that reached the last job at its very end
    // is not this job's.
    threadcanceller::instance()->clear_current();
    thread_id_.store(threadcanceller::current_thread_id());
    if (local_job_) {
        job_kind_ = false;
        outcome_ = send_upload();
        while (outcome_ && next_upload_source_) {
            if (!steps_left_ || !upload_bookkept_sink_) {
                finish_upload();
                if (!next_upload_source_(*this)) break;
                emit upload_continued();
            } else if (!go_on_while_bookkeeping()) {
                break;
            }
            outcome_ = send_upload();
        }
        finish_upload();
        bookkeeping_.wait();
    } else if (remote_job_) {
        job_kind_ = true;
        const plat::umask_reuse umask_per_run;
        outcome_ = run_download_job();
        while (outcome_ && next_download_source_ && next_download_source_(*this)) {
            emit download_continued();
            outcome_ = run_download_job();
        }
    }
    // A cancellation aimed at this job must not reach the thread's next one.
    threadcanceller::instance()->clear_current();
    thread_id_.store(0);
}

bool FileTransferThread::go_on_while_bookkeeping() {
    // At most one upload's steps run behind the thread.
    bookkeeping_.wait();
    const QSharedPointer<LocalEventEntity> ended = local_job_;
    std::string key = busy_paths_registry::key_of(ended->path);
    {
        // Before the next upload is chosen: a later upload of the same path waits for these steps.
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = ended;
        finishing_key_ = std::move(key);
    }
    if (!next_upload_source_(*this)) {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_.reset();
        return false;
    }
    bookkeeping_.hand_over([this, ended, steps = std::exchange(steps_left_, {})] {
        steps();
        upload_bookkept_sink_(*this, ended);
        emit upload_continued();
    });
    return true;
}

bool FileTransferThread::run_download_job() {
    if (remote_job_->done) return false;
    const bool settled = run_download();
    if (settled) {
        databasemanager* db = databasemanager::instance();
        db->decrementEventCount(remote_job_->syncChangeId, 1, true);
        // The event's row is stored done here, before the thread goes on or ends: the event
        // manager's thread has only the transfer's report left to make.
        db->saveEventNumber(remote_job_->eventId, true, remote_job_->taskId, remote_job_->retries,
                            remote_job_->lastTryDate, false);
    }
    return settled;
}

void log_download_event(const RemoteEventEntity& event, const std::string& message, int level) {
    logger::instance()->log("[KVEvt] fname=\"" + event.name() + "\" objid=" + std::to_string(event.targetId) +
                                " taid=" + std::to_string(event.taskId) + " evid=" + std::to_string(event.eventId) +
                                " " + message + " (parentid=" + std::to_string(event.parentId) + ").",
                            level);
}

void log_upload_event(const LocalEventEntity& event, const std::string& message, int level) {
    logger::instance()->log("[KVEvt] fpath=\"" + event.path + "\" taid=" + std::to_string(event.taskId) +
                                " evid=" + std::to_string(event.remoteId) + " " + message +
                                " (parentid=" + std::to_string(event.parentId) + ").",
                            level);
}
