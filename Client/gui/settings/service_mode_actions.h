#pragma once

// What the service buttons of the settings do, for the older window's tab and the dialog's
// page alike: the lock check, the question before the client ends, and the user unit.

class QWidget;

// Whether the user unit is there (the service mode is on).
bool service_mode_active();

// True, after telling the user, when the configuration is locked.
bool service_mode_refused_by_lock();

// Asks whether the client may end, then writes and starts the user unit, telling the user what
// went wrong. True when the service runs: the caller ends the client.
bool activate_service_mode_confirmed();
