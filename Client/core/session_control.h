#pragma once

// Seam: the platform session's own switches, filled by the session manager. While it is
// missing there is no session to pause or to drop.

class session_control {
public:
    virtual ~session_control() = default;

    // Marks the session's transfers paused (the connection state then reads paused).
    virtual void set_paused(bool paused) = 0;
    // Drops the session: disconnected state, no account; signs out first when asked.
    virtual void reset(bool sign_out) = 0;
};
