#pragma once

// One level of a folder, every entry collected before any is looked at.

#include <string>
#include <vector>

namespace genericfilesystem {

// Appends the full path of each entry; false with the system's text when the folder cannot be
// listed to the end.
bool list_folder(const std::string& folder, std::vector<std::string>& entries, std::string& error);

}  // namespace genericfilesystem
