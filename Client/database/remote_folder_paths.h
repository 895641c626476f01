#pragma once

// The platform client's path requests that the task manager needs to find which task a remote
// event belongs to. Filled by the platform client at start-up.
//
// These requests can be cancelled through threadcanceller like any other of the platform
// client: a registration names the program's own thread id of the requesting thread
// (threadcanceller::current_thread_id, handed out once and never reused), never the system's.
// The implementation's transfers call threadcanceller::clear_current when they start and when
// they end, so a cancellation aimed at a finished request never stops a later one.

#include "api/model/apiresponse.h"

#include <cstdint>
#include <string>
#include <utility>

class remote_folder_paths {
public:
    virtual ~remote_folder_paths() = default;

    // The folder's path on the platform; "401", "403", "404" or "no_connection" for those
    // outcomes; empty when the reply holds no path.
    virtual std::string folder_path(std::int64_t folder_id) = 0;

    // {path, code}: code API_OK when the object lies under the root.
    virtual std::pair<std::string, ApiResponse> object_path(std::int64_t root_id, std::int64_t object_id,
                                                            bool is_file) = 0;
};
