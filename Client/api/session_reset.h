#pragma once

// Drops the signed-in session when a call finds the platform gone (no reply, or a refused
// token on the event request). Filled by the session manager; nothing installed means there is
// no session to drop.

class session_reset {
public:
    virtual ~session_reset() = default;
    // logout false: the session is forgotten without asking the platform to end it, so that the
    // reconnection loop signs in again.
    virtual void reset(bool logout) = 0;
};

// Drops the session through the seam when one is installed.
void drop_session();
