#pragma once

// The program's stop, raised once quitting is asked (a termination request, the tray's quit,
// the service's stop): the platform client's requests in flight and its waits for the platform
// give up (seam<engine_stop>), so that a platform that answers slowly does not hold the end.

// Fills the seam, lowered.
void install_program_stop();
void raise_program_stop();
