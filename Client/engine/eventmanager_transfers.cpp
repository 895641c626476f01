// The event manager's transfer pool: the download and upload queues, the split of the thread
// count between them, the start of transfer threads and what happens to an event once its
// transfer ended. Every slot here runs in the thread that owns the event manager.

#include "engine/eventmanager.h"

#include "api/apimanager.h"
#include "api/model/remote_event_types.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/thread_handoff.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/filetransferthread.h"
#include "engine/local_event_process_thread.h"
#include "engine/remote_event_process_thread.h"
#include "engine/tasks_in_removal.h"
#include "engine/upload_check_ahead.h"
#include "engine/user_notices.h"
#include "transfers/connectionspeedmanager.h"
#include "transfers/transferbroadcast.h"

#include <algorithm>
#include <iterator>

EventManager::~EventManager() { stopThreads(); }

void EventManager::stopThreads() {
    // Steps waiting for the connection would otherwise feed the stopped threads again; a thread
    // that waits for it in waitForConnection gives up, so that it can be stopped.
    reconnectWait.stop();
    connectionWaiters.clear();
    {
        std::lock_guard<std::mutex> lock(connection_wait_mutex_);
        ++connectionWaitStops;
    }
    connectionBack.notify_all();
    stopRemotePipeline();
    stopLocalPipeline();
    stopTransferThreads();
}

void EventManager::stopTransferThreads() {
    transfersStopping_ = true;
    // First: a transfer thread may be waiting for one of its answers.
    if (uploadChecksAhead_) uploadChecksAhead_->stop();
    for (FileTransferThread* thread : transferThreads) thread->cancel_running_transfer();
    transferWait.stop();
    for (FileTransferThread* thread : transferThreads) thread->shut_down();
}

void EventManager::createTransferPool(int count) {
    if (!uploadChecksAhead_) uploadChecksAhead_ = std::make_shared<upload_check_ahead>();
    transfersStopping_ = false;
    if (transferThreads.isEmpty()) {
        for (int i = 0; i < count; ++i) {
            auto* thread = new FileTransferThread(this);
            connect(thread, &batch_thread::batch_done, this, &EventManager::fileTransferThreadFinished);
            connect(thread, &FileTransferThread::upload_continued, this, &EventManager::fileTransferThreadContinued);
            connect(thread, &FileTransferThread::download_continued, this,
                    &EventManager::fileTransferThreadDownloadContinued);
            thread->set_next_upload_source([this](FileTransferThread& self) { return continueUploads(self); });
            thread->set_next_download_source([this](FileTransferThread& self) { return continueDownloads(self); });
            thread->set_upload_bookkept_sink(
                [this](FileTransferThread& self, SharedLocalEvent upload) { uploadBookkept(self, std::move(upload)); });
            transferThreads.append(thread);
        }
    }
    setTransferThreadCount(count);
}

void EventManager::setTransferThreadCount(int count) { transferThreadCount_ = count; }

// Each direction with work gets at least one slot: with a single thread, half of the count would
// leave both directions without any.
void EventManager::splitSlotsForDownload() {
    std::lock_guard<std::mutex> lock(upload_queue_mutex_);
    const bool uploads_waiting = !uploadQueue.isEmpty();
    const int half = std::max(1, transferThreadCount_ / 2);
    downloadSlots = uploads_waiting ? half : transferThreadCount_;
    uploadSlots = uploads_waiting ? half : 0;
}

void EventManager::splitSlotsForUpload() {
    std::lock_guard<std::mutex> lock(download_queue_mutex_);
    const bool downloads_waiting = !downloadQueue.isEmpty();
    const int half = std::max(1, transferThreadCount_ / 2);
    uploadSlots = downloads_waiting ? half : transferThreadCount_;
    downloadSlots = downloads_waiting ? half : 0;
}

void EventManager::queueDownload(SharedRemoteEvent event, bool front) {
    if (!event) return;
    if (event->attempts > event->maxAttempts) {
        log_debug_string("[KVEvt] Evenement de telechargement abandonne : Nombre de tentative maximale atteinte evid=" +
                         std::to_string(event->eventId));
        if (!event->done) catchUpRemoteChange(*event);
        event->setDone(true);
        databasemanager::instance()->saveEventNumber(event->eventId, event->done, event->taskId, event->retries,
                                                     event->lastTryDate, false);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(download_queue_mutex_);
        if (event->priority || front)
            downloadQueue.prepend(event);
        else
            downloadQueue.append(event);
        if (downloadsAnnounced_.size() < transfers_announced_ahead) announceDownloadLocked(event);
    }
    splitSlotsForDownload();
    if (runningDownloads < downloadSlots) startFileTransferThread();
}

void EventManager::queueUpload(SharedLocalEvent event) {
    if (!event) return;
    if (event->attempts >= event->maxAttempts) {
        log_debug_string("[KVEvt] Invalid event upload : Max attempt. fina=" + event->path);
        catchUpLocalChange(*event);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(upload_queue_mutex_);
        const auto queued = queuedUploadOfPath.find(event->path);
        if (queued != queuedUploadOfPath.end() && queued->second && queued->second->path == event->path) {
            // The later event knows where the file goes now: its folder may have been removed
            // on the platform and sent again under a new id meanwhile.
            if (event->parentId != 0) queued->second->setParentId(event->parentId);
            return;
        }
        uploadQueue.append(event);
        queuedUploadOfPath[event->path] = event;
        if (uploadsAnnounced_.size() < transfers_announced_ahead) announceUploadLocked(event);
    }
    splitSlotsForUpload();
    if (runningUploads < transferThreadCount_)
        startFileTransferThread();
    else
        checkUploadsAhead();
}

void EventManager::announceDownloadLocked(const SharedRemoteEvent& event) {
    if (!downloadsAnnounced_.insert(event.data()).second || !event->reportTransfer) return;
    TransferBroadcast::instance()->transfer_download(QString::fromStdString(event->localPath()));
    event->transferNumber =
        ConnectionSpeedManager::instance()->add_pending_transfer(event->taskId, event->localPath(), transfer_download);
}

void EventManager::announceUploadLocked(const SharedLocalEvent& event) {
    if (!uploadsAnnounced_.insert(event.data()).second) return;
    TransferBroadcast::instance()->transfer_upload(QString::fromStdString(event->path));
    event->transferId = ConnectionSpeedManager::instance()->add_pending_transfer(event->taskId, event->path,
                                                                                 transfer_upload);
}

// The announced ones stand mostly at the queue's head: a look at its first entries finds those
// that go next.
void EventManager::announceNextDownloadsLocked() {
    const int looked_at = std::min<int>(downloadQueue.size(), 2 * transfers_announced_ahead);
    for (int i = 0; i < looked_at && downloadsAnnounced_.size() < transfers_announced_ahead; ++i)
        if (downloadQueue[i]) announceDownloadLocked(downloadQueue[i]);
}

void EventManager::announceNextUploadsLocked() {
    const int looked_at = std::min<int>(uploadQueue.size(), 2 * transfers_announced_ahead);
    for (int i = 0; i < looked_at && uploadsAnnounced_.size() < transfers_announced_ahead; ++i)
        if (uploadQueue[i]) announceUploadLocked(uploadQueue[i]);
}

void EventManager::startFileTransferThread() {
    keepCounting();
    // Without a session a transfer would only fail, and use up an attempt of its event.
    if (!connectedOrLater(&EventManager::resumeTransfers)) return;
    if (!runningOrLater(transferWait, [this] { resumeTransfers(); })) return;
    if (!reachableOrLater("transfers", [this] { resumeTransfers(); })) return;
    start_next_transfer(false);
}

// Each start that found the pause would have started one transfer afterwards.
void EventManager::resumeTransfers() {
    if (!connectedOrLater(&EventManager::resumeTransfers)) return;
    if (!runningOrLater(transferWait, [this] { resumeTransfers(); })) return;
    if (!reachableOrLater("transfers", [this] { resumeTransfers(); })) return;
    while (start_next_transfer(false)) {
    }
}

bool EventManager::start_next_transfer(bool uploads_first) {
    // Nothing of a task being removed starts.
    if (tasks_in_removal::instance().any())
        dropQueuedTransfers([](int task_id) { return tasks_in_removal::instance().holds(task_id); });
    const bool started = uploads_first ? start_upload() || start_download() : start_download() || start_upload();
    checkUploadsAhead();
    return started;
}

void EventManager::checkUploadsAhead() {
    if (!uploadChecksAhead_ || ConnectionSpeedManager::instance()->is_paused()) return;
    const int wanted = upload_check_ahead::checks_per_thread * std::max(1, transferThreadCount_);
    QList<SharedLocalEvent> next;
    {
        std::lock_guard<std::mutex> lock(upload_queue_mutex_);
        // In the order start_upload takes them: a path being uploaded waits, and is passed over.
        int counted = 0;
        const int scanned = std::min<int>(uploadQueue.size(), wanted + transferThreads.size());
        for (int i = 0; i < scanned && counted < wanted; ++i) {
            const SharedLocalEvent& event = uploadQueue[i];
            if (!event || uploading(event->path)) continue;
            ++counted;
            // A forced upload sends the whole file without a pre-check.
            if (event->taskId >= 0 && event->type != LocalElementForcedCreation) next.append(event);
        }
    }
    if (!next.isEmpty()) uploadChecksAhead_->look_at(next);
}

bool EventManager::start_download() {
    if (runningDownloads >= downloadSlots) return false;
    for (FileTransferThread* thread : transferThreads) {
        if (thread->is_busy()) continue;
        {
            std::lock_guard<std::mutex> lock(download_queue_mutex_);
            const SharedRemoteEvent event = nextDownload();
            if (!event) return false;
            if (!thread->set_remote_event(event)) continue;
            markDownloadStarted();
        }
        ++runningDownloads;
        thread->run_batch();
        return true;
    }
    return false;
}

SharedRemoteEvent EventManager::nextDownload() const {
    if (downloadQueue.isEmpty()) return {};
    const SharedRemoteEvent& event = downloadQueue.first();
    if (!event || event->inTransfer()) return {};
    return event;
}

void EventManager::markDownloadStarted() {
    const SharedRemoteEvent event = downloadQueue.takeFirst();
    event->setInTransfer(true);
    // Announced before it runs: its progress and end go to its announcement.
    announceDownloadLocked(event);
    downloadsAnnounced_.erase(event.data());
    announceNextDownloadsLocked();
}

// The same choice as start_download's, made by the transfer thread itself under the queue's
// lock, so that the download is in the queue or on its thread for whoever looks.
bool EventManager::continueDownloads(FileTransferThread& thread) {
    if (!transferThreadsMayGoOn()) return false;
    {
        // After a download the event manager's thread lets a waiting upload go first.
        std::lock_guard<std::mutex> lock(upload_queue_mutex_);
        if (!uploadQueue.isEmpty()) return false;
    }
    std::lock_guard<std::mutex> lock(download_queue_mutex_);
    const SharedRemoteEvent event = nextDownload();
    if (!event) return false;
    markDownloadStarted();
    thread.continue_with(event);
    return true;
}

// What the event manager's thread checks before it hands out a transfer, as far as a transfer
// thread can read it.
bool EventManager::transferThreadsMayGoOn() const {
    return !transfersStopping_ && !tasks_in_removal::instance().any() &&
           !ConnectionSpeedManager::instance()->is_paused() &&
           apimanager::instance()->get_connection_state() != kestro::connectionstate::disconnected;
}

bool EventManager::uploadingForTask(int task_id) const {
    for (FileTransferThread* thread : transferThreads) {
        const SharedLocalEvent running = thread->local_event();
        if (running && running->taskId == task_id) return true;
        const SharedLocalEvent finishing = thread->finishing_upload();
        if (finishing && finishing->taskId == task_id) return true;
    }
    return false;
}

bool EventManager::uploading(const std::string& path, const FileTransferThread* except) const {
    for (FileTransferThread* thread : transferThreads) {
        // Its steps left still hold the path, whichever thread asks.
        if (thread->finishing_upload_at(path)) return true;
        if (thread == except) continue;
        const SharedLocalEvent running = thread->local_event();
        if (running && running->path == path) return true;
    }
    return false;
}

bool EventManager::start_upload() {
    if (runningUploads >= uploadSlots) return false;
    for (FileTransferThread* thread : transferThreads) {
        if (thread->is_busy()) continue;
        {
            std::lock_guard<std::mutex> lock(upload_queue_mutex_);
            const int index = nextUploadIndex(nullptr);
            if (index < 0) return false;
            const SharedLocalEvent event = uploadQueue[index];
            if (!event || event->inTransfer || !thread->set_local_event(event)) continue;
            markUploadStarted(index);
        }
        ++runningUploads;
        thread->run_batch();
        return true;
    }
    return false;
}

// The same choice as start_upload's, made by the transfer thread itself under the queue's lock,
// so that the upload is in the queue or on its thread for whoever looks. The thread's own
// upload has ended: its path does not hold the next upload of that path back.
bool EventManager::continueUploads(FileTransferThread& thread) {
    if (!transferThreadsMayGoOn()) return false;
    {
        // After an upload the event manager's thread lets a waiting download go first.
        std::lock_guard<std::mutex> lock(download_queue_mutex_);
        if (!downloadQueue.isEmpty()) return false;
    }
    std::lock_guard<std::mutex> lock(upload_queue_mutex_);
    const int index = nextUploadIndex(&thread);
    if (index < 0) return false;
    const SharedLocalEvent event = uploadQueue[index];
    if (!event || event->inTransfer) return false;
    // The upload that ended is sent: the trees know its file, unless its steps left still run.
    if (const SharedLocalEvent ended = thread.local_event(); ended != thread.finishing_upload())
        uploadsStarted_.removeOne(ended);
    markUploadStarted(index);
    thread.continue_with(event);
    return true;
}

// On the thread's bookkeeping helper: the trees know the file now.
void EventManager::uploadBookkept(FileTransferThread& thread, SharedLocalEvent upload) {
    std::lock_guard<std::mutex> lock(upload_queue_mutex_);
    uploadsStarted_.removeOne(upload);
    thread.add_bookkept_upload(std::move(upload));
}

int EventManager::nextUploadIndex(const FileTransferThread* except) const {
    // A path being uploaded keeps its next upload waiting until this one ended.
    int index = 0;
    while (index < uploadQueue.size() && uploadQueue[index] && uploading(uploadQueue[index]->path, except)) ++index;
    return index == uploadQueue.size() ? -1 : index;
}

void EventManager::markUploadStarted(int index) {
    const SharedLocalEvent event = uploadQueue.takeAt(index);
    event->inTransfer = true;
    // Announced before it runs: its progress and end go to its announcement.
    announceUploadLocked(event);
    uploadsAnnounced_.erase(event.data());
    announceNextUploadsLocked();
    uploadsStarted_.append(event);
    if (const auto listed = queuedUploadOfPath.find(event->path);
        listed != queuedUploadOfPath.end() && listed->second == event)
        queuedUploadOfPath.erase(listed);
}

void EventManager::finishContinuedUploads(FileTransferThread* thread) {
    for (const SharedLocalEvent& event : thread->take_continued_uploads())
        if (event) upload_succeeded(event, true);
}

void EventManager::fileTransferThreadContinued() {
    keepCounting();
    auto* thread = qobject_cast<FileTransferThread*>(sender());
    if (!thread) return;
    finishContinuedUploads(thread);
    checkUploadsAhead();
}

void EventManager::finishContinuedDownloads(FileTransferThread* thread) {
    // Taken after the list: the job it names was handed over after every download of the list.
    const QList<SharedRemoteEvent> ended = thread->take_continued_downloads();
    const SharedRemoteEvent running = thread->remote_event();
    for (const SharedRemoteEvent& event : ended)
        if (event) download_succeeded(event, running);
}

void EventManager::fileTransferThreadDownloadContinued() {
    keepCounting();
    auto* thread = qobject_cast<FileTransferThread*>(sender());
    if (thread) finishContinuedDownloads(thread);
}

void EventManager::fileTransferThreadFinished() {
    keepCounting();
    auto* thread = qobject_cast<FileTransferThread*>(sender());
    bool was_download = false;
    if (thread) {
        // Its run() is over: the outcome and the event it carried are read here.
        thread_handoff::acquire(thread);
        finishContinuedUploads(thread);
        finishContinuedDownloads(thread);
        was_download = thread->job_kind();
        if (was_download)
            download_finished(thread);
        else
            upload_finished(thread);
    }
    if (!connectedOrLater(&EventManager::resumeTransfers)) return;
    if (!runningOrLater(transferWait, [this] { resumeTransfers(); })) return;
    if (!reachableOrLater("transfers", [this] { resumeTransfers(); })) return;
    // The other direction goes first, so that a single thread serves both queues in turn.
    start_next_transfer(was_download);
}

void EventManager::download_succeeded(const SharedRemoteEvent& event, const SharedRemoteEvent& running_next) {
    TransferBroadcast::instance()->end_transfer(QString::fromStdString(event->localPath()), true);
    // Its row was stored done by the transfer thread.
    event->setDone(true);
    if (event->reportTransfer) logger::instance()->log(event->localPath(), loglevel::all, guilogging::transfer);
    ConnectionSpeedManager::instance()->finish_transfer(event->transferNumber);
    // Out of the queue and still running, an engine download of the task that its thread went on
    // with ends the task's first synchronisation itself.
    const bool engine_download_next =
        running_next && running_next->taskId == event->taskId && running_next->eventId == 0;
    if (TaskManager::instance()->isTaskReady(event->taskId) && !engine_download_next)
        completeTaskIfDone(event->taskId, true, false);
    if (event->type == remote_event_type::file_created) {
        // The events of the file that waited for its creation go now, not at the next
        // reload of the delayed events: until then their numbers would stay open
        // although the file is there.
        QList<SharedRemoteEvent> waiting;
        for (auto it = delayedRemoteEvents.begin(); it != delayedRemoteEvents.end();) {
            if (*it && (*it)->proxyDelayed && (*it)->targetId == event->targetId) {
                (*it)->resetAttempts();
                waiting.append(*it);
                it = delayedRemoteEvents.erase(it);
            } else {
                ++it;
            }
        }
        if (!waiting.isEmpty()) requeueRemoteEvents(waiting);
    }
    if (event->eventId == 0 && event->originEventId != 0) {
        bool related_pending = false;
        {
            std::lock_guard<std::mutex> lock(remote_queue_mutex_);
            for (const SharedRemoteEvent& queued : remoteEventQueue)
                if (queued && queued->originEventId == event->originEventId) related_pending = true;
        }
        if (!related_pending)
            databasemanager::instance()->saveEventNumber(event->originEventId, true, event->taskId, 0,
                                                         event->lastTryDate, false);
    }
}

void EventManager::download_finished(FileTransferThread* thread) {
    const SharedRemoteEvent event = thread->remote_event();
    if (event) {
        if (thread->outcome()) {
            download_succeeded(event, {});
        } else {
            // Stopped because it was finished for good meanwhile (its task removed, its folder no
            // longer synchronised): cancelled, not failed.
            if (event->done)
                TransferBroadcast::instance()->cancel_transfer(QString::fromStdString(event->localPath()));
            else
                TransferBroadcast::instance()->end_transfer(QString::fromStdString(event->localPath()), false);
            if (event->reportTransfer) ConnectionSpeedManager::instance()->end_transfer(event->transferNumber);
            event->setInTransfer(false);
            // Out of reach, the platform had no say: the download waits for it, its attempt kept.
            if (!platformAnswersNow()) refundAttempt(*event);
            // An event back from the delayed events has a single attempt, which its handler used:
            // queued again with it, it would be given up at once and its file never fetched.
            if (!event->done && event->maxAttempts < RemoteEventEntity::default_max_attempts)
                event->maxAttempts = RemoteEventEntity::default_max_attempts;
            // A download finished for good meanwhile (its task removed) is not queued again.
            if (event->done) {
            } else if (event->transferOutcome == 29) {
                if (event->attempts < event->maxAttempts) {
                    ++event->attempts;
                    queueDownload(event, true);
                } else {
                    addRemoteEventUnlessQueued(*event);
                }
            } else if (event->transferOutcome == FileTransferThread::set_aside_retry &&
                       !event->downloadRetriedAfterSetAside) {
                // Through the remote queue again it would spend an attempt, and an event back
                // from the delayed ones has a single one: it would be stored as done and the
                // platform's content never fetched.
                event->downloadRetriedAfterSetAside = true;
                queueDownload(event, true);
            } else if (event->transferOutcome == FileTransferThread::not_replaceable && event->eventId != 0) {
                delayRemoteEvent(event);
            } else if (event->transferOutcome == 30) {
                addProxyDelayedRemoteEvent(event);
            } else if (TaskManager::instance()->isAlreadySynced(event->taskId)) {
                queueRetryLater(event);
            } else {
                addRemoteEventUnlessQueued(*event);
            }
        }
    }
    thread->clear();
    --runningDownloads;
}

void EventManager::upload_succeeded(const SharedLocalEvent& event, bool thread_went_on) {
    TransferBroadcast::instance()->end_transfer(QString::fromStdString(event->path), true);
    // Out of the queue and still running, an upload of the task that a thread went on with ends
    // the task's first synchronisation itself.
    if (TaskManager::instance()->isTaskReady(event->taskId) && !(thread_went_on && uploadingForTask(event->taskId)))
        completeTaskIfDone(event->taskId, false, false);
    ConnectionSpeedManager::instance()->finish_transfer(event->transferId);
}

void EventManager::upload_finished(FileTransferThread* thread) {
    const SharedLocalEvent event = thread->local_event();
    if (event) {
        if (!thread->outcome() && event->done)
            TransferBroadcast::instance()->cancel_transfer(QString::fromStdString(event->path));
        else if (!thread->outcome())
            TransferBroadcast::instance()->end_transfer(QString::fromStdString(event->path), false);
        if (thread->outcome()) {
            upload_succeeded(event, false);
        } else {
            event->inTransfer = false;
            log_debug_string("[DBG] attempt=" + std::to_string(event->attempts) + " fina=\"" + event->path +
                             "\" impossible d'uploader le fichier");
            ConnectionSpeedManager::instance()->end_transfer(event->transferId);
            // Out of reach, the platform had no say: the upload waits for it, its attempt kept.
            if (!platformAnswersNow())
                refundAttempt(*event);
            else
                event->notBefore = std::chrono::steady_clock::now() + localRetryPause(event->attempts);
            if (event->attempts < event->maxAttempts) {
                {
                    std::lock_guard<std::mutex> lock(local_queue_mutex_);
                    localEventQueue.append(event);
                }
                ++localRequeues_;
                wakeLocalPipeline();
            } else {
                catchUpLocalChange(*event);
            }
        }
        std::lock_guard<std::mutex> lock(upload_queue_mutex_);
        uploadsStarted_.removeOne(event);
    }
    thread->clear();
    --runningUploads;
}

void EventManager::completeTaskIfDone(int task_id, bool notify, bool with_proxy_list) {
    TaskManager* tasks = TaskManager::instance();
    if (!tasks->isTaskReady(task_id) || tasks->isAlreadySynced(task_id)) return;
    if (!heldRemoteEventsCopy().isEmpty() || !retryWaitingEventsCopy().isEmpty() ||
        hasPendingDownloadForTask(task_id, true) || !heldLocalEventsCopy().isEmpty() ||
        hasQueuedUploadForTask(task_id))
        return;
    if (with_proxy_list && !proxyDelayedRemoteEvents.isEmpty()) return;
    if (notify) {
        if (const auto notices = seam<user_notices>::get()) {
            const translations* texts = translations::instance();
            notices->notify(texts->tr("TL_GUI_INIT_DONE_TITLE"), texts->tr("TL_GUI_INIT_DONE"));
        }
    }
    log_debug_string("[DBG] >>>>>>>>>>>>>>>>>>>>>>>>> La tache de synchronisation " + std::to_string(task_id) +
                     " est maintenant totalement synchronisee <<<<<<<<<<<<<<<<<<<");
    tasks->setAlreadySynced(true, task_id);
    databasemanager::instance()->setTaskAlreadySynced(task_id, true);
}

void EventManager::addUncountedEvents(int count) { uncountedCount += count; }

void EventManager::removeUncountedEvents(int count) {
    int current = uncountedCount.load();
    while (!uncountedCount.compare_exchange_weak(current, std::max(0, current - count))) {
    }
}

void EventManager::addProxyDelayedRemoteEvent(SharedRemoteEvent event) {
    if (!event || event->done) return;
    proxyDelayedRemoteEvents.append(event);
    log_debug_string("[KVEvt] L'evenement evid=" + std::to_string(event->eventId) +
                     " a ete place dans la file d'attente des evenements distants proxy_cache delayes (" +
                     std::to_string(proxyDelayedRemoteEvents.size()) + ")");
}

void EventManager::loadProxyDelayedEventList() {
    const QList<SharedRemoteEvent> delayed = proxyDelayedRemoteEvents;
    proxyDelayedRemoteEvents.clear();
    tasks_in_removal& removal = tasks_in_removal::instance();
    for (const SharedRemoteEvent& event : delayed) {
        // A task removed meanwhile takes its delayed events along.
        if (!event || removal.gone(event->taskId)) continue;
        event->resetAttempts();
        if (event->isStartupEvent())
            holdRemoteEvent(event);
        else
            appendRemoteEvent(event);
    }
}

void EventManager::dropQueuedTransfers(const std::function<bool(int task_id)>& of_task) {
    const auto named = [&](const auto& e) { return e && of_task(e->taskId); };
    // Only the announced ones have a report to end.
    QList<SharedRemoteEvent> downloads;
    {
        std::lock_guard<std::mutex> lock(download_queue_mutex_);
        for (const SharedRemoteEvent& event : downloadQueue)
            if (named(event) && downloadsAnnounced_.erase(event.data()) != 0) downloads.append(event);
        downloadQueue.erase(std::remove_if(downloadQueue.begin(), downloadQueue.end(), named), downloadQueue.end());
        announceNextDownloadsLocked();
    }
    for (const SharedRemoteEvent& event : downloads) {
        if (!event->reportTransfer) continue;
        TransferBroadcast::instance()->cancel_transfer(QString::fromStdString(event->localPath()));
        ConnectionSpeedManager::instance()->end_transfer(event->transferNumber);
    }
    QList<SharedLocalEvent> uploads;
    {
        std::lock_guard<std::mutex> lock(upload_queue_mutex_);
        for (const SharedLocalEvent& event : uploadQueue.take_if(named)) {
            if (const auto listed = queuedUploadOfPath.find(event->path);
                listed != queuedUploadOfPath.end() && listed->second == event)
                queuedUploadOfPath.erase(listed);
            if (uploadsAnnounced_.erase(event.data()) != 0) uploads.append(event);
        }
        announceNextUploadsLocked();
    }
    for (const SharedLocalEvent& event : uploads) {
        TransferBroadcast::instance()->cancel_transfer(QString::fromStdString(event->path));
        ConnectionSpeedManager::instance()->end_transfer(event->transferId);
    }
}

void EventManager::dropTaskTransfers(int task_id) {
    dropQueuedTransfers([task_id](int queued_task) { return queued_task == task_id; });
    drop_task_events(local_queue_mutex_, localEventQueue, task_id);
    drop_task_events(remote_queue_mutex_, remoteEventQueue, task_id);
    // The delayed lists belong to the event manager's thread: their reloads leave the task out.
    dropHeldLocalEvents(task_id);
    dropHeldRemoteEvents(task_id);
    if (remoteThread_) remoteThread_->dropTaskEvents(task_id);
    if (localThread_) localThread_->dropTaskResults(task_id);
    // Running transfers of the task stop at their next check; their events are done, so the
    // finished slot queues nothing again.
    for (FileTransferThread* thread : transferThreads) {
        if (!thread->is_busy()) continue;
        if (const SharedRemoteEvent download = thread->remote_event(); download && download->taskId == task_id) {
            thread->mark_remote_event_done();
        } else if (const SharedLocalEvent upload = thread->local_event(); upload && upload->taskId == task_id) {
            upload->markDone();
            thread->cancel_upload(upload);
        }
    }
}

QList<SharedRemoteEvent> EventManager::downloadQueueCopy() {
    std::lock_guard<std::mutex> lock(download_queue_mutex_);
    return downloadQueue;
}

QList<SharedLocalEvent> EventManager::uploadQueueCopy() {
    std::lock_guard<std::mutex> lock(upload_queue_mutex_);
    return uploadQueue.events();
}
