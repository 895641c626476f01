#pragma once

// Log lines of the file-system group: the application log, never forwarded to the GUI.

#include "core/logger.h"
#include "core/translations.h"

#include <string>

namespace genericfilesystem::detail {

inline void log_line(const std::string& text, int level) { logger::instance()->log(text, level); }

template <typename... Args>
std::string tr(const std::string& key, const Args&... args) {
    return translations::instance()->tr(key, std::string(args)...);
}

inline void log_path_access_error(const std::string& path, const std::string& reason) {
    log_line(tr("TL2_PATH_ACCESS_ERROR", path, reason), loglevel::error);
}

}  // namespace genericfilesystem::detail
