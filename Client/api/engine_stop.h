#pragma once

// Whether the program is stopping, for the requests and the loops of the platform client that
// would otherwise wait for the platform to answer or to come back. Filled by the program's
// start; nothing installed means no stop was asked.

class engine_stop {
public:
    virtual ~engine_stop() = default;
    virtual bool stop_requested() const = 0;
};

// The seam's answer; false when nothing is installed.
bool engine_stop_requested();
