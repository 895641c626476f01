// The event stream's two readers.

#include "engine/event_listener.h"

#include "api/apimanager.h"
#include "engine/eventmanager.h"

#include <memory>

namespace {
// Ownership passes from the page's smart pointers to the returned raw ones, which the receiver
// must delete; null entries are dropped.
QList<RemoteEventEntity*> released(remote_event_list& page) {
    QList<RemoteEventEntity*> out;
    for (auto& event : page)
        if (event) out.append(event.release());
    return out;
}
}  // namespace

QList<RemoteEventEntity*> EventListener::fetchEvents(std::int64_t from, bool blocking, bool* complete) {
    apifunctions api = apimanager::instance()->get_api();
    const std::uint64_t latest = api.get_latest_event();
    std::int64_t resume = 0;
    int status = 0;
    std::string error;
    remote_event_list page = api.get_events_since(from, blocking, resume, status, error, latest);
    // A page that did not come back (no reply, 401, 5xx) leaves the numbers after it unread.
    if (complete) *complete = status == 200 || status == 202;
    return released(page);
}

// Called here because the members batch() uses, and its override, are gone by the time the base
// destructor runs.
EventListenerThread::~EventListenerThread() { shut_down(); }

void EventListenerThread::batch() {
    qDeleteAll(events);
    events.clear();
    if (nextEventId == 0) return;
    apifunctions api = apimanager::instance()->get_api();
    std::int64_t resume = 0;
    int status = 0;
    std::string error;
    remote_event_list page = api.getEventSince(nextEventId, true, resume, status, error, &failures);
    events = released(page);
    lastResultCode = status;
    lastErrorText = error;
    lastPageFull = resume != 0;

    // An empty page, or one with a resume number, moves the position only if that number is
    // higher. From position 100, resume 150 gives 150, while resume 100 discards the page. A last
    // page ending with event 104 gives 105.
    if (events.isEmpty() || resume != 0) {
        if (resume > nextEventId) {
            nextEventId = resume;
        } else {
            qDeleteAll(events);
            events.clear();
        }
    } else if (events.last()->eventId >= nextEventId) {
        nextEventId = events.last()->eventId + 1;
    }
    lastEventCount = events.size();
    EventManager::instance()->addRemoteEvents(events, true);
    // The thread still owns the events after the handover and frees them here.
    qDeleteAll(events);
    events.clear();
}
