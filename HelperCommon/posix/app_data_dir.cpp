/*
 * Picks the data folder from the environment; only absolute paths count, so an empty or relative
 * value falls through.
 */
#include "core/app_data_dir.h"

#include <cstdlib>

namespace helpers {

std::filesystem::path app_data_dir() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && *data_home == '/') return data_home;
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::filesystem::path(home) / ".local/share";
    return ".";
}

}  // namespace helpers
