#pragma once

// What each extension does when it is loaded: its log, and (for the two that have one) its
// crash handler, kept while the library is loaded.

#include <string>

namespace shellext {

// `name` names the files: Logs/<name>.log and Dumps/[<name>][<version>][x64][<TIME>].dmp.
void configure_extension_log(const std::string& name);
void install_extension_crash_handler(const std::string& name);
void remove_extension_crash_handler();

}  // namespace shellext
