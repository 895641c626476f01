/*
 * Builds the error objects that the error manager keeps and reports. Each constructor hands the id
 * to error_base and stores its arguments in public fields without checking them. The id given here
 * is not final: register_error() in the manager overwrites it with the next number before the
 * error is posted.
 */
#include "core/error_kinds.h"

#include "core/error_manager_detail.h"

#include <utility>

path2long_error::path2long_error(std::uint32_t error_id, std::uint64_t event, std::uint64_t element,
                                 std::uint64_t parent, bool file, std::string path, std::int32_t task)
    : error_base(error_id),
      event_id(event),
      element_id(element),
      parent_id(parent),
      is_file(file),
      local_path(std::move(path)),
      task_id(task) {}

// The zero element id is what makes local_side() true. is_file is false here even when the path
// names a file.
path2long_error path2long_error::local_entry(std::uint32_t error_id, std::string path, std::int32_t task) {
    return path2long_error(error_id, 0, 0, 0, false, std::move(path), task);
}

invalid_case_error::invalid_case_error(std::uint32_t error_id, std::string path, std::int32_t task)
    : error_base(error_id), local_path(std::move(path)), task_id(task) {}

insufficient_remote_storage_error::insufficient_remote_storage_error(
    std::uint32_t error_id, remote_storage_error_type::remote_storage_error_type level,
    const std::string& refused_path, std::uint64_t used_bytes, std::uint64_t limit_bytes,
    std::int32_t task)
    : error_base(error_id),
      quota_level(level),
      folder_path(error_manager_detail::parent_folder(refused_path)),
      used(used_bytes),
      limit(limit_bytes) {
    // Starts the task's list with this path. A file refused in "/s/docs" gives an error about
    // "/s/docs"; folder_id stays 0 and folder_name empty until they are set from outside.
    paths[task].push_back(refused_path);
}

invalid_remote_name_error::invalid_remote_name_error(std::uint32_t error_id, std::string path,
                                                     std::int32_t task)
    : error_base(error_id), local_path(std::move(path)), task_id(task) {}

secure_connection_error::secure_connection_error(std::uint32_t error_id, std::string server_origin,
                                                 std::string refusal)
    : error_base(error_id), origin(std::move(server_origin)), reason(std::move(refusal)) {}

local_safety_error::local_safety_error(std::uint32_t error_id, local_safety_reason::local_safety_reason why,
                                       std::string path, std::uint64_t entries)
    : error_base(error_id), reason(why), local_path(std::move(path)), count(entries) {}
