#pragma once

// The platform's numbered event stream as the event manager reads it: the listener thread
// asks, once per start, for the events after its position (the platform holds the request until
// some exist) and hands them over; the synchronous listener fetches every page at once for the
// start-up event generation of a task.

#include "api/events.h"
#include "api/model/remoteevententity.h"
#include "engine/batch_thread.h"

#include <QList>
#include <QObject>

#include <cstdint>
#include <string>

class EventListener : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Every page after `from` (the non-blocking form); `complete` tells whether every page came
    // back readable. The caller owns the events.
    QList<RemoteEventEntity*> fetchEvents(std::int64_t from, bool blocking, bool* complete = nullptr);
};

class EventListenerThread : public batch_thread {
    Q_OBJECT

public:
    struct result {
        int code = 0;
        std::string text;
        int events = 0;     // events the page brought
        bool more = false;  // the platform holds more after them (a full page)
    };

    using batch_thread::batch_thread;
    ~EventListenerThread() override;
    void setNextEventId(std::int64_t id) { nextEventId = id; }
    std::int64_t getNextEventId() const { return nextEventId; }
    result lastResult() const { return {lastResultCode, lastErrorText, lastEventCount, lastPageFull}; }

protected:
    void batch() override;

private:
    std::int64_t nextEventId = 0;
    QList<RemoteEventEntity*> events;  // owned until handed over
    int lastResultCode = 0;
    std::string lastErrorText;
    int lastEventCount = 0;
    bool lastPageFull = false;
    event_failure_log failures;  // a failure that repeats itself is logged once
};
