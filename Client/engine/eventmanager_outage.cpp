// The platform out of reach: no reply, or a reply that is not the platform's (a captive portal's
// page). The steps that would ask it wait instead of spending their attempts, and one look at it
// is made after each pause, the pauses growing from 1 s to 5 s; its first answer ends the wait.

#include "engine/eventmanager.h"

#include "api/apimanager.h"
#include "core/logger.h"

#include <algorithm>

void EventManager::setOutagePauses(std::chrono::milliseconds first, std::chrono::milliseconds longest) {
    outage.set_pauses(first, longest);
}

bool EventManager::reachableOrLater(const char* name, std::function<void()> step) {
    if (!outage.active()) return true;
    const bool waiting = std::any_of(outageWaiters.begin(), outageWaiters.end(),
                                     [name](const auto& waiter) { return waiter.first == name; });
    if (!waiting) outageWaiters.emplace_back(name, std::move(step));
    return false;
}

bool EventManager::platformAnswersNow() {
    if (outage.active()) return false;
    if (apimanager::instance()->get_api().platform_answers()) return true;
    platformLost();
    return false;
}

void EventManager::platformLost() {
    if (!outage.begin()) return;
    log_debug("[DBG] La plateforme ne repond pas (pas de reponse, ou une page qui n'est pas la sienne) : les "
              "evenements et les transferts attendent son retour");
    lookAtPlatformLater();
}

void EventManager::lookAtPlatformLater() {
    outageWait.start(outage.next_pause(), [this] {
        if (!outage.active()) return;
        if (apimanager::instance()->get_api().platform_answers())
            platformBack();
        else
            lookAtPlatformLater();
    });
}

void EventManager::platformBack() {
    if (!outage.end()) return;
    outageWait.stop();
    log_debug("[DBG] La plateforme repond de nouveau : reprise des evenements et des transferts");
    // What was given up meanwhile is caught up at once.
    catchUpWait.cut_short();
    const auto steps = std::move(outageWaiters);
    outageWaiters.clear();
    for (const auto& step : steps) step.second();
}
