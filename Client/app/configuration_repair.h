#pragma once

// The maintenance actions that end in a restart: repair of the configuration (every task's
// first synchronisation runs again), reset of the configuration (back to the first-run setup),
// a new direction for a task (its first synchronisation runs again in that direction) and the
// restart itself through the script "reboot.sh" of the program's folder.

#include "database/serverconfig.h"

// Pause between asking the application to quit and starting the restart script.
constexpr int restart_pause_ms = 2000;

void repair_configuration();
void reset_configuration();
// Stores the direction and synchronises the task again as it asks: both ways by merging the two
// sides, from the platform only with the platform's side winning, to the platform only with the
// computer's side winning; false (and nothing changed) for a task that is not configured.
bool change_task_direction(int task_id, SyncMode mode);
void restart_application();
