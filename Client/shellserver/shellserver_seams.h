#pragma once

// The shell server fills the seams through which the engine shows per-path states. Called once
// at start-up.
void install_shellserver_seams();
