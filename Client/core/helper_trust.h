#pragma once

// The client's helpers (crash monitor, helper installer, restart and shell scripts) run as the
// user: one planted in a folder others can write to would run with the user's rights.

#include <string>

// Whether the helper at `program` may be started; a refusal is logged with its reason.
bool helper_may_start(const std::string& program);
