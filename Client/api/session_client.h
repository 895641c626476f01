#pragma once

// The signed-in session's REST client, kept by the session manager, reached through
// seam<session_client>; nothing installed means no session.

class apifunctions;

class session_client {
public:
    virtual ~session_client() = default;
    // A copy of the session's client into `out`; false when there is no session.
    virtual bool copy_client(apifunctions& out) = 0;
};
