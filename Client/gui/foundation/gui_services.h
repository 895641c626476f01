#pragma once

// Fills the seams through which the lower layers reach the GUI: the windows of the start-up
// and the remote tree builder of the engine.
void install_gui_services();
