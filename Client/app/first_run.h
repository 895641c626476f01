#pragma once

// Whether the client starts with the first-run setup: no settings, a reset asked for it, or
// no task and no first task named on the command line.
bool decide_first_run(bool default_config, int argc, char** argv);
