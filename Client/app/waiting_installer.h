#pragma once

// The installer of a newer version that the update check left in the Updates folder, for the
// places that show it to the user (the tray menu): on Linux it is never started, so the user is
// the one who runs it, and a notice of the desktop may never be seen.

#include <optional>
#include <string>

struct waiting_installer {
    std::string version;  // "2.2.0"
    std::string path;     // in the Updates folder
};

// Set by the check that made the installer ready; cleared by one that found nothing newer.
void set_waiting_installer(const waiting_installer& installer);
void clear_waiting_installer();

// The installer that waits, while its file is still there. Any thread.
std::optional<waiting_installer> current_waiting_installer();
