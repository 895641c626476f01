#pragma once

// Seam: the engine's counters of remaining work, filled by the event manager once it counts.
// While it is missing the count cannot be given.

class event_counts {
public:
    virtual ~event_counts() = default;
    // Queued events, the queued follow-ups the remaining count leaves out, events in progress.
    virtual int pending_event_count() = 0;
    virtual int uncounted_event_count() = 0;
    virtual int running_event_count() = 0;
};
