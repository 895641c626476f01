#pragma once

// The scripts beside the program that bring the client back after it quits: "reboot" starts it
// again, "fullreload" after its databases were deleted. A client running as the background
// service starts their "_service" forms, which start the service instead of the desktop client.

#include <string>

std::string restart_script_file_name(const std::string& name, bool service_mode);
std::string restart_script_path(const std::string& name, bool service_mode);

// Starts the script without waiting for it; false when it could not be started.
bool start_restart_script(const std::string& name);
