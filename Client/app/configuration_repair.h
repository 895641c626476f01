#pragma once

// The maintenance actions that end in a restart: repair of the configuration (every task's
// first synchronisation runs again), reset of the configuration (back to the first-run setup)
// and the restart itself through the script "reboot.sh" of the program's folder.

// Pause between asking the application to quit and starting the restart script.
constexpr int restart_pause_ms = 2000;

void repair_configuration();
void reset_configuration();
void restart_application();
