#pragma once

// A whole reliability run: the platform emulator, two devices on one account, a seeded row of
// changes and faults, then the wait for quiet and the checks.

#include "operation.h"

#include <map>
#include <string>
#include <vector>

namespace reliability {

struct run_options {
    unsigned seed = 1;
    int steps = 40;
    // When not empty, these steps instead of the seeded ones.
    std::vector<operation> replay;
    // Longest wait for the three trees to agree once the steps are done.
    int quiet_limit_seconds = 240;
    // When above 0, a run whose trees agreed later than this after its last step fails.
    int agree_limit_seconds = 0;
    // Longest time for the whole run; past it the run stops where it is and fails. 0: a limit
    // made from the steps and the quiet limit.
    int time_limit_seconds = 0;
    // When not empty, a failing run's device logs are copied there as <prefix>-A.log, -B.log.
    std::string logs_prefix;
};

struct run_figures {
    int operations = 0;
    int faults = 0;
    int kills = 0;
    // Restarts the programs made of their own.
    int restarts = 0;
    int files_checked = 0;
    int conflicts = 0;
    double seconds = 0;
    // From the end of the last step to the first of the readings that found the three trees
    // agreeing for good; below 0 when they never did.
    double seconds_to_agree = -1;
};

struct run_result {
    // Empty when every check held.
    std::string failure;
    // Set when the only fault found is a content that is in no file but is an older version of a
    // file on the platform: an upload race the platform's protocol cannot refuse, not a loss here.
    bool kept_in_version_history = false;
    std::vector<operation> journal;
    run_figures figures;
    // The platform's files (path to MD5) once the three trees agreed.
    std::map<std::string, std::string> platform_files;
};

run_result run_once(const run_options& options);

// The journal as lines, for a replay file.
std::string journal_text(const std::vector<operation>& journal);
std::vector<operation> read_journal(const std::string& text);

}  // namespace reliability
