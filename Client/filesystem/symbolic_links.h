#pragma once

// Symbolic links inside synced folders are never followed and never synchronised, so that
// nothing outside a synced folder is ever read for upload. Each one met is left out with one
// log line per path and an entry in the error list.

#include <string>

// The path, or a folder between the root and it, is a symbolic link. The root itself is not
// examined (a task's folder may be reached through a link); with an empty root only the path is.
bool passes_through_link(const std::string& root, const std::string& path);

// Logs the link (once per path for the life of the process) and registers it with the error
// manager.
void report_skipped_link(const std::string& path);
