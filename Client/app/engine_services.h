#pragma once

// Fills the seams through which the engine reaches the program: the command server, the
// scheduler and the password question.
void install_engine_services();
