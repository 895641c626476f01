#pragma once

// The program's place, the computer's name, time texts and percentages.

#include <cstdint>
#include <string>

std::string application_dir();
std::string application_file_path();
std::string computer_name();
// Current local time through a date-time facet format, e.g. "%d/%m/%Y %H:%M:%S".
std::string format_current_time(std::string format);
double percentage(std::uint64_t total, std::uint64_t part);
