#pragma once

// The kvcall commands that move a file's content by blocks: download and upload.

#include <string>
#include <vector>

class apifunctions;

// The command's exit status (0 success, 1 failure); -1 when the call is not one of these or its
// arguments are missing.
int run_block_call(apifunctions& client, const std::string& call, const std::vector<std::string>& arguments);

// One line per command, for the usage text.
const char* block_calls_usage();
