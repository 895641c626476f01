#pragma once

// Drops the signed-in session without signing out, when a call finds the platform gone (no
// reply, or a refused token on the event request), so that the reconnection loop signs in
// again. Goes through the session manager's seam; without one there is no session to drop.
void drop_session();
