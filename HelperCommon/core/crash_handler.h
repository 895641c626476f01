#pragma once

// The handler of a helper's own crashes: it writes a dump of the process into the dump folder.

#include <filesystem>
#include <functional>

namespace helpers {

// The dump path pattern of the process, "<TIME>" standing for the time of the dump. Set it
// before the handler is installed.
void set_dump_path_function(std::function<std::filesystem::path()> function);
const std::function<std::filesystem::path()>& dump_path_function();

// Installs the process-wide handler for the rest of the process.
// Windows: the unhandled-exception filter, which writes a minidump and lets the process end
// with the exception's code. Linux: handlers of the crash signals that write a text dump (the
// signal, the thread, the call stack) and then let the signal's default action end the process.
void install_crash_handler();

}  // namespace helpers
