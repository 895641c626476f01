#pragma once

// Registration of the Explorer helpers (the shell extensions), as far as the configuration
// holder uses it. Declarations only: built with the application lifecycle.

// Runs the helper installer with the verb register, then the overlay checker, and recreates the
// tray icon.
bool register_helpers();
// Runs the helper installer with the verb unregister and recreates the tray icon.
bool unregister_helpers();
