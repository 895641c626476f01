#pragma once

// The database layer's side of the seams the core declares (sync_configuration). The program
// installs them at start-up, before the engine runs.

void install_database_services();
