#pragma once

// The file-system layer's side of the seams the core declares (local_folder_deletion). The
// program installs them at start-up, before the engine runs.

void install_filesystem_services();
