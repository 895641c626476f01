#pragma once

// Seam: the short notices the GUI shows near the tray icon, filled by the GUI at start-up.
// While it is missing the engine runs without a GUI and shows nothing.

#include <string>

class user_notices {
public:
    virtual ~user_notices() = default;

    // A notice without an icon.
    virtual void notify(const std::string& title, const std::string& text) = 0;
};
