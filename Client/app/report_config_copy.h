#pragma once

// The configuration database as it may leave the machine in a report: a copy whose secret
// columns (tokens, password, proxy password) are empty and whose free pages hold nothing of
// them.

#include <string>

// Copies the database at `source` to `target` (replaced) and empties the secrets of the copy;
// false when the copy cannot be made or cleaned, and then no target is left.
bool copy_config_without_secrets(const std::string& source, const std::string& target);
