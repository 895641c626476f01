#pragma once

// Installs the services that the lower layers reach through seams and that the platform client
// provides. Called once by the program's start-up.

void install_api_seams();
