#pragma once

// The kvcall commands of the folder, file, lock, quota and event calls.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class apifunctions;

// The command's exit status (0 success, 1 failure); -1 when the call is not one of these or
// its arguments are missing.
int run_platform_call(apifunctions& client, const std::string& call,
                      const std::vector<std::string>& arguments);

// One line per command, for the usage text.
const char* platform_calls_usage();

// The argument at that place as a whole decimal number; none when missing or not a number.
std::optional<std::int64_t> number_argument(const std::vector<std::string>& arguments, std::size_t at);
