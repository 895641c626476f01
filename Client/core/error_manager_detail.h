#pragma once

// Helpers shared by the parts of the error manager.

#include <cstdint>
#include <string>

namespace error_manager_detail {

// The generic form used by the merge rules: runs of "/" folded, no trailing "/".
std::string generic(const std::string& path);
// `path` lies strictly inside `folder` (both compared in generic form).
bool lies_inside(const std::string& path, const std::string& folder);
std::string parent_folder(const std::string& path);
// The platform's web page of a folder; empty while the configuration is unknown.
std::string web_link(std::uint64_t folder_id);
// The configured task whose folder holds the path; 0 when none does or the configuration is
// unknown.
std::int32_t task_holding(const std::string& path);

}  // namespace error_manager_detail
