// Failed remote events go back to their queue after a pause that grows with their attempts: a
// failure that comes from a change still on its way (a folder renamed here, a file still being
// written on the platform) passes within seconds, and ten attempts in one second would use the
// event up before it did. Failed local changes and uploads wait the same way before their next
// attempt. A delayed platform event that could not change its local place yet (a busy path, a
// place another folder still takes) goes again as soon as the place is free.

#include "engine/eventmanager.h"

#include "core/logger.h"
#include "engine/local_place_wait.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {
std::atomic<long long> first_retry_ms{250};
std::atomic<long long> longest_retry_ms{30'000};
}  // namespace

void EventManager::setRetryPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    first_retry_ms = first.count();
    longest_retry_ms = longest.count();
}

std::chrono::milliseconds EventManager::retryPause(int attempts) {
    const long long longest = longest_retry_ms.load();
    long long pause = first_retry_ms.load();
    for (int i = 1; i < attempts && pause < longest; ++i) pause *= 2;
    return std::chrono::milliseconds(std::min(pause, longest));
}

std::chrono::milliseconds EventManager::localRetryPause(int attempts) {
    constexpr std::chrono::milliseconds longest_local{5000};
    return std::min(retryPause(attempts), longest_local);
}

void EventManager::queueRetryLater(const SharedRemoteEvent& event) {
    if (!event) return;
    {
        std::lock_guard<std::mutex> lock(retry_wait_mutex_);
        retryWaiting.emplace_back(event, std::chrono::steady_clock::now() + retryPause(event->attempts));
    }
    QMetaObject::invokeMethod(
        this, [this] { releaseRetries(); }, Qt::QueuedConnection);
}

void EventManager::releaseRetries() {
    const auto now = std::chrono::steady_clock::now();
    QList<SharedRemoteEvent> due;
    std::optional<std::chrono::steady_clock::time_point> next;
    {
        std::lock_guard<std::mutex> lock(retry_wait_mutex_);
        for (auto it = retryWaiting.begin(); it != retryWaiting.end();) {
            if (it->second <= now) {
                due.append(it->first);
                it = retryWaiting.erase(it);
            } else {
                if (!next || it->second < *next) next = it->second;
                ++it;
            }
        }
    }
    for (const SharedRemoteEvent& event : due) {
        // Settled meanwhile (its task removed, a later event took it over).
        if (event->done) continue;
        if (event->isStartupEvent())
            holdRemoteEvent(event);
        else
            appendRemoteEvent(event);
    }
    if (next)
        retryWait.start(
            std::chrono::ceil<std::chrono::milliseconds>(*next - now) + std::chrono::milliseconds(1),
            [this] { releaseRetries(); });
}

QList<SharedRemoteEvent> EventManager::retryWaitingEventsCopy() {
    std::lock_guard<std::mutex> lock(retry_wait_mutex_);
    QList<SharedRemoteEvent> events;
    for (const auto& waiting : retryWaiting) events.append(waiting.first);
    return events;
}

void EventManager::dropRetryWaitingEvents(int task_id) {
    std::lock_guard<std::mutex> lock(retry_wait_mutex_);
    retryWaiting.erase(
        std::remove_if(retryWaiting.begin(), retryWaiting.end(),
                       [task_id](const auto& waiting) { return waiting.first->taskId == task_id; }),
        retryWaiting.end());
}

void EventManager::releasePlaceWaiters() {
    QList<SharedRemoteEvent> ready;
    for (auto it = delayedRemoteEvents.begin(); it != delayedRemoteEvents.end();) {
        const SharedRemoteEvent event = *it;
        if (event && local_place_wait::waits(*event) &&
            (event->done || local_place_wait::may_go_again(*event))) {
            it = delayedRemoteEvents.erase(it);
            if (!event->done) ready.append(event);
        } else {
            ++it;
        }
    }
    for (const SharedRemoteEvent& event : ready) {
        event->resetAttempts();
        log_debug_string("[KVEvt] L'evenement evid=" + std::to_string(event->eventId) +
                         " cible=" + std::to_string(event->targetId) + " repart : la place \"" +
                         event->awaitedPath + "\" est libre.");
        event->awaitedPath.clear();
        if (event->isStartupEvent())
            holdRemoteEvent(event);
        else
            appendRemoteEvent(event);
    }
}
