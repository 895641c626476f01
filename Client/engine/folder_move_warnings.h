#pragma once

// Seam: the grouped warnings of the GUI, for folder moves the platform refused (one dialog for
// the paths posted within a short time, with the folder-move warning texts). Filled by the GUI
// at start-up; while it is missing nothing is shown and the folder is still moved back.

#include <string>

class folder_move_warnings {
public:
    virtual ~folder_move_warnings() = default;
    virtual void post_move_forbidden(const std::string& path) = 0;
};
