#pragma once

// The check of the sync tasks a save adds: each against the tasks that stay configured and
// against the other added ones. Local folders may be neither equal nor nested, remote folders
// neither equal nor nested (the platform tells the nesting). The first refusal is logged for
// the user and ends the check.

#include "gui/settings/settings_records.h"

#include <cstdint>
#include <string>
#include <vector>

class apifunctions;
struct synctask;

// A local folder as the check compares it: absolute, without "." or ".." parts, doubled or
// trailing separators.
std::string comparable_local_folder(const std::string& folder);

// The configured tasks less the removed ones (each removal takes out the first task with its
// remote folder id); nothing is asked of the platform when `changes` is empty. True when every
// added task passed.
bool validate_added_tasks(const std::vector<synctask>& configured, const TaskChanges& changes, apifunctions& api);
