#pragma once

// Seam: what the engine's start-up needs from the layers above it: the local command server,
// the scheduler with its update check, and the user's answer when the platform refuses the
// stored password. Filled by the application; while it is missing the engine starts without
// them and a refused password ends the start-up.

#include "database/serverconfig.h"

#include <vector>

class startup_services {
public:
    virtual ~startup_services() = default;

    virtual void start_command_server(const std::vector<synctask>& tasks) = 0;
    // The scheduler, with the update check every three hours.
    virtual void start_scheduler() = 0;
    // True when the user gave a new password.
    virtual bool ask_password_reset() = 0;
};
