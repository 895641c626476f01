#pragma once

// Seam: the user's changes of local paths that the sync engine holds and has not sent yet
// (queued, held, being handled, or waiting for their upload). The download conflict check asks
// whether the file at a path is such a change. Filled by the engine; while it is missing no
// engine holds local changes, so none waits.

#include <string>

class unsent_local_changes {
public:
    virtual ~unsent_local_changes() = default;
    // Whether a change that puts content at the path (a file created or changed there, or moved
    // there) waits to be sent for the task.
    virtual bool content_waiting(int task_id, const std::string& path) = 0;
};
