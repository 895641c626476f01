#pragma once

// The one client a user runs: the name of its per-user instance lock, and the process that
// holds it, for the client itself and for the tools that start it.

#include <string>

// "Global\KestrovaRozur" followed by the user name.
std::string instance_mutex_name();

// The process of the client that runs for this user: 0 when none runs, -1 when one runs whose
// process cannot be named here.
long running_client_process();
