#pragma once

// Whether the program runs as the background service, or was started by the super-user with
// "sudo" (set once by the program's entry before anything else runs). Reached through
// seam<run_mode>; no implementation installed means the ordinary desktop program.

class run_mode {
public:
    virtual ~run_mode() = default;
    virtual bool service_mode() const = 0;
    virtual bool super_user_mode() const = 0;
};

// The seam's answers, false when nothing is installed.
bool is_service_mode();
bool is_super_user_mode();
