#pragma once

// Paths and names the client reads back from files of its own (the held uploads, the folder
// cache) lie on the user's disk, where any program of the user can change them: none steers a
// read, a write or a move outside the folder of the task it names.

#include <optional>
#include <string>

// The path normalised as text ("." and ".." resolved, repeated "/" folded, no "/" at the end)
// when it is absolute, lies below the normalised folder (a "/" boundary, the folder itself
// excluded) and reaches there through no symbolic link below the folder, the path's own entry
// included; nothing otherwise. No link is followed: the result is the entry the text names.
std::optional<std::string> path_inside_folder(const std::string& folder, const std::string& path);

// Whether a name read back for an entry of a local folder names one entry of it: not empty,
// not "." or "..", without "/" or NUL.
bool is_single_local_name(const std::string& name);
