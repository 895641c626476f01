#pragma once

// The synchronisation failures a user can act on, as the error manager keeps them, and the
// payload types of their notifications. The numeric values travel to the GUI in the
// notification messages: they must not change.

#include <boost/unordered_map.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace error_type {
enum error_type {
    path_too_long = 0,
    path_too_long_at_init = 1,  // a notification only, never an error object
    invalid_case = 2,
    insufficient_remote_storage = 3,
    invalid_remote_name = 4,
    insufficient_local_storage = 5,
    insufficient_remote_right = 6,
    secure_connection = 7,  // a server whose certificate is not trusted
    local_safety = 8,
};
}  // namespace error_type

// Why the client left a local entry or change alone to keep the user's data safe.
namespace local_safety_reason {
enum local_safety_reason {
    symbolic_link = 0,        // a link inside a synced folder: never followed, never synchronised
    mass_deletion = 1,        // deletions held back and the entries brought back from the platform
    task_folder_missing = 2,  // the task's folder is gone from its place: the task waits for it
    not_replaceable = 3,      // the local file could not be replaced by the platform's content
};
}  // namespace local_safety_reason

// Follows the sections of the platform's quota reply.
namespace remote_storage_error_type {
enum remote_storage_error_type {
    folder_quota = 0,
    user_quota = 1,
    platform_quota = 2,
};
}  // namespace remote_storage_error_type

// The actions a notification offers; an empty member means no such action. Copies share the
// same actions, which stay callable, from any thread and any number of times, for as long as
// a copy exists.
struct error_callback {
    using action = std::shared_ptr<const std::function<void()>>;
    action retry;
    action hide;
};

class error_base {
public:
    explicit error_base(std::uint32_t error_id) : id(error_id) {}
    virtual ~error_base() = default;
    virtual error_type::error_type kind() const = 0;

    std::uint32_t id;

protected:
    error_base(const error_base&) = default;
    error_base& operator=(const error_base&) = default;
};

class path2long_error : public error_base {
public:
    path2long_error(std::uint32_t error_id, std::uint64_t event, std::uint64_t element,
                    std::uint64_t parent, bool file, std::string path, std::int32_t task);
    path2long_error(const path2long_error&) = default;
    // A local entry whose path is longer than the file system takes, so that it cannot be read for
    // sending: no platform element, no event.
    static path2long_error local_entry(std::uint32_t error_id, std::string path, std::int32_t task);
    error_type::error_type kind() const override { return error_type::path_too_long; }
    bool local_side() const { return element_id == 0; }

    std::uint64_t event_id;
    std::uint64_t element_id;
    std::uint64_t parent_id;
    bool is_file;
    std::string local_path;
    std::int32_t task_id;
};

class invalid_case_error : public error_base {
public:
    invalid_case_error(std::uint32_t error_id, std::string path, std::int32_t task);
    invalid_case_error(const invalid_case_error&) = default;
    error_type::error_type kind() const override { return error_type::invalid_case; }

    std::string local_path;
    std::int32_t task_id;
};

class insufficient_remote_storage_error : public error_base {
public:
    using paths_by_task = boost::unordered_map<std::int32_t, std::vector<std::string>>;

    // One refused file: its parent folder becomes the folder the error is about.
    insufficient_remote_storage_error(std::uint32_t error_id,
                                      remote_storage_error_type::remote_storage_error_type level,
                                      const std::string& refused_path, std::uint64_t used_bytes,
                                      std::uint64_t limit_bytes, std::int32_t task);
    insufficient_remote_storage_error(const insufficient_remote_storage_error&) = default;
    error_type::error_type kind() const override { return error_type::insufficient_remote_storage; }

    remote_storage_error_type::remote_storage_error_type quota_level;
    paths_by_task paths;  // the refused uploads of each task, in arrival order
    std::string folder_path;
    std::uint64_t folder_id = 0;  // 0 when none is known
    std::string folder_name;      // empty unless a folder quota is exceeded
    std::uint64_t used;
    std::uint64_t limit;
};

class invalid_remote_name_error : public error_base {
public:
    invalid_remote_name_error(std::uint32_t error_id, std::string path, std::int32_t task);
    invalid_remote_name_error(const invalid_remote_name_error&) = default;
    error_type::error_type kind() const override { return error_type::invalid_remote_name; }

    std::string local_path;
    std::int32_t task_id;
};

// The platform refused a change for lack of rights: the fields of a refused name.
class insufficient_remote_right_error : public invalid_remote_name_error {
public:
    using invalid_remote_name_error::invalid_remote_name_error;
    insufficient_remote_right_error(const insufficient_remote_right_error&) = default;
    error_type::error_type kind() const override { return error_type::insufficient_remote_right; }
};

class insufficient_local_storage_error : public error_base {
public:
    using error_base::error_base;
    insufficient_local_storage_error(const insufficient_local_storage_error&) = default;
    error_type::error_type kind() const override { return error_type::insufficient_local_storage; }
};

// A server the secure connection was refused with, and libcurl's reason (an unknown authority,
// another host name, an expired certificate).
class secure_connection_error : public error_base {
public:
    secure_connection_error(std::uint32_t error_id, std::string server_origin, std::string refusal);
    secure_connection_error(const secure_connection_error&) = default;
    error_type::error_type kind() const override { return error_type::secure_connection; }

    std::string origin;  // "https://host:port"
    std::string reason;
};

// A local path the client left alone to keep the user's data safe.
class local_safety_error : public error_base {
public:
    local_safety_error(std::uint32_t error_id, local_safety_reason::local_safety_reason why, std::string path,
                       std::uint64_t entries);
    local_safety_error(const local_safety_error&) = default;
    error_type::error_type kind() const override { return error_type::local_safety; }

    local_safety_reason::local_safety_reason reason;
    std::string local_path;
    std::uint64_t count;  // the entries concerned (mass deletions), else 0
};
