#pragma once

// The recursive folder copy of the move confirmation for a synced folder moved elsewhere.

#include <string>

// Copies the folder `source` to `destination`, which must not exist yet. The source must be a
// folder and the destination must lie outside it. Files are never copied over an existing
// entry; links are copied as links, never followed. On the first failure the copy stops and
// returns false; what was copied stays at the destination. Every failure is logged; nothing
// is thrown.
bool copy_directory(const std::string& source, const std::string& destination);

// Removes the folder and everything in it; false (logged) when something stays.
bool remove_directory(const std::string& folder);
