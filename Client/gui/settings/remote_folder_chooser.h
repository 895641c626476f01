#pragma once

// How a task row of the older settings window asks the user for a platform folder. The remote
// folder chooser belongs to the setup windows, which fill this seam when the program starts;
// while it is empty the row's remote button does nothing.

#include <cstdint>
#include <optional>
#include <string>

class QWidget;
class apifunctions;

struct remote_folder_choice {
    std::int64_t folder_id = 0;
    std::string path;  // UTF-8, as the chooser shows it
};

class remote_folder_chooser {
public:
    virtual ~remote_folder_chooser() = default;
    // Runs the chooser modally over `parent`, listing with `api` (a copy of the platform
    // client). The chosen folder when the user accepted; nothing when cancelled or closed.
    virtual std::optional<remote_folder_choice> choose(QWidget* parent, const apifunctions& api) = 0;
};
