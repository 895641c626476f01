#pragma once

// Fills the seams through which the lower layers reach the GUI: the windows of the start-up,
// the remote tree builder of the engine, and the shell helpers' setup of the hub dialogs.
void install_gui_services();
