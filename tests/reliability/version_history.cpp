#include "version_history.h"

#include <algorithm>

namespace reliability {

std::string kept_in_history(const version_lists& versions, const std::string& md5) {
    // Every file the platform makes starts with an empty version, so that one proves nothing.
    const std::string empty_content = "d41d8cd98f00b204e9800998ecf8427e";
    if (md5 == empty_content) return {};
    for (const auto& [path, hashes] : versions) {
        if (hashes.size() > 1 && std::find(hashes.begin() + 1, hashes.end(), md5) != hashes.end()) return path;
    }
    return {};
}

}  // namespace reliability
