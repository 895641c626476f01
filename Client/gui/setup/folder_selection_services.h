#pragma once

// Fills the seams through which other windows reach the folder selection: the Folders page of
// the settings dialog (the selection of the sync task), the setup flow (its folder page and
// its sync priority question) and the task rows of the older settings window (the remote
// folder chooser).
void install_folder_selection_services();

// The setup flow's part alone.
void install_setup_folder_pages();

// The task rows' remote folder chooser alone.
void install_remote_folder_chooser();
