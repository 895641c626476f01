#pragma once

// The maintenance words of the command line ("conflict", "junkfiles", "dltoroot",
// "resetevents", "pathprecomposition", "threadsnumber"), run once on the start-up thread of a
// configured client before any window or engine thread exists. False when the start-up ends
// (the process then exits with 0 whatever the routine found); true when it goes on.
bool run_maintenance_command(int argc, char** argv);
