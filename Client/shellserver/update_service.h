#pragma once

// Seam: the program's update check and installer download, filled by the application's
// lifecycle services. While it is missing the update requests get no answer.

#include <string>

class update_service {
public:
    virtual ~update_service() = default;
    virtual bool update_available() = 0;
    virtual std::string current_version_string() = 0;
    // Empty when the platform's answer cannot be had.
    virtual std::string latest_version_string() = 0;
    // The installer's local path; empty on failure.
    virtual std::string download_update_installer() = 0;
};
