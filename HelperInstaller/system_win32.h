#pragma once

#include "installer_system.h"

#include <memory>
#include <string>

namespace helper_installer {

// The running Windows system. `shell_program` is the full path of the program started as the
// shell.
std::unique_ptr<installer_system> make_windows_system(const std::string& shell_program);

}  // namespace helper_installer
