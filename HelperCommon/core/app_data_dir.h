#pragma once

#include <filesystem>

namespace helpers {

// The user's local application data folder, "." when it is not known.
// Windows: the LOCALAPPDATA variable read in the ANSI code page. Linux: XDG_DATA_HOME, else
// ~/.local/share, where the client keeps its own "Kestrova Derav" folder.
std::filesystem::path app_data_dir();

}  // namespace helpers
