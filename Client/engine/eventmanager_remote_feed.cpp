// The remote pipeline of the event manager: the listener thread's and the remote batch thread's
// finished slots, and the feed of the next batch. The slots run in the owner's thread.

#include "engine/eventmanager.h"

#include "api/apimanager.h"
#include "core/logger.h"
#include "core/thread_handoff.h"
#include "core/translations.h"
#include "database/taskmanager.h"
#include "engine/event_listener.h"
#include "engine/local_place_wait.h"
#include "engine/missing_parent_wait.h"
#include "engine/remote_event_process_thread.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<long long> unavailable_pause_ms{10'000};
std::atomic<long long> reconnect_pause_ms{60'000};
std::atomic<long long> idle_pause_ms{200};
std::atomic<long long> restart_settle_ms{5000};
std::atomic<long long> poll_pause_ms{2000};
std::atomic<long long> gather_pause_ms{50};
}  // namespace

void EventManager::setUnavailablePause(std::chrono::milliseconds pause) { unavailable_pause_ms = pause.count(); }
void EventManager::setReconnectPause(std::chrono::milliseconds pause) { reconnect_pause_ms = pause.count(); }
void EventManager::setIdlePause(std::chrono::milliseconds pause) { idle_pause_ms = pause.count(); }
std::chrono::milliseconds EventManager::unavailablePause() { return std::chrono::milliseconds(unavailable_pause_ms.load()); }
std::chrono::milliseconds EventManager::reconnectPause() { return std::chrono::milliseconds(reconnect_pause_ms.load()); }
void EventManager::setRestartSettlePause(std::chrono::milliseconds pause) { restart_settle_ms = pause.count(); }
std::chrono::milliseconds EventManager::restartSettlePause() { return std::chrono::milliseconds(restart_settle_ms.load()); }
std::chrono::milliseconds EventManager::idlePause() { return std::chrono::milliseconds(idle_pause_ms.load()); }
void EventManager::setPollPause(std::chrono::milliseconds pause) { poll_pause_ms = pause.count(); }
void EventManager::setGatherPause(std::chrono::milliseconds pause) { gather_pause_ms = pause.count(); }
std::chrono::milliseconds EventManager::pollPause() { return std::chrono::milliseconds(poll_pause_ms.load()); }
std::chrono::milliseconds EventManager::pollBackOff(std::chrono::milliseconds previous) {
    const std::chrono::milliseconds longest = reconnectPause();
    return std::min(previous.count() == 0 ? pollPause() : previous * 2, longest);
}

EventListenerThread* EventManager::listenerThread() {
    if (!listenerThread_) listenerThread_ = new EventListenerThread(this);
    return listenerThread_;
}

EventManager::EventManager() : remoteThread_(new RemoteEventProcessThread(this)) {
    localSide.on_wake = [this] { keepCounting(); };
    remoteSide.on_wake = [this] { keepCounting(); };
}

RemoteEventProcessThread* EventManager::remoteProcessThread() { return remoteThread_; }

void EventManager::startRemotePipeline(std::int64_t next_event_id) {
    listenerThread()->setNextEventId(next_event_id);
    connect(listenerThread_, &batch_thread::batch_done, this, &EventManager::eventListenerThreadFinished,
            Qt::UniqueConnection);
    connect(remoteProcessThread(), &batch_thread::batch_done, this, &EventManager::remoteEventProcessThreadFinished,
            Qt::UniqueConnection);
    pipelineRunning = true;
    // Without a position the listener has nothing to ask for; it would only restart itself.
    if (next_event_id != 0) askForEvents();
    feedRemoteProcessThread();
    runRemoteBatchOrIdle();
}

void EventManager::readEventsAgainFrom(std::int64_t event_id) {
    if (event_id <= 0) return;
    std::int64_t known = readAgainFrom.load();
    while ((known == 0 || event_id < known) && !readAgainFrom.compare_exchange_weak(known, event_id)) {
    }
}

void EventManager::stopRemotePipeline() {
    pipelineRunning = false;
    remoteSide.stop();
    listenerWait.stop();
    if (listenerThread_) {
        disconnect(listenerThread_, nullptr, this, nullptr);
        // A waiting request ends when the platform answers; the event stream holds it at most
        // for its hold time.
        listenerThread_->shut_down();
    }
    if (remoteThread_) {
        disconnect(remoteThread_, nullptr, this, nullptr);
        remoteThread_->shut_down();
    }
}

// The batch is taken under the queue's lock and handed over after it: the process thread's
// handlers take the queue locks while they hold the thread's own.
void EventManager::feedRemoteProcessThread() {
    const int batch = std::max(10, downloadSlots);
    RemoteEventProcessThread* thread = remoteProcessThread();
    thread->clearAll();
    // The batch is taken under our locks and handed over after them: the batch thread holds its
    // own queue while its handlers ask ours.
    QList<SharedRemoteEvent> taken;
    bool from_held = false;
    {
        std::lock_guard<std::mutex> lock(held_remote_mutex_);
        from_held = !heldRemoteEvents.isEmpty();
        const int count = std::min(batch, static_cast<int>(heldRemoteEvents.size()));
        for (int i = 0; i < count; ++i) {
            SharedRemoteEvent event = heldRemoteEvents.takeFirst();
            if (event && TaskManager::instance()->isTaskReady(event->taskId))
                taken.append(event);
            else
                heldRemoteEvents.append(event);
        }
    }
    if (!from_held) {
        std::lock_guard<std::mutex> lock(remote_queue_mutex_);
        for (int i = 0; i < batch && !remoteEventQueue.isEmpty(); ++i) taken.append(remoteEventQueue.takeFirst());
        if (!taken.isEmpty()) workSinceIdle = true;
    }
    for (const SharedRemoteEvent& event : taken) thread->addEvent(event);
}

void EventManager::eventListenerThreadFinished() {
    // The listener's batch is over: its result is read here and the next batch reuses it.
    thread_handoff::acquire(listenerThread_);
    listenerStep();
}

void EventManager::listenerStep() {
    if (!connectedOrLater(&EventManager::listenerStep)) return;
    const EventListenerThread::result last = listenerThread()->lastResult();
    if (last.code == 402) {
        apimanager::instance()->reset(false);
        logger::instance()->log(translations::instance()->tr("TL_GUI_CONNECTION_LIMIT"), loglevel::error,
                                guilogging::error);
        return;
    }
    if (!pipelineRunning) return;
    // No reply, or not the platform's: the next request waits for the platform's return
    // instead of following at once.
    if (last.code == 0)
        platformLost();
    else
        platformBack();
    const auto at = nextAskAfter(last.code, last.events, last.more);
    const auto again = [this, at] {
        if (!pipelineRunning) return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
        if (left.count() > 0)
            listenerWait.start(left, [this] {
                if (pipelineRunning) askForEvents();
            });
        else
            askForEvents();
    };
    if (!reachableOrLater("listener", again)) return;
    again();
}

void EventManager::askForEvents() {
    listenerAskedAt = std::chrono::steady_clock::now();
    listenerThread_->run_batch();
}

// A failed answer, or one without events that the platform did not hold (a platform that fails
// or answers at once, a captive portal), would otherwise make the listener ask again and again
// without a pause: the next request then starts a pause after the last one did, the pause
// doubling while such answers go on.
std::chrono::steady_clock::time_point EventManager::nextAskAfter(int code, int events, bool more) {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::milliseconds first = pollBackOff(std::chrono::milliseconds(0));
    const bool answered = code == 200 || code == 202;
    if (answered && (events != 0 || now - listenerAskedAt >= first)) {
        listenerBackOff = std::chrono::milliseconds(0);
        // A page with events that did not fill up comes from a burst of changes still going on:
        // the next request waits a short gather pause, so that it brings the events that follow
        // together (the remote thread has the page to handle meanwhile) without holding them up
        // for long. A full page, or a wait that ended without events, asks again at once.
        return events != 0 && !more ? now + std::chrono::milliseconds(gather_pause_ms.load()) : now;
    }
    if (listenerBackOff.count() == 0)
        log_debug_string("[DBG] Le flux d'evenements echoue ou repond sans attendre (code " + std::to_string(code) +
                         ") : les demandes suivantes sont espacees");
    listenerBackOff = pollBackOff(listenerBackOff);
    const auto at = listenerAskedAt + listenerBackOff;
    return code == 503 ? std::max(at, now + unavailablePause()) : at;
}

void EventManager::remoteEventProcessThreadFinished() {
    thread_handoff::acquire(remoteProcessThread());
    remoteStep();
}

void EventManager::remoteStep() {
    remoteSide.stop();
    keepCounting();
    if (!connectedOrLater(&EventManager::remoteStep)) return;
    for (TaskInfo* task : TaskManager::instance()->getTasks())
        if (task) completeTaskIfDone(task->task_id, true, true);
    if (!runningOrLater(remoteSide.wait, [this] { remoteStep(); })) return;

    collectRemoteResults();
    if (!reachableOrLater("remote", [this] { remoteStep(); })) {
        // Collected: the step that runs again must not take the batch's results twice.
        remoteProcessThread()->clearAll();
        return;
    }

    const int remote = remoteEventQueueCopy().size();
    const int downloads = downloadQueueCopy().size();
    const int held = heldRemoteEventsCopy().size();
    const int sum = remote + downloads + held;
    if (sum != 0 && sum != lastLoggedRemoteCount) {
        lastLoggedRemoteCount = sum;
        const int uncounted = uncountedCount.load();
        log_debug_string("[EM] " + std::to_string(std::max(0, sum - uncounted)) +
                         " evenements distants a traiter (" + std::to_string(uncounted) + " masques)");
    }
    refreshIdleStatesWhenIdle();

    feedRemoteProcessThread();
    if (downloads != 0) startFileTransferThread();
    runRemoteBatchOrIdle();
}

void EventManager::runRemoteBatchOrIdle() {
    if (!pipelineRunning) return;
    remoteSide.run_or_wait(remoteProcessThread(), remoteProcessThread()->receivedCount() != 0,
                           remoteSideLooksAgain() ? std::optional(idlePause()) : std::nullopt,
                           [this] { remoteStep(); });
}

// What the remote step must look at again without an event announcing it: held events of a task
// not ready yet, downloads waiting for a thread, events waiting for their parent folder or for a
// local place, and a first synchronisation whose end only the step's completion test notices.
bool EventManager::remoteSideLooksAgain() {
    if (!heldRemoteEventsCopy().isEmpty() || !remoteEventQueueCopy().isEmpty() || !downloadQueueCopy().isEmpty())
        return true;
    for (const SharedRemoteEvent& event : delayedRemoteEvents)
        if (event &&
            (event->transferOutcome == missing_parent::event_outcome || local_place_wait::waits(*event)))
            return true;
    return TaskManager::instance()->hasUnsyncedTask();
}

void EventManager::wakeRemotePipeline() { remoteSide.wake(); }
