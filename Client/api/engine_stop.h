#pragma once

// Whether the sync engine is stopping, for the loops of the platform client that would
// otherwise wait for the platform to come back. Filled by the engine; nothing installed means
// no stop was asked.

class engine_stop {
public:
    virtual ~engine_stop() = default;
    virtual bool stop_requested() const = 0;
};

// The seam's answer; false when nothing is installed.
bool engine_stop_requested();
