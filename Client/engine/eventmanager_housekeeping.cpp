// The event manager's housekeeping: the sync phase, the counters the GUI shows, the timers that
// reload delayed events, recount the queues, probe the connection and restart the client once a
// day, the wait for a lost connection, and the overlay refresh and the release of freed heap
// memory once the engine is idle.

#include "engine/eventmanager.h"

#include "api/apimanager.h"
#include "core/error_manager.h"
#include "core/logger.h"
#include "core/seam.h"
#include "core/translations.h"
#include "database/configurationmanager.h"
#include "database/databasemanager.h"
#include "engine/filetransferthread.h"
#include "engine/folder_tree_registry.h"
#include "engine/held_uploads.h"
#include "engine/local_event_process_thread.h"
#include "engine/remote_event_process_thread.h"
#include "engine/restart_scripts.h"
#include "engine/sync_state_flags.h"
#include "engine/tasks_in_removal.h"
#include "engine/user_notices.h"
#include "engine/watcher_registry.h"
#include "filesystem/genericfilesystem.h"
#include "platform/heap_release.h"
#include "transfers/connectionspeedmanager.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

QTimer* make_timer(QObject* owner, int interval_ms) {
    auto* timer = new QTimer(owner);
    timer->setSingleShot(false);
    timer->setInterval(interval_ms);
    return timer;
}

// The task whose root holds the path ("/" boundary), 0 for none.
int task_of_path(const std::string& path) {
    folder_tree_registry* registry = folder_tree_registry::instance();
    for (int task : registry->task_ids()) {
        const std::string root = registry->root_path(task);
        if (!root.empty() && genericfilesystem::is_sub_path(root, path, true)) return task;
    }
    return 0;
}

}  // namespace

int EventManager::syncPhase() {
    std::lock_guard<std::mutex> lock(sync_phase_mutex_);
    return phase;
}

void EventManager::setSyncPhase(int value) {
    std::lock_guard<std::mutex> lock(sync_phase_mutex_);
    phase = value;
}

void EventManager::startHousekeepingTimers() {
    if (countTimer) return;
    restartTimer = make_timer(this, 86'400'000);
    connect(restartTimer, &QTimer::timeout, this, &EventManager::awakeTimeoutSlot);
    delayedReloadTimer = make_timer(this, 120'000);
    connect(delayedReloadTimer, &QTimer::timeout, this, &EventManager::loadDelayedEventList);
    countTimer = make_timer(this, 1000);
    connect(countTimer, &QTimer::timeout, this, &EventManager::calculateNumberEventList);
    connectionCheckTimer = make_timer(this, 300'000);
    connect(connectionCheckTimer, &QTimer::timeout, this, &EventManager::checkConnectionStateSlot);
    proxyReloadTimer = make_timer(this, 60'000);
    connect(proxyReloadTimer, &QTimer::timeout, this, &EventManager::loadProxyDelayedEventList);
    countTimer->start();
    connectionCheckTimer->start();
}

void EventManager::startSteadyTimers() {
    startHousekeepingTimers();
    held_uploads::instance().set_engine_running(true);
    if (!serviceMode && !sudoMode) restartTimer->start();
    delayedReloadTimer->start();
    proxyReloadTimer->start();
}

EventManager::work_counts EventManager::countWork() {
    work_counts counts;
    // The watchers first: what they hand on meanwhile is in the queues by the time those are read.
    const int settling = watcher_registry::instance()->held_records();
    counts.held = heldRemoteEventsCopy().size() + heldLocalEventsCopy().size() + retryWaitingEventsCopy().size();
    const QList<SharedRemoteEvent> queued = remoteEventQueueCopy();
    int remote = queued.size();
    if (remote <= 4)
        remote = static_cast<int>(std::count_if(queued.begin(), queued.end(), [](const SharedRemoteEvent& event) {
            return event && event->type != 35 && event->type != 36;
        }));
    const int local = localEventQueueCopy().size();
    const int downloads = downloadQueueCopy().size();
    const int uploads = uploadQueueCopy().size();
    counts.pending = settling + remote + local + downloads + uploads + counts.held;
    int running = remoteThread_ ? remoteThread_->receivedCount() : 0;
    // What the local thread holds is being handled too: without it an idle tray shows during a change.
    if (localThread_)
        running += localThread_->inputEventCount() + localThread_->failedEventCount() + localThread_->processedFileCount();
    for (FileTransferThread* thread : transferThreads)
        if (thread->is_busy()) ++running;
    counts.running = running;
    return counts;
}

void EventManager::refreshIdleStatesWhenIdle() {
    if (pendingCount != 0 || runningCount != 0 || heldCount != 0 || !workSinceIdle) return;
    if (!countWork().none()) return;
    refreshIdleStates();
}

void EventManager::publishCounts(const work_counts& counts) {
    heldCount = counts.held;
    pendingCount = counts.pending;
    runningCount = counts.running;
}

void EventManager::calculateNumberEventList() {
    publishCounts(countWork());
    // What the user renamed, moved or deleted meanwhile no longer stands in the error list.
    error_manager::instance()->drop_errors_of_gone_entries();
    // Nothing left: the counts hold until work comes again, which starts the timer again, and the
    // overlay states that the work left at "synchronising" are settled now.
    if (pendingCount == 0 && runningCount == 0 && heldCount == 0) {
        if (countTimer) countTimer->stop();
        if (workSinceIdle) localSide.end_idle_wait();
        if (workSinceIdle) remoteSide.end_idle_wait();
        // Once per burst, not per wake of an idle engine: the burst's threads freed their buffers
        // into arenas of their own, which would otherwise stay resident until the process ends.
        if (countedWorkSinceHeapRelease) plat::release_free_heap_memory();
        countedWorkSinceHeapRelease = false;
    } else {
        countedWorkSinceHeapRelease = true;
    }
}

void EventManager::keepCounting() {
    if (!countTimer || countTimer->isActive()) return;
    // The first count of new work is made at once: the timer's, a second later, may find a short
    // burst over, which the counts (and the tray) would then never have shown.
    publishCounts(countWork());
    error_manager::instance()->drop_errors_of_gone_entries();
    countTimer->start();
}

void EventManager::countSoon() {
    if (countSoonPosted.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            countSoonPosted = false;
            keepCounting();
        },
        Qt::QueuedConnection);
}

void EventManager::onPresyncEventDestroyed() {
    if (presyncEventCount.fetch_sub(1) != 1) return;
    if (const auto notices = seam<user_notices>::get()) {
        const translations* texts = translations::instance();
        notices->notify(texts->tr("TL_GUI_PRESYNC_DONE_TITLE"), texts->tr("TL_GUI_PRESYNC_DONE"));
    }
}

void EventManager::awakeTimeoutSlot() {
    if (pendingCount != 0) {
        restartTimer->setInterval(10'000);
        return;
    }
    restartTimer->stop();
    log_debug("[DBG] Redemarrage force de Kestrova Derav. Raison : Plus de 24H d'activite.");
    QThread::msleep(1000);
    start_restart_script("reboot");
    QCoreApplication::exit(0);
}

void EventManager::checkConnectionStateSlot() {
    // The outage's own looks stand for this check meanwhile.
    if (outage.active()) return;
    apifunctions api = apimanager::instance()->get_api();
    if (api.probe_account() != account_token_invalid) return;
    log_debug(
        "[DBG] Le token semble invalide. Impossible de traiter les evenements. Kestrova Derav va tenter de se "
        "reconnecter.");
    apimanager::instance()->reset(false);
    connectedOrLater(nullptr);
}

void EventManager::waitForConnection() {
    const auto disconnected = [] {
        return apimanager::instance()->get_connection_state() == kestro::connectionstate::disconnected;
    };
    if (!disconnected()) return;
    // The owner thread never blocks: its reconnection loop runs on its timer.
    if (QThread::currentThread() == thread()) {
        connectedOrLater(nullptr);
        return;
    }
    // Another thread signs in again itself: the owner thread may be held up, waiting for that
    // very thread. Attempts after pauses that grow up to the reconnection pause, or as soon as a
    // platform that did not answer answers again; a stop of the threads ends the wait.
    std::unique_lock<std::mutex> lock(connection_wait_mutex_);
    const int stops = connectionWaitStops;
    const auto over = [&] { return stops != connectionWaitStops || !disconnected(); };
    std::chrono::milliseconds pause(0);
    while (disconnected() && stops == connectionWaitStops) {
        lock.unlock();
        const bool connected = reconnectOnce();
        lock.lock();
        if (connected) return;
        pause = pollBackOff(pause);
        const auto attempt_at = std::chrono::steady_clock::now() + pause;
        if (!apimanager::instance()->last_check_unanswered()) {
            connectionBack.wait_until(lock, attempt_at, over);
            continue;
        }
        doubling_pause looks{first_look_pause, longest_look_pause};
        looks.begin();
        while (!over()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= attempt_at) break;
            connectionBack.wait_until(lock, std::min(attempt_at, now + looks.next_pause()), over);
            if (over()) break;
            lock.unlock();
            const bool answers = apimanager::instance()->get_api().platform_answers();
            lock.lock();
            if (answers) break;
        }
    }
}

bool EventManager::reconnectOnce() {
    log_debug("[DBG] No connection found...");
    apimanager::instance()->reset(false);
    return apimanager::instance()->connect_from_config(configurationmanager::instance(), true) == connect_ok;
}

bool EventManager::connectedOrLater(void (EventManager::*step)()) {
    if (apimanager::instance()->get_connection_state() != kestro::connectionstate::disconnected) return true;
    // The first look at a lost connection tries at once, as the blocking wait does.
    if (!reconnectWait.waiting()) {
        if (reconnectOnce()) return true;
        reconnectBackOff = std::chrono::milliseconds(0);
        reconnectLater();
    }
    if (step && std::find(connectionWaiters.begin(), connectionWaiters.end(), step) == connectionWaiters.end())
        connectionWaiters.push_back(step);
    return false;
}

// A lost session often comes from a passing failure: the attempts start a few seconds apart and
// their pauses double up to the reconnection pause.
void EventManager::reconnectLater() {
    reconnectBackOff = pollBackOff(reconnectBackOff);
    const auto attempt_at = std::chrono::steady_clock::now() + reconnectBackOff;
    if (!apimanager::instance()->last_check_unanswered()) {
        reconnectWait.start(reconnectBackOff, [this] { attemptReconnection(); });
        return;
    }
    reconnectLooks.begin();
    lookThenReconnect(attempt_at);
}

void EventManager::lookThenReconnect(std::chrono::steady_clock::time_point attempt_at) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(attempt_at - std::chrono::steady_clock::now());
    const auto pause = std::max(std::chrono::milliseconds(0), std::min(left, reconnectLooks.next_pause()));
    reconnectWait.start(pause, [this, attempt_at] {
        if (apimanager::instance()->get_connection_state() == kestro::connectionstate::disconnected &&
            std::chrono::steady_clock::now() < attempt_at && !apimanager::instance()->get_api().platform_answers()) {
            lookThenReconnect(attempt_at);
            return;
        }
        attemptReconnection();
    });
}

void EventManager::attemptReconnection() {
    reconnectLooks.end();
    if (apimanager::instance()->get_connection_state() == kestro::connectionstate::disconnected && !reconnectOnce()) {
        reconnectLater();
        return;
    }
    connectionIsBack();
}

void EventManager::connectionIsBack() {
    reconnectWait.stop();
    reconnectLooks.end();
    // A session made again proves that the platform answers.
    const auto state = apimanager::instance()->get_connection_state();
    if (state != kestro::connectionstate::disconnected && state != kestro::connectionstate::disconnect_mode)
        platformBack();
    catchUpWait.cut_short();
    connectionBack.notify_all();
    const std::vector<void (EventManager::*)()> steps = std::move(connectionWaiters);
    connectionWaiters.clear();
    for (const auto step : steps) (this->*step)();
}

void EventManager::tryConnectionNow() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (apimanager::instance()->get_connection_state() == kestro::connectionstate::disconnected) {
                if (!reconnectWait.waiting()) {
                    connectedOrLater(nullptr);
                    return;
                }
                reconnectWait.stop();
                attemptReconnection();
                return;
            }
            outageWait.cut_short();
        },
        Qt::QueuedConnection);
}

bool EventManager::runningOrLater(step_timer& wait, std::function<void()> step) {
    if (!ConnectionSpeedManager::instance()->is_paused()) return true;
    apimanager::instance()->set_paused(true);
    log_debug("[DBG] Transfert mis en pause par l'utilisateur...");
    wait.start(std::chrono::milliseconds(5000), std::move(step));
    return false;
}

void EventManager::loadDelayedEventList() {
    QList<SharedRemoteEvent> remote = delayedRemoteEvents;
    QList<SharedLocalEvent> local = delayedLocalEvents;
    delayedRemoteEvents.clear();
    delayedLocalEvents.clear();
    // A task removed meanwhile takes its delayed events along: nothing of it may run again.
    tasks_in_removal& removal = tasks_in_removal::instance();
    remote.erase(std::remove_if(remote.begin(), remote.end(),
                                [&](const SharedRemoteEvent& e) { return !e || removal.gone(e->taskId); }),
                 remote.end());
    local.erase(std::remove_if(local.begin(), local.end(),
                               [&](const SharedLocalEvent& e) { return !e || removal.gone(e->taskId); }),
                local.end());
    for (const SharedRemoteEvent& event : remote) event->resetAttempts();
    for (const SharedLocalEvent& event : local) {
        event->done = false;
        event->attempts = 0;
    }
    requeueRemoteEvents(remote);
    addLocalEvents(local);
}

void EventManager::refreshIdleStates() {
    databasemanager* db = databasemanager::instance();
    for (const std::string& path : db->getPathsWithState(2)) {
        // Each folder's own task: another task's folder has no mask under task 1.
        const int state = genericfilesystem::is_directory_utf8(path) ? sync_state_overlay_code(task_of_path(path), path) : 1;
        db->addState(path, state, 1);
    }
    workSinceIdle = false;
}
