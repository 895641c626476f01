#pragma once

#include "monitor_system.h"

#include <memory>
#include <string>

namespace crash_monitor {

// The running system's implementation.
std::unique_ptr<monitor_system> make_system();
// The client's program file name, looked up when no process id is given.
const std::wstring& client_executable_name();

}  // namespace crash_monitor
