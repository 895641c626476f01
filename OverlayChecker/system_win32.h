#pragma once

#include "checker_system.h"

#include <memory>

namespace overlay_checker {

// The running Windows system: tool-help snapshots, the process-status functions and the
// local machine's registry in the program's own (64-bit) view.
std::unique_ptr<checker_system> make_windows_system();

}  // namespace overlay_checker
