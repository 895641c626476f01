#pragma once

// What wakes the GUI's refresher: each thing it reads (a message left for the GUI, the
// connection state, a transfer that ended) rings when it changes, so the refresher sleeps until
// there is something to show instead of looking twice a second.

#include <functional>

namespace refresh_bell {

// From any thread, holding any lock: rings after the last take_ring() count as one, and only the
// first of them calls the listener.
void ring();

// The refresher's wake-up, called on the ringing thread: it must only hand the wake-up on (post
// an event) and return. Empty to stop; once set back, a later ring calls the new one.
void set_listener(std::function<void()> listener);

// Called by the refresher before it reads its sources: true when a ring came since the last call.
// A ring that comes after it calls the listener again.
bool take_ring();

}  // namespace refresh_bell
