#pragma once

// The log lines of the block transfers: one level per line, never posted to the GUI, and the
// catalogue's texts with their arguments.

#include "core/logger.h"
#include "core/translations.h"

#include <chrono>
#include <string>

namespace transfer_log {

inline void line(int level, const std::string& text) { logger::instance()->log(text, level); }

template <typename... Args>
std::string tr(const std::string& key, const Args&... args) {
    return translations::instance()->tr(key, std::string(args)...);
}

// Milliseconds since the transfer began, for its final line.
class stopwatch {
public:
    std::string elapsed_ms() const {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace transfer_log
