#pragma once

// Installs the services that the lower layers reach through seams and that the transfers
// provide: the pause of every transfer (the speed manager) and the LAN block sharing the file
// rebuilding asks (the process's LAN front, which answers "not running" until the settings
// start it). Called once by the program's start-up.

void install_transfer_seams();
