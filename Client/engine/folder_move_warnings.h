#pragma once

// Seam: the grouped warnings of the GUI, for folder moves the platform refused (shown with
// "WARNING_FOLDER_MOVE_FORBIDDEN_BY_SERVER", or "WARNING_FOLDER_MOVES_FORBIDDEN_BY_SERVER" for
// several paths). Filled by the GUI at start-up; while it is missing nothing is shown and the
// folder is still moved back.

#include <string>

class folder_move_warnings {
public:
    virtual ~folder_move_warnings() = default;
    virtual void post_move_forbidden(const std::string& path) = 0;
};
