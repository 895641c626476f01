#pragma once

// The request file "Kestrova Derav/service.ini" on the user's desktop, whose line
// "runasservice = true" asks the client to install itself as a service.

#include <optional>
#include <string>

std::string service_request_file();

// Empty when the start-up goes on; otherwise the exit code gui_main ends with.
std::optional<int> handle_service_request();
