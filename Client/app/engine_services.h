#pragma once

// Fills the seams through which the engine reaches the program: the command server, the
// scheduler, the password question, the update requests of local tools, the report export and
// its queue, and the registration of the shell helpers.
void install_engine_services();
