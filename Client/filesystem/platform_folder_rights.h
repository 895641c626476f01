#pragma once

// What the rights code needs from the platform client: whether the platform applies access
// rights, and the rights of one remote folder. Filled by the platform client at start-up.
//
// The rights repair that asks these may run inside a task removal of the configuration
// holder, with the holder's outer lock held (see configurationmanager.h): an implementation
// may read the configuration (get_config) but must never call reload, save, add_task,
// remove_task, remove_all_tasks or set_helper with apply, which would wait for ever on their own
// thread.
//
// A request made here may be cancelled through threadcanceller like any other of the platform
// client: registrations name the program's own thread ids (threadcanceller::current_thread_id),
// never the system's.

#include "core/genericcontainer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class platform_folder_rights {
public:
    virtual ~platform_folder_rights() = default;

    // nullopt until the platform's configuration has been fetched.
    virtual std::optional<bool> rights_enforced() = 0;

    // Each requested field under its name ("can_write" and "can_delete" as bool) and
    // "return_value" with the ApiResponse; on failure only "return_value".
    virtual genericcontainer<std::string> folder_fields(std::int64_t folder_id, int depth,
                                                        const std::vector<std::string>& fields) = 0;
};
