#include "version_history.h"

#include <algorithm>

namespace reliability {

namespace {

const char* const empty_content = "d41d8cd98f00b204e9800998ecf8427e";

}  // namespace

std::string kept_in_history(const version_lists& versions, const std::string& md5) {
    for (const auto& [path, hashes] : versions) {
        if (hashes.size() < 2) continue;
        auto older_end = hashes.end();
        // A file made without a content starts with an empty version nobody wrote.
        if (hashes.back() == empty_content) --older_end;
        if (std::find(hashes.begin() + 1, older_end, md5) != older_end) return path;
    }
    return {};
}

std::string current_in(const version_lists& versions, const std::string& md5) {
    for (const auto& [path, hashes] : versions)
        if (!hashes.empty() && hashes.front() == md5) return path;
    return {};
}

}  // namespace reliability
