// The pre-synchronisation that catches up with what happened while the client was off, then
// the steady synchronisation; and the local event thread's feed and finished slot.

#include "engine/eventmanager.h"

#include "api/apimanager.h"
#include "api/model/remote_event_types.h"
#include "api/profile_picture.h"
#include "core/logger.h"
#include "core/thread_handoff.h"
#include "core/translations.h"
#include "database/databasemanager.h"
#include "database/taskmanager.h"
#include "engine/filetransferthread.h"
#include "engine/local_event_process_thread.h"
#include "engine/missing_parent_wait.h"
#include "engine/remote_event_process_thread.h"
#include "engine/server_error_retry.h"
#include "transfers/connectionspeedmanager.h"

#include <QElapsedTimer>

#include <functional>

namespace {

constexpr int connection_problem = 28;

}  // namespace

LocalEventProcessThread* EventManager::localProcessThread() {
    if (!localThread_) localThread_ = new LocalEventProcessThread(this);
    return localThread_;
}

void EventManager::stopLocalPipeline() {
    localPipelineRunning = false;
    localSide.stop();
    presyncWait.stop();
    if (!localThread_) return;
    disconnect(localThread_, nullptr, this, nullptr);
    localThread_->shut_down();
}

void EventManager::simplifyRemoteQueue() {
    QElapsedTimer clock;
    clock.start();
    databasemanager* db = databasemanager::instance();
    int total = 0;
    // One pass: the events the rule drops, given the queue and the ids this pass already took.
    const auto pass = [&](const char* text, const std::function<bool(const QList<SharedRemoteEvent>&, int,
                                                                   const QList<qint64>&)>& drops) {
        const QList<SharedRemoteEvent> queue = remoteEventQueueCopy();
        QList<qint64> ids;
        for (int i = 0; i < queue.size(); ++i)
            if (queue[i] && drops(queue, i, ids)) ids.append(queue[i]->eventId);
        log_debug_string(std::string(text) + std::to_string(ids.size()));
        // The rows go before the events: the removal marks the largest of them handled for the
        // synchronised tasks, so that the platform's stream is not read again from below it.
        for (const qint64 id : ids) db->deleteEventNumber(id);
        removeQueuedRemoteEvents(ids);
        total += ids.size();
    };
    // A later event of `later_type` on the same element and parent supersedes the event.
    const auto superseded = [](int type, int later_type) {
        return [type, later_type](const QList<SharedRemoteEvent>& queue, int i, const QList<qint64>& taken) {
            const RemoteEventEntity& a = *queue[i];
            if (a.type != type) return false;
            for (const SharedRemoteEvent& b : queue) {
                if (b && b->type == later_type && b->targetId == a.targetId && b->parentId == a.parentId &&
                    b->eventId > a.eventId && !taken.contains(b->eventId))
                    return true;
            }
            return false;
        };
    };
    pass("[DBG] Simplification des evenements LOCK - UNLOCK : ",
         [](const QList<SharedRemoteEvent>& queue, int i, const QList<qint64>&) {
             const RemoteEventEntity& e = *queue[i];
             return e.eventId != 0 && (e.type == remote_event_type::lock_set || e.type == remote_event_type::lock_removed);
         });
    pass("[DBG] Simplification des evenements DELETE - DELETE : ", superseded(remote_event_type::file_deleted, remote_event_type::file_deleted));
    pass("[DBG] Simplification des evenements ADD - ADD : ", superseded(remote_event_type::file_created, remote_event_type::file_created));
    pass("[DBG] Simplification des evenements DELETE - ADD : ", superseded(remote_event_type::file_deleted, remote_event_type::file_created));
    log_debug_string("[DBG] " + std::to_string(total) + " evenement(s) simplifie(s). (" +
                     std::to_string(clock.elapsed()) + " ms)");
}

bool EventManager::collectRemoteResults() {
    RemoteEventProcessThread* remote = remoteProcessThread();
    bool connection_trouble = false;
    releaseParentWaiters();
    releasePlaceWaiters();
    const QList<SharedRemoteEvent> failed = remote->retryEvents();
    // Failed while the platform was out of reach: they wait for its return with the attempt
    // given back, instead of going to the delayed events.
    const bool out_of_reach = !failed.isEmpty() && !platformAnswersNow();
    for (const SharedRemoteEvent& event : failed) {
        if (out_of_reach) {
            refundAttempt(*event);
            if (event->done) continue;
            if (event->isStartupEvent())
                holdRemoteEvent(event);
            else
                appendRemoteEvent(event);
            continue;
        }
        // Queued again at once it would only find its folder still missing, again and again
        // until its attempts ran out; it waits among the delayed events for the folder's
        // pending changes instead.
        if (!event->done && event->transferOutcome == missing_parent::event_outcome) {
            if (!delayedRemoteEvents.contains(event)) delayedRemoteEvents.append(event);
            continue;
        }
        if (event->transferOutcome == server_error_retry::event_outcome && !event->done &&
            event->attempts < event->maxAttempts) {
            queueRetryLater(event);
            continue;
        }
        delayRemoteEvent(event);
        if (event->transferOutcome == connection_problem) connection_trouble = true;
        // A delayed event waits for its reload with one attempt; queued again now it would only
        // find its attempts used up and be stored as done, and a restart meanwhile would lose it.
        if (event->done || event->attempts > event->maxAttempts || delayedRemoteEvents.contains(event)) continue;
        queueRetryLater(event);
    }
    for (const SharedRemoteEvent& event : remote->downloadEvents())
        if (event->attempts <= event->maxAttempts) queueDownload(event, false);
    const auto creation_pending = [this](std::int64_t file_id) {
        if (findPendingFileCreation(file_id, false)) return true;
        for (FileTransferThread* thread : transferThreads) {
            const SharedRemoteEvent running = thread->remote_event();
            if (running && !running->done && running->type == remote_event_type::file_created && running->targetId == file_id)
                return true;
        }
        return false;
    };
    // A file event that waited for the file's creation goes again at once when that creation
    // ended during the batch: delayed, its number would stay open until the next reload.
    QList<SharedRemoteEvent> waiting;
    for (const SharedRemoteEvent& event : remote->proxyDelayedEvents()) {
        if (event && !event->done && event->type == remote_event_type::file_modified && !creation_pending(event->targetId)) {
            event->resetAttempts();
            appendRemoteEvent(event);
        } else {
            waiting.append(event);
        }
    }
    if (!waiting.isEmpty()) delayRemoteEvents(waiting);
    return connection_trouble;
}

void EventManager::processPresyncThread() {
    const auto remote_count = [this] { return remoteEventQueueCopy().size() + heldRemoteEventsCopy().size(); };
    log_debug_string("[KVEvt] Demarrage de la pre-synchronisation : " + std::to_string(remote_count()) +
                     " evenements distants a traiter");
    simplifyRemoteQueue();
    log_debug_string("[KVEvt] Demarrage de la pre-synchronisation : " + std::to_string(remote_count()) +
                     " evenements distants a traiter apres simplification");
    setSyncPhase(2);
    logger::instance()->log(translations::instance()->tr("TL_GUI_PRESYNC_STARTED"), loglevel::info, guilogging::state);
    log_debug_string("[DBG] Max thread available : " + std::to_string(presyncThreadCount));
    createTransferPool(presyncThreadCount);
    startHousekeepingTimers();
    connect(remoteProcessThread(), &batch_thread::batch_done, this, &EventManager::processPresyncThreadFinished,
            Qt::UniqueConnection);
    connect(localProcessThread(), &batch_thread::batch_done, this, &EventManager::processPresyncThreadFinished,
            Qt::UniqueConnection);
    if (feedStartupFolderMoves()) {
        localProcessThread()->run_batch();
        return;
    }
    feedRemoteProcessThread();
    remoteThread_->run_batch();
}

bool EventManager::feedStartupFolderMoves() {
    LocalEventProcessThread* local = localProcessThread();
    int moves = 0;
    {
        // Each move is in the batch before it leaves the queue: a look for waiting changes finds
        // it in one or the other.
        std::lock_guard<std::mutex> lock(local_queue_mutex_);
        localEventQueue.take_if([&](const SharedLocalEvent& event) {
            if (!event || event->done || event->isFile || event->type != LocalElementMoved) return false;
            if (moves++ == 0) local->clearLists();
            local->appendEvent(event);
            return true;
        });
    }
    if (moves == 0) return false;
    log_debug_string("[KVEvt] " + std::to_string(moves) +
                     " deplacement(s) de dossier local a traiter avant les evenements distants");
    return true;
}

void EventManager::processPresyncThreadFinished() {
    thread_handoff::acquire(remoteProcessThread());
    thread_handoff::acquire(localProcessThread());
    if (!runningOrLater(presyncWait, [this] { processPresyncThreadFinished(); })) return;
    if (!connectedOrLater(&EventManager::processPresyncThreadFinished)) return;
    const int waiting = remoteEventQueueCopy().size() + localEventQueueCopy().size() + heldLocalEventsCopy().size() +
                        heldRemoteEventsCopy().size() + uploadQueueCopy().size() + downloadQueueCopy().size();
    logger::instance()->log(translations::instance()->tr("TL_GUI_TRAY_PRESYNC") + " (" + std::to_string(waiting) + " " +
                                translations::instance()->tr("TL_GUI_EVENT") + ")",
                            loglevel::info, guilogging::state);
    log_debug_string("[KVEvt] " + std::to_string(waiting) + " evenements a traiter pour la pre-synchronisation");

    RemoteEventProcessThread* remote = remoteProcessThread();
    const bool connection_trouble = collectRemoteResults();
    remote->clearAll();

    if (connection_trouble) {
        log_debug("[DBG] Un probleme de stabilite de connexion a ete detecte.");
        presyncProbe();
        return;
    }
    presyncContinue();
}

// The account is asked every 5 s until the platform answers again.
void EventManager::presyncProbe() {
    apifunctions api = apimanager::instance()->get_api();
    if (api.get_account_infos().second == account_no_response) {
        presyncWait.start(std::chrono::milliseconds(5000), [this] { presyncProbe(); });
        return;
    }
    presyncContinue();
}

void EventManager::presyncContinue() {
    RemoteEventProcessThread* remote = remoteProcessThread();
    if (!remoteEventQueueCopy().isEmpty() || !heldRemoteEventsCopy().isEmpty()) {
        feedRemoteProcessThread();
        remote->run_batch();
        return;
    }
    if (TaskManager::instance()->hasUnsyncedTask()) {
        LocalEventProcessThread* local = localProcessThread();
        collectLocalResults();
        if (!localEventQueueCopy().isEmpty() || !heldLocalEventsCopy().isEmpty()) {
            feedLocalProcessThread();
            // Nothing to run yet (a held event of a task not ready): the same look again later.
            if (local->inputEventCount() == 0)
                presyncWait.start(idlePause(), [this] { processPresyncThreadFinished(); });
            else
                local->run_batch();
            return;
        }
    }

    log_debug("[KVEvt] Pre-synchronisation terminee");
    download_profile_picture();
    disconnect(remote, &batch_thread::batch_done, this, &EventManager::processPresyncThreadFinished);
    disconnect(localProcessThread(), &batch_thread::batch_done, this, &EventManager::processPresyncThreadFinished);
    // Nothing needs a pause here: the steady phase starts once this slot has returned.
    presyncWait.start(std::chrono::milliseconds(0), [this] { processSyncThread(); });
}

void EventManager::processSyncThread() {
    if (serviceMode)
        log_debug("[DBG] EventManager a detecte que Kestrova Derav etait en mode service. Redemarrage automatique "
                  "desactive.");
    else if (sudoMode)
        log_debug("[DBG] EventManager a detecte que Kestrova Derav etait en mode sudo. Redemarrage automatique "
                  "desactive.");
    startSteadyTimers();
    log_debug("[KVEvt] Demarrage du traitement multithread des evenements locaux et distants");
    setSyncPhase(3);
    logger::instance()->log(translations::instance()->tr("TL_GUI_START_MSG"), loglevel::info, guilogging::state);
    setTransferThreadCount(syncThreadCount);
    std::int64_t next_event_id = databasemanager::instance()->getLastEventId() + 1;
    if (const std::int64_t again = readAgainFrom.exchange(0); again > 0 && again < next_event_id) {
        log_debug_string("[KVEvt] Lecture des evenements reprise depuis evid=" + std::to_string(again) +
                         " : la lecture de demarrage a echoue");
        readAgainBelow = next_event_id;
        next_event_id = again;
    }
    startRemotePipeline(next_event_id);
    LocalEventProcessThread* local = localProcessThread();
    // A batch that ended after the last first synchronisation was done still holds its
    // results; the first feed would clear them, and a processed file would never be uploaded.
    collectLocalResults();
    connect(local, &batch_thread::batch_done, this, &EventManager::localEventProcessThreadFinished,
            Qt::UniqueConnection);
    localPipelineRunning = true;
    feedLocalProcessThread();
    runLocalBatchOrIdle();
}

void EventManager::feedLocalProcessThread() {
    LocalEventProcessThread* local = localProcessThread();
    local->clearLists();
    if (takeNextLocalEvent([local](const SharedLocalEvent& next) { local->appendEvent(next); })) workSinceIdle = true;
}

void EventManager::collectLocalResults() {
    LocalEventProcessThread* local = localProcessThread();
    const QList<SharedLocalEvent> failed = local->failedEvents();
    const bool out_of_reach = !failed.isEmpty() && !platformAnswersNow();
    for (const SharedLocalEvent& event : failed) {
        // Out of reach, it waits for the platform's return instead.
        if (out_of_reach)
            refundAttempt(*event);
        else
            event->notBefore = std::chrono::steady_clock::now() + localRetryPause(event->attempts);
        if (event->fromStartupScan)
            holdLocalEvent(event);
        else
            addLocalEvents({event});
    }
    if (!failed.isEmpty()) ++localRequeues_;
    for (const SharedLocalEvent& file : local->processedFiles()) queueUpload(file);
    local->clearLists();
}

void EventManager::localEventProcessThreadFinished() {
    thread_handoff::acquire(localProcessThread());
    localStep();
}

void EventManager::localStep() {
    localSide.stop();
    keepCounting();
    if (!connectedOrLater(&EventManager::localStep)) return;
    if (!runningOrLater(localSide.wait, [this] { localStep(); })) return;
    collectLocalResults();
    if (!reachableOrLater("local", [this] { localStep(); })) return;
    const int queued = localEventQueueCopy().size();
    const int uploads = uploadQueueCopy().size();
    const int held = heldLocalEventsCopy().size();
    if ((queued || uploads || held) && queued + uploads != lastLoggedLocalCount) {
        lastLoggedLocalCount = queued + uploads;
        log_debug_string("[EM] " + std::to_string(lastLoggedLocalCount) + " evenements locaux a traiter");
    }
    refreshIdleStatesWhenIdle();
    feedLocalProcessThread();
    if (uploads != 0) startFileTransferThread();
    runLocalBatchOrIdle();
}

void EventManager::runLocalBatchOrIdle() {
    if (!localPipelineRunning) return;
    // A held event of a task not ready yet and an upload waiting for a thread are looked at again
    // after the idle pause; nothing announces when they can go.
    const bool look_again = !heldLocalEventsCopy().isEmpty() || !localEventQueueCopy().isEmpty() ||
                            !uploadQueueCopy().isEmpty();
    localSide.run_or_wait(localProcessThread(), localProcessThread()->inputEventCount() != 0,
                          look_again ? std::optional(idlePause()) : std::nullopt, [this] { localStep(); });
}

void EventManager::wakeLocalPipeline() { localSide.wake(); }
