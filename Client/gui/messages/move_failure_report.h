#pragma once

// Tells the user, through the GUI's error messages, that a move or copy they asked for did not
// happen, and logs why.

#include <cstdint>
#include <string>

void report_move_failure(const char* window, const std::string& source, const std::string& destination,
                         std::int32_t failure_code);

// The folder was copied to its new place but could not be removed entirely from the old one.
void report_source_not_removed(const std::string& source, const std::string& destination);
