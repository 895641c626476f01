#pragma once

// What the context-menu handler decides outside the menu itself: which selected paths it
// serves, the selection's log line, and the command offsets the file manager hands back.

#include <cstdint>
#include <string>
#include <vector>

namespace context_menu {

// The paths inside the sync folder (a byte-wise prefix, case included), in the given order.
// With no sync folder (an empty root) none is.
std::vector<std::string> paths_inside(const std::string& root, const std::vector<std::string>& paths);

// "select 'a', 'b'".
std::string selection_log_line(const std::vector<std::string>& paths);

// The definition shown instead of the client's menu when a selected name cannot be sent as it is
// (shellext::sendable_path): one greyed entry saying why, in French or else in English.
std::string refused_selection_definition(bool french);

// The command offset of a verb, -1 when the verb is given as text or is not below `count`.
int command_offset(std::uintptr_t verb, std::size_t count);

// GetCommandString answers the help texts and the Unicode requests, not the ANSI verb or
// validation ones.
bool command_string_answered(unsigned request_type);
constexpr unsigned request_help_text = 0x1;
constexpr unsigned request_unicode = 0x4;

}  // namespace context_menu
