#pragma once

// The shell server fills the seams through which the engine shows per-path states and sets up
// each task's tree of them, and its own seam that hands the sync and unsync actions to the
// engine's selective-sync changes. Called once at start-up.
void install_shellserver_seams();
