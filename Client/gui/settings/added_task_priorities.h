#pragma once

// The first synchronisation of each sync task added in the older settings window, chosen
// before the save starts: nothing to ask when the remote folder is empty (merge) or when only
// the local one is (the platform's content comes down); otherwise the user answers the sync
// direction dialog.

#include "api/apifunctions.h"
#include "gui/settings/settings_records.h"

#include <functional>
#include <string>
#include <vector>

// Runs the sync direction dialog for the task's path; its answer (0 cancelled, 1 merge,
// 2 remote, 3 local, 4 import, 5 export).
using direction_question = std::function<int(const std::string& task_path)>;

// The priority a direction answer stands for; nullopt-like -1 for a cancelled dialog.
int priority_of_direction(int direction);

// Fills each added entry's first-synchronisation priority, in order. False as soon as the
// user cancels a dialog: the save is then abandoned and the entries' priorities mean nothing.
// A local folder that cannot be read counts as empty, and so does a remote folder that cannot
// be listed (each entry on its own account).
bool choose_added_task_priorities(std::vector<TaskListEntry>& added, apifunctions client,
                                  const direction_question& ask);
