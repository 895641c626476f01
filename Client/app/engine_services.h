#pragma once

// Fills the seams through which the engine reaches the program: the command server, the
// scheduler, the password question and the update requests of local tools.
void install_engine_services();
