#pragma once

// Installs the services that the lower layers reach through seams and that the transfers
// provide: the pause of every transfer (the speed manager). Called once by the program's
// start-up.

void install_transfer_seams();
