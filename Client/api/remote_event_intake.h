#pragma once

// Seam: the engine's queue of remote events, for the transfers that settle a conflict by asking
// for a download of the platform's version. Filled by the engine; while it is missing nothing
// can be queued (every call answers false) and the caller settles the conflict otherwise.

class RemoteEventEntity;

class remote_event_intake {
public:
    virtual ~remote_event_intake() = default;
    // Queues a copy after the engine's duplicate checks (check) or without them.
    virtual bool add_remote_event(const RemoteEventEntity& event, bool check) = 0;
    // Puts a copy at the front of the queue and counts it among the events not yet counted.
    virtual bool push_front_remote_event(const RemoteEventEntity& event) = 0;
};
