#pragma once

// Where a content that is in no file may still be: an older version of a file on the platform,
// live or in its trash.
// Two devices uploading the same file can land in an order the platform cannot refuse (its upload
// names no base version), so the other device's content is then kept as an older version only.

#include <map>
#include <string>
#include <vector>

namespace reliability {

// Version MD5s by file path, newest (the current content) first.
using version_lists = std::map<std::string, std::vector<std::string>>;

// The path of a file that has `md5` as one of its older versions; empty when none has.
std::string kept_in_history(const version_lists& versions, const std::string& md5);

// The path of a file whose current content is `md5`: among trashed files, one deleted with that
// content (a deletion that crossed the write, when the write came after the deleting step); empty
// when none is.
std::string current_in(const version_lists& versions, const std::string& md5);

}  // namespace reliability
